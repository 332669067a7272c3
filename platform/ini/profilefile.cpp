/*
 * Reads an INI file into a FileContent and writes a new one through QSaveFile. readProfileFile
 * maps the file where it can, else reads it whole. setBody then splits off the byte-order mark
 * and, for UTF-16, converts the rest into an owned body; other encodings point straight into the
 * mapping or buffer. writeProfileFile puts the old mark first, then streams the producer's body
 * through a FileSink, and commits only when every block was written. The body is built in memory
 * first when the file is UTF-16 or must be rewritten in place; the test probe sees the running
 * byte count after each block.
 */
#include "platform/ini/profilefile.h"

#include <QFileInfo>
#include <QSaveFile>

#include <utility>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrane::ini {
namespace {

// A function-local static, so the probe exists on first use; it is empty until a test sets it, and
// then no probe runs.
std::function<bool(qint64)> &writeProbe()
{
    static std::function<bool(qint64)> probe;
    return probe;
}

bool anyWriteBit(const QFileInfo &Info)
{
    // WriteUser is not a mode bit: it says whether we may write, and root always may.
    return Info.permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther);
}

// Writes to the new file, and tells the test probe how far it got.
class FileSink {
public:
    explicit FileSink(QFileDevice &File) : FFile(File) {}

    // False on a short write, or when the probe refuses at the running total: blocks of 10 and
    // then 5 bytes report 10, then 15.
    bool operator()(const char *Data, qsizetype Size)
    {
        if (FFile.write(Data, Size) != Size)
            return false;
        FWritten += Size;
        return !writeProbe() || writeProbe()(FWritten);
    }

private:
    QFileDevice &FFile;
    qint64 FWritten = 0;
};

// For any encoding but UTF-16, body aliases Data, so Data must live as long as Content does; the
// mark bytes are copied into Content.mark.
void setBody(FileContent &Content, const char *Data, qsizetype Size)
{
    Content.encoding = detectMark(Data, Size);
    const qsizetype mark = markSize(Content.encoding);
    Content.mark = QByteArray(Data, mark);
    Data += mark;
    Size -= mark;
    switch (Content.encoding) {
    case FileEncoding::Utf16LE:
    case FileEncoding::Utf16BE:
        Content.owned = utf16ToBody(Data, Size, Content.encoding == FileEncoding::Utf16BE,
                                    &Content.oddByte);
        Content.body = Content.owned.constData();
        Content.bodySize = Content.owned.size();
        break;
    default:
        Content.body = Data;
        Content.bodySize = Size;
        break;
    }
}

} // namespace

void setWriteProbeForTesting(std::function<bool(qint64)> Probe)
{
    writeProbe() = std::move(Probe);
}

bool readProfileFile(const QString &Path, FileContent &Content, QString *Error)
{
    // Only a regular file is opened, so a FIFO or a device can never block the read.
    const QFileInfo info(Path);
    // Nothing to read is not an error: exists stays false and the body stays empty.
    if (Path.isEmpty() || !info.isFile())
        return true;
    auto file = std::make_unique<QFile>(Path);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (Error)
            *Error = file->errorString();
        return false;
    }
    Content.exists = true;
    const qint64 size = file->size();
    // An empty file exists, with a null body of size 0; it is neither mapped nor read.
    if (size == 0)
        return true;
    // Mapped rather than copied: large files cost no read and no allocation.
    if (uchar *map = file->map(0, size)) {
        Content.mapped = std::move(file);
        setBody(Content, reinterpret_cast<const char *>(map), qsizetype(size));
        return true;
    }
    QByteArray bytes = file->readAll();
    if (file->error() != QFileDevice::NoError) {
        if (Error)
            *Error = file->errorString();
        return false;
    }
    setBody(Content, bytes.constData(), bytes.size());
    // Here setBody pointed the body into the local buffer, which dies on return, so the body is
    // moved into owned. A UTF-16 body already lives in owned and fails this test; bodySize is
    // unchanged by the copy.
    if (Content.body == bytes.constData() + Content.mark.size()) {
        Content.owned = bytes.mid(Content.mark.size());
        Content.body = Content.owned.constData();
    }
    return true;
}

bool canWriteProfileFile(const QString &Path, QString *Error)
{
    auto fail = [&](const char *Why) {
        if (Error)
            *Error = QString::fromLatin1(Why);
        return false;
    };
    if (Path.isEmpty())
        return fail("no file name");
    const QFileInfo info(Path);
    if (info.exists()) {
        if (!info.isFile())
            return fail("not a regular file");
        if (!info.isWritable() || !anyWriteBit(info))
            return fail("the file is read-only");
        return true;
    }
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return fail("the folder does not exist");
    if (!folder.isWritable())
        return fail("the folder is read-only");
    return true;
}

bool writeProfileFile(const QString &Path, const FileContent &Original,
                      const BodyProducer &Producer, QString *Error)
{
    const QFileInfo info(Path);
    const bool existed = info.exists();
    // Owner and group are taken before the save, because the commit may replace the file with one
    // owned by the saving user.
    const uint ownerId = info.ownerId(), groupId = info.groupId();
    const bool utf16 = Original.encoding == FileEncoding::Utf16LE
                       || Original.encoding == FileEncoding::Utf16BE;
    // When the folder cannot be written, no temporary file can be made beside the target, and the
    // direct-write fallback below writes the target itself.
    const bool inPlace = !QFileInfo(info.absolutePath()).isWritable();

    // Rewriting in place truncates the file whose mapped bytes are the body, so
    // that path, like UTF-16, builds the whole new content before opening the file.
    QByteArray built;
    const bool buildFirst = utf16 || inPlace;
    if (buildFirst) {
        const bool produced = Producer([&](const char *Data, qsizetype Size) {
            built.append(Data, Size);
            return true;
        });
        if (!produced) {
            if (Error)
                *Error = QStringLiteral("write interrupted");
            return false;
        }
        // The odd trailing byte goes after the converted text, so it stays at the end of the file.
        if (utf16)
            built = bodyToUtf16(built.constData(), built.size(),
                                Original.encoding == FileEncoding::Utf16BE)
                    + Original.oddByte;
    }

    QSaveFile file(Path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) {
        if (Error)
            *Error = file.errorString();
        return false;
    }
    FileSink sink(file);
    // The mark is written on both paths, before any body bytes.
    bool ok = sink(Original.mark.constData(), Original.mark.size());
    if (ok)
        ok = buildFirst ? sink(built.constData(), built.size()) : Producer(std::ref(sink));
    if (!ok) {
        // With no device error, the failure came from the producer or the probe, so the message
        // says the write was interrupted.
        if (Error)
            *Error = file.error() != QFileDevice::NoError ? file.errorString()
                                                           : QStringLiteral("write interrupted");
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (Error)
            *Error = file.errorString();
        return false;
    }
#ifdef Q_OS_UNIX
    // A new file is ours; when root saves another user's file, give it back.
    if (existed && ::geteuid() == 0) {
        const QByteArray target = QFile::encodeName(QFileInfo(Path).canonicalFilePath());
        struct stat st {};
        if (::stat(target.constData(), &st) == 0 && (st.st_uid != ownerId || st.st_gid != groupId))
            (void)::chown(target.constData(), ownerId, groupId);
    }
#endif
    return true;
}

} // namespace kestrane::ini
