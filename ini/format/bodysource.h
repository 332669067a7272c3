// Where a document's bytes go (the target serialize() writes to) and, for a body that
// is not held in memory, where they come from: the one pass that scans it in pieces,
// and the source a document over it reads its bytes from as its calls need them.
#pragma once

#include "ini/format/profileencoding.h"

#include <QByteArray>
#include <QStringView>

#include <exception>
#include <memory>
#include <optional>

namespace kestrane::ini {

struct BodyScanState;

// Where a document's bytes go, in order. A target and a source that know each other
// (a file written and a file read) may move bytes between them without this interface,
// such as by a copy in the kernel.
class BodyTarget {
public:
    virtual ~BodyTarget() = default;
    // Takes Size bytes after all it was given; false to stop.
    virtual bool write(const char *Data, qsizetype Size) = 0;
};

// A target that gathers the bytes in memory.
class ByteArrayTarget final : public BodyTarget {
public:
    explicit ByteArrayTarget(QByteArray &Out)
        : FOut(Out)
    {
    }
    bool write(const char *Data, qsizetype Size) override
    {
        FOut.append(Data, Size);
        return true;
    }

private:
    QByteArray &FOut;
};

// One pass over a body that is not held in memory, in pieces of any size: what a
// document over that body needs to know before it reads any of it again (the headers,
// their names, the line break).
class BodyScan {
public:
    // CheckUtf8: whether a body without a mark is UTF-8 is found in the same pass,
    // for a caller that will decode text; else it takes another pass when needed.
    explicit BodyScan(BodyCodec Codec, bool CheckUtf8 = true);
    ~BodyScan();
    BodyScan(BodyScan &&) noexcept;
    BodyScan &operator=(BodyScan &&) noexcept;
    BodyScan(const BodyScan &) = delete;
    BodyScan &operator=(const BodyScan &) = delete;

    // Index only the headers that may be named Section, and stop after the first that
    // surely is (a scan that checks UTF-8 goes on with that check only): the document
    // then answers reads of that section, and nothing else.
    // False (and no change) when Section is empty or not ASCII.
    bool target(QStringView Section);
    // The body's bytes, in order; false once no more are needed.
    bool feed(const char *Data, qsizetype Size);
    // False when the body is beyond what a scan can index (names past 4 GB).
    [[nodiscard]] bool finish();

private:
    friend class ProfileDocument;
    std::unique_ptr<BodyScanState> FState;
};

// Thrown by any call of a document over a BodySource when the file no longer holds the
// bytes that were scanned. The document is of no further use: read the file again.
struct BodyChanged : std::exception {
    [[nodiscard]] const char *what() const noexcept override { return "the file changed while it was read"; }
};

// Where a document over a body not held in memory gets its bytes.
class BodySource {
public:
    virtual ~BodySource() = default;
    // Puts the bytes [From, To) in place; false when the file no longer holds the
    // version that was scanned, or cannot be read.
    virtual bool load(qsizetype From, qsizetype To) = 0;
    // Puts the bytes [From, To) (From < To) after all that Target was given, in
    // whatever way the two allow, not necessarily checked: unchanged() says afterwards
    // whether they were the scanned ones. Returns the last byte put; nothing when
    // writing or reading failed.
    virtual std::optional<char> copyTo(qsizetype From, qsizetype To, BodyTarget &Target) = 0;
    [[nodiscard]] virtual bool unchanged() = 0;
    // Whether the whole body is UTF-8; nothing when it is no longer the version
    // scanned, or cannot be read.
    [[nodiscard]] virtual std::optional<bool> isUtf8() = 0;
};

// The trivial source: a body held in memory whole, every byte in place from the start.
class MemoryBody final : public BodySource {
public:
    MemoryBody(const char *Body, qsizetype Size)
        : FBody(Body)
        , FSize(Size)
    {
    }
    bool load(qsizetype, qsizetype) override { return true; }
    std::optional<char> copyTo(qsizetype From, qsizetype To, BodyTarget &Target) override;
    [[nodiscard]] bool unchanged() override { return true; }
    [[nodiscard]] std::optional<bool> isUtf8() override;

private:
    const char *FBody;
    qsizetype FSize;
};

// A save over a file's BodySource copies untouched stretches of at least this many
// bytes in the kernel, where the output can; tests lower it so that every stretch is.
[[nodiscard]] qsizetype directCopyFrom();
void setDirectCopyFrom(qsizetype Bytes);

} // namespace kestrane::ini
