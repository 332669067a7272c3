// The profile engine: an INI file's body in memory, read and edited by the rules of
// the Windows profile functions, with every byte that an edit does not concern kept.
//
//     ProfileDocument doc(bytes.constData(), bytes.size(), BodyCodec::Utf8);
//     doc.writeString(u"s", u"k", u"v");
//     doc.serialize([&](const char *p, qsizetype n) { out.append(p, n); return true; });
//
// The body is viewed, not copied: it must outlive the document. Reading never fails.
// Edits are kept beside the body and applied by serialize(), so each edit costs time
// in the size of the section it touches, not of the file. Opening a body costs one
// pass over it and a few bytes per section header; see profiledocument_p.h.
//
// The rules:
// - A header is a line whose first non-blank character is "[" and which holds a "]";
//   the name is the text up to the last "]", without blanks around it. A NUL ends a
//   line's content. Blanks are space, tab, VT, FF and Ctrl-Z.
// - The lines before the first header form a section without a name, which is never
//   listed; headers whose name is empty are never listed either.
// - An entry is a line of a section that holds "=" and does not begin with ";" or "#":
//   key before the first "=", value after it, both without blanks around them; one
//   pair of matching outer quotes (" or ') is not part of the value. Any other line
//   that is not blank is a key without a value: a read of it yields nothing, a write
//   fills it, and key lists leave it out.
// - Names match ignoring case (Unicode case folding); the first section of a name and
//   the first line of a key are the ones read and written. A key's read or write
//   trims the blanks around the section's name; listing and erasing a section do not,
//   so a name with blanks around it names no section there.
#pragma once

#include "platform/ini/profileencoding.h"
#include "platform/ini/profilerules.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <memory>
#include <optional>

namespace kestrane::ini {

class ProfileDocumentPrivate;
class BodySource;
struct BodyScanState;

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
struct BodyChanged {};

class ProfileDocument {
public:
    ProfileDocument(const char *Body, qsizetype Size, BodyCodec Codec);
    // A document over a body of Size bytes that Source puts in place at Body (memory
    // of that size, untouched until then) as the calls need them; Scan has seen them
    // all. Source must outlive the document.
    ProfileDocument(const char *Body, qsizetype Size, BodyCodec Codec, BodyScan &&Scan,
                    BodySource &Source);
    ~ProfileDocument();
    ProfileDocument(const ProfileDocument &) = delete;
    ProfileDocument &operator=(const ProfileDocument &) = delete;

    [[nodiscard]] QStringList sectionNames() const;
    [[nodiscard]] QStringList keyNames(QStringView Section);
    // One line key "=" value per entry, in file order; a key that stands twice shows
    // its first entry's value on both lines.
    [[nodiscard]] QStringList sectionValues(QStringView Section);
    [[nodiscard]] std::optional<QString> value(QStringView Section, QStringView Key);

    // On any status but Ok nothing changed. BadChar receives the character that
    // could not be encoded.
    [[nodiscard]] EditStatus writeString(QStringView Section, QStringView Key,
                                         QStringView Value, char32_t *BadChar = nullptr);
    void eraseSection(QStringView Section);

    [[nodiscard]] bool isModified() const noexcept;

    // The codec in force; Utf8OrWindows1252 is decided here, on first need.
    [[nodiscard]] BodyCodec codec() const;

    // Streams the edited body in order; Sink returns false to stop (then so does this).
    // Over a BodySource, also false when the file changed meanwhile.
    using Sink = std::function<bool(const char *Data, qsizetype Size)>;
    // Where the output goes may take untouched stretches of a body that is not held in
    // memory straight from the file, in the kernel: Copy(Fd, Offset, Size) puts Size bytes
    // of the open file Fd from Offset after all that the sink was given, and returns the
    // bytes copied (fewer when the file ended early), -1 when writing failed, or
    // kNoDirectCopy when it cannot (then the bytes go through the sink).
    using DirectCopy = std::function<qint64(int Fd, qint64 Offset, qint64 Size)>;
    static constexpr qint64 kNoDirectCopy = -2;
    bool serialize(const Sink &Out, const DirectCopy &Copy = {}) const;

private:
    std::unique_ptr<ProfileDocumentPrivate> FState;
};

// Where a document over a body not held in memory gets its bytes.
class BodySource {
public:
    virtual ~BodySource() = default;
    // Puts the bytes [From, To) in place; false when the file no longer holds the
    // version that was scanned, or cannot be read.
    virtual bool load(qsizetype From, qsizetype To) = 0;
    // Streams the bytes [From, To) into Out, not necessarily checked: unchanged() says
    // afterwards whether they were the scanned ones.
    virtual bool copy(qsizetype From, qsizetype To, const ProfileDocument::Sink &Out) = 0;
    // The same by Copy, without passing the bytes through memory, giving the last byte
    // copied; nothing (and no byte copied) when it cannot, and then copy() is used.
    virtual std::optional<bool> copyDirect(qsizetype From, qsizetype To, const ProfileDocument::DirectCopy &Copy,
                                           char &Last)
    {
        Q_UNUSED(From);
        Q_UNUSED(To);
        Q_UNUSED(Copy);
        Q_UNUSED(Last);
        return std::nullopt;
    }
    [[nodiscard]] virtual bool unchanged() = 0;
    // Whether the whole body is UTF-8; nothing when it is no longer the version
    // scanned, or cannot be read.
    [[nodiscard]] virtual std::optional<bool> isUtf8() = 0;
};

// A save over a BodySource copies untouched stretches of at least this many bytes in the
// kernel, where the output can (ProfileDocument::DirectCopy); tests lower it so that
// every stretch is.
[[nodiscard]] qsizetype directCopyFrom();
void setDirectCopyFrom(qsizetype Bytes);

} // namespace kestrane::ini
