// An INI file on disk, read into private memory (whole, or a large file in pieces as
// they are needed): no mapping, so a file that another program truncates or rewrites
// while it is read can never fault the process;
// a change seen while reading is retried once, then reported. The results of file
// operations are FileResult values (fileresult.h). Saving is profilewriter.h.
#pragma once

#include "ini/file/fileresult.h"
#include "ini/file/pathresolver.h"
#include "ini/file/posixio.h"
#include "ini/format/profiledocument.h"
#include "ini/format/profileencoding.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <functional>

namespace kestrane::ini {

// The bytes of a file as read: a QByteArray for small files, an anonymous mapping
// with huge pages for large ones (cheap to fault in); moves, never copies.
class FileBytes {
public:
    FileBytes() = default;
    explicit FileBytes(QByteArray Bytes);
    ~FileBytes();
    FileBytes(FileBytes &&Other) noexcept;
    FileBytes &operator=(FileBytes &&Other) noexcept;
    FileBytes(const FileBytes &) = delete;
    FileBytes &operator=(const FileBytes &) = delete;

    // Uninitialised room for Size bytes; false when memory is short.
    bool allocate(qsizetype Size);
    void setSize(qsizetype Size) noexcept { FSize = Size; } // at most the allocated size

    [[nodiscard]] char *data() noexcept { return FMap ? FMap : FArray.data(); }
    [[nodiscard]] const char *constData() const noexcept { return FMap ? FMap : FArray.constData(); }
    [[nodiscard]] qsizetype size() const noexcept { return FSize; }

private:
    void release() noexcept;

    QByteArray FArray;
    char *FMap = nullptr;
    size_t FMapSize = 0;
    qsizetype FSize = 0;
};

// An output that is an open file, which may take bytes of another open file in the
// kernel (as cp does): a save's new file, for the stretches of a streamed file it
// leaves alone.
class FileTarget : public BodyTarget {
public:
    static constexpr qint64 kCannotCopy = -2;
    // Size bytes of the file Fd from Offset, after all this was given: the bytes
    // copied, fewer when that file ended early; -1 on a failed write; kCannotCopy when
    // this system cannot, found at the first copy, before any byte.
    virtual qint64 copyFrom(int Fd, qint64 Offset, qint64 Size) = 0;
};

// The bytes of a file that was streamed, not read into memory: read again on demand
// through the descriptor it was read with, each time checked against the version
// that was streamed. Data is room for the whole file; a byte is there once loaded.
class LazyBytes final : public BodySource {
public:
    LazyBytes(posix::UniqueFd Fd, const posix::FileIdentity &Identity, char *Data, qsizetype Mark, qsizetype Size,
              bool Utf16WithoutMark);

    // Body offsets, past the mark.
    bool load(qsizetype From, qsizetype To) override;
    // Used by saves only: lets go of the file's cached pages behind it. Stretches of
    // directCopyFrom() bytes and more go to a FileTarget in the kernel where it can.
    std::optional<char> copyTo(qsizetype From, qsizetype To, BodyTarget &Target) override;
    [[nodiscard]] bool unchanged() override;
    [[nodiscard]] std::optional<bool> isUtf8() override;
    // Every byte of the file in place (the old content a journal keeps).
    [[nodiscard]] bool loadAll();
    // A check found the file changed since it was streamed.
    [[nodiscard]] bool changed() const noexcept { return FChanged; }
    [[nodiscard]] bool utf16WithoutMark() const noexcept { return FUtf16WithoutMark; }

private:
    // Reads [From, To) in pieces into one buffer: Each(Data, Size, End), End the body
    // offset the piece ends at; false from Each stops.
    template <class Piece>
    bool readPieces(qsizetype From, qsizetype To, Piece &&Each);
    // [From, To) to Target in the kernel, Last the byte it ends in; nothing (and no
    // byte copied) when this system cannot.
    std::optional<bool> copyInKernel(qsizetype From, qsizetype To, FileTarget &Target, char &Last);

