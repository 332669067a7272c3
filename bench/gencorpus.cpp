// kestrane-gencorpus SIZE_MB FILE: writes a benchmark INI file of about SIZE_MB megabytes.
//
// The shape is fixed (seeded), so runs compare: at 100 MB, 10,000 sections of ordinary
// keys plus one section "Big" of 100,000 keys in the middle of the file; smaller sizes
// scale both counts, so the big section keeps its share. CRLF line ends, a comment line
// now and then, a blank line after each section, and some values with Windows-1252
// bytes (0xE9, 0x80), which also makes the file not UTF-8.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

std::string valueFor(std::mt19937 &Rng)
{
    static const char *const Words[] = {"alpha", "bravo", "delta", "echo", "kilo", "lima", "oscar", "tango"};
    switch (Rng() % 8) {
    case 0: return std::to_string(Rng() % 100000);
    case 1: return (Rng() & 1) ? "true" : "false";
    case 2: return "C:\\Program Files\\App" + std::to_string(Rng() % 10) + "\\data";
    case 3: return std::to_string(Rng() % 256) + "," + std::to_string(Rng() % 256) + "," + std::to_string(Rng() % 256);
    case 4: return std::string("caf\xE9 ") + Words[Rng() % 8];            // é in Windows-1252
    case 5: return std::to_string(Rng() % 1000) + " \x80";                 // € in Windows-1252
    default: return std::string(Words[Rng() % 8]) + " " + Words[Rng() % 8];
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: kestrane-gencorpus SIZE_MB FILE\n", stderr);
        return 2;
    }
    const double Mb = std::atof(argv[1]);
    if (Mb <= 0) {
        std::fputs("SIZE_MB must be positive\n", stderr);
        return 2;
    }
    std::FILE *Out = std::fopen(argv[2], "wb");
    if (!Out) {
        std::perror(argv[2]);
        return 1;
    }
    std::mt19937 Rng(20240615u);
    const double Target = Mb * 1000.0 * 1000.0;
    const long Sections = std::max(1L, static_cast<long>(10000 * Mb / 100));
    const long BigKeys = std::max(1L, static_cast<long>(100000 * Mb / 100));
    const double BigShare = BigKeys * 31.0; // about 31 bytes a line in the big section
    const double PerSection = (Target - BigShare) / static_cast<double>(Sections);

    std::string Buf;
    double Written = 0;
    auto flush = [&] {
        std::fwrite(Buf.data(), 1, Buf.size(), Out);
        Written += static_cast<double>(Buf.size());
        Buf.clear();
    };
    Buf += "; benchmark corpus\r\n\r\n";
    for (long S = 0; S < Sections; ++S) {
        if (S == Sections / 2) {
            Buf += "[Big]\r\n";
            for (long K = 0; K < BigKeys; ++K) {
                if (K % 1000 == 999)
                    Buf += "; block " + std::to_string(K / 1000) + "\r\n";
                Buf += "Item" + std::to_string(100000 + K) + "=" + valueFor(Rng) + "\r\n";
                if (Buf.size() > (1 << 20))
                    flush();
            }
            Buf += "\r\n";
        }
        const double SectionEnd = Written + static_cast<double>(Buf.size()) + PerSection;
        Buf += "[Section" + std::to_string(10000 + S) + "]\r\n";
        for (int K = 0; Written + static_cast<double>(Buf.size()) < SectionEnd; ++K) {
            if (K % 50 == 49)
                Buf += "; note " + std::to_string(K) + "\r\n";
            Buf += "Key" + std::to_string(1000 + K) + "=" + valueFor(Rng) + "\r\n";
        }
        Buf += "\r\n";
        if (Buf.size() > (1 << 20))
            flush();
    }
    flush();
    return std::fclose(Out) == 0 ? 0 : 1;
}
