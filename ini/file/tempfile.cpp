#include "ini/file/tempfile.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kestrane::ini {
namespace {

// Temporary names of ours for File: ".File.kst-XXXXXX" (cut to fit a name).
QByteArray tempPrefix(const QByteArray &Name)
{
    return '.' + Name.left(200) + ".kst-";
}

QByteArray randomName(const QByteArray &Name)
{
    static constexpr char kAlnum[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray candidate = tempPrefix(Name);
    for (int i = 0; i < 8; ++i)
        candidate += kAlnum[QRandomGenerator::global()->bounded(36)];
    return candidate;
}

FileResult writeFailure()
{
    return FileResult::failure(FileStatus::WriteFailed, posix::failure());
}

bool unnamedFilesWork()
{
    // Linking an unnamed file in goes through /proc.
    static const bool kProc = posix::accessAt(AT_FDCWD, "/proc/self/fd", X_OK, "/proc");
    return kProc;
}

} // namespace

TempFile::~TempFile()
{
    discard();
}

void TempFile::discard() noexcept
{
    if (!FTempName.isEmpty())
        (void)posix::unlinkAt(FFolder, FTempName.constData(), 0, "the new file");
    FTempName.clear();
    FFd.reset();
}

bool TempFile::create(int Folder, const QByteArray &Name, mode_t Mode)
{
    discard();
    FFolder = Folder;
    FFinal = Name;
    // An unnamed file vanishes by itself if we die before it is linked in.
    if (unnamedFilesWork()) {
        FFd = posix::openAt(Folder, ".", O_TMPFILE | O_RDWR, Mode, "the new file");
        if (FFd.valid())
            return true;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray tempName = randomName(Name);
        FFd = posix::openAt(Folder, tempName.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, Mode, "the new file");
        if (FFd.valid()) {
            FTempName = tempName;
            (void)posix::tryLockExclusive(FFd.get()); // in use: see removeLeftovers()
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool TempFile::takeName(const char *For)
{
    if (!FTempName.isEmpty())
        return true;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = randomName(FFinal);
        if (posix::linkOpenFile(FFd.get(), FFolder, name.constData(), For)) {
            FTempName = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

FileResult TempFile::replace(const QByteArray &Name, const struct stat &Expected)
{
    if (!takeName("the new file"))
        return writeFailure();
    // Writing and syncing a large file takes long: a change made meanwhile by a program
    // that takes no lock would be undone by the rename. Looked at last, so that only
    // microseconds stay open.
    struct stat atPath {};
    if (!posix::statAt(FFolder, Name.constData(), atPath, AT_SYMLINK_NOFOLLOW, "the file")
        || !posix::sameFile(atPath, Expected)
        || !posix::sameVersion(posix::identityOf(atPath), posix::identityOf(Expected)))
        return FileResult::failure(FileStatus::ChangedMeanwhile, u"the file changed while it was saved"_s);
    if (!posix::renameAt(FFolder, FTempName.constData(), FFolder, Name.constData(), "the new file"))
        return writeFailure();
    FTempName.clear();
    return {};
}

FileResult TempFile::createAs(const QByteArray &Name)
{
    // A new file appears whole, and only if no other writer created it first.
    const bool linked = FTempName.isEmpty()
        ? posix::linkOpenFile(FFd.get(), FFolder, Name.constData(), "the new file")
        : posix::linkAt(FFolder, FTempName.constData(), FFolder, Name.constData(), 0, "the new file");
    if (!linked)
        return errno == EEXIST ? FileResult::failure(FileStatus::CreatedMeanwhile, u"created meanwhile"_s)
                               : writeFailure();
    discard(); // its temporary name, if it had one; the file itself stays as Name
    return {};
}

void TempFile::removeLeftovers(int Folder, const QByteArray &Name)
{
    // Their owner held a lock on them while it lived, so a lock we can take means
    // nobody will use them again.
    const QByteArray prefix = tempPrefix(Name);
    (void)posix::listFolder(
        Folder,
        [&](const char *Entry) {
            if (std::strncmp(Entry, prefix.constData(), size_t(prefix.size())) != 0)
                return;
            posix::UniqueFd fd = posix::openAt(Folder, Entry, O_RDWR | O_NOFOLLOW | O_NONBLOCK, 0, "a leftover file");
            if (fd.valid() && posix::tryLockExclusive(fd.get()))
                (void)posix::unlinkAt(Folder, Entry, 0, "a leftover file");
        },
        "the file's folder");
}

} // namespace kestrane::ini