    posix::UniqueFd FFd;
    posix::FileIdentity FIdentity;
    char *FData;
    qsizetype FMark, FSize;
    bool FUtf16WithoutMark;
    bool FChanged = false;
    QByteArray FBuffer; // the pieces copyTo() passes on
};

// A file as it was read: its byte-order mark, the ASCII-compatible body the engine
// parses (a view into raw, or the converted text of a UTF-16 file), and for UTF-16
// files an odd last byte that is not text.
struct FileContent {
    FileContent() = default;
    FileContent(const FileContent &) = delete;
    FileContent &operator=(const FileContent &) = delete;
    // Moving keeps body valid: the bytes it points into move with their owner.
    FileContent(FileContent &&) = default;
    FileContent &operator=(FileContent &&) = default;

    bool exists = false; // a regular file stood at the path
    bool notRegular = false; // something else stood there (a folder, a FIFO, a device)
    FileEncoding encoding = FileEncoding::Unmarked;
    const char *body = nullptr;
    qsizetype bodySize = 0;
    QByteArray mark, oddByte;

    FileBytes raw; // every byte of the file (with lazy, those loaded)
    QByteArray owned; // the body, when it is not a view into raw
    posix::FileIdentity identity; // the version read
    FilePlace place; // where the path led when it was read (not known for reads of a descriptor)
    posix::UniqueFd folder; // the folder of place, kept open for the session's write check
    std::unique_ptr<LazyBytes> lazy; // a streamed file: where raw's bytes come from
};

// Fills Content from the whole bytes of a file, as readProfileFile does after reading
// them (exists becomes true), with decodeBytes (decode.h).
void contentFromBytes(FileBytes Bytes, FileContent &Content);

// Reads Path into Content. A path where no regular file stands (nothing, a folder, a
// FIFO, a device, a name too long to exist) reads as an empty, non-existent file and
// never blocks. Fails when a file exists but cannot be read, when the path is a loop
// of links, and when the file kept changing while it was read. A save of this file
// that was cut short (the process killed) is rolled back first.
[[nodiscard]] FileResult readProfileFile(const QString &Path, FileContent &Content);

// The same on an open descriptor of a regular file (the locked one of a save).
[[nodiscard]] FileResult readProfileFd(int Fd, FileContent &Content);

// Reads Path as readProfileFile does, except that a file of 8-bit text (no UTF-16 mark)
// of at least streamingThreshold() bytes is not read into memory: its body passes
// through Body in pieces, in order, with the file's encoding, until Body returns false,
// and Content.lazy then serves its bytes. Other files are read whole, Body not called
// (Content.lazy stays empty): so also a file that changed while it was streamed.
using BodyPieces = std::function<bool(FileEncoding Encoding, const char *Data, qsizetype Size)>;
[[nodiscard]] FileResult streamProfileFile(const QString &Path, FileContent &Content, const BodyPieces &Body);
// The same on an open descriptor of a regular file (the locked one of a save); Content.lazy
// reads through a duplicate of it.
[[nodiscard]] FileResult streamProfileFd(int Fd, FileContent &Content, const BodyPieces &Body);
// From this size files are streamed; tests set it low to stream small files.
[[nodiscard]] qsizetype streamingThreshold();
void setStreamingThreshold(qsizetype Bytes);

// Ok when Path can be written: an existing regular file with write permission (a file
// without any write permission bit counts as read-only, also for root), or a new file
// in an existing, writable folder. Read is what a read of Path found: where its folder
// is known, the name is looked at there again, without a new walk of the path (the
// lock walks it, and refuses a place that changed); else, or where a link now stands
// at that name, Path is resolved.
[[nodiscard]] FileResult canWriteProfileFile(const QString &Path, const FileContent &Read);

// True for a file without a byte-order mark whose text has a NUL in every other byte:
// UTF-16 without a mark, which 8-bit lines must never be added to.
[[nodiscard]] bool looksLikeUtf16WithoutMark(const FileContent &Content);

} // namespace kestrane::ini
