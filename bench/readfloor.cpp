// kestrane-readfloor FILE: reads FILE into fresh private memory the way the engine's
// file layer does (huge pages asked for above 2 MiB) and exits. A floor for the
// benchmark: what holding a private copy of the bytes costs before any parsing.
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: kestrane-readfloor FILE\n", stderr);
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    const size_t size = size_t(st.st_size);
    if (size == 0)
        return 0;
    void *map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return 1;
    if (size >= (size_t(2) << 20))
        ::madvise(map, size, MADV_HUGEPAGE);
    auto *at = static_cast<char *>(map);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, at + done, size - done, off_t(done));
        if (n <= 0)
            return 1;
        done += size_t(n);
    }
    return 0;
}
