#include "platform/ini/tinifile.h"

#include "platform/ini/profiledocument.h"
#include "platform/ini/profilefile.h"
#include "platform/ini/profilewriter.h"
#include "platform/ini/stringblock.h"

#include <QDir>
#include <QScopeGuard>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace kestrane::ini {

// This object's own changes in order, kept to be made again on the file as it is at
// save time when another program changed it meanwhile. They are one stream of records
// in blocks that never move: a byte of kind, the section's name when it is not the one
// before, then the key and value. A text is its size and form, then its characters, one
// byte each when all are Latin-1: a save of half a million keys keeps no string of its
// own for each, and about 25 bytes for a short key and value.
class EditLog {
public:
    void write(QStringView Section, QStringView Ident, QStringView Value)
    {
        push(Section, false, Ident, Value);
    }
    void erase(QStringView Section) { push(Section, true, {}, {}); }
    [[nodiscard]] qsizetype size() const { return FSize; }

    // Apply(Erase, Section, Ident, Value) for each edit, in order.
    template <class Function>
    void replay(Function &&Apply) const
    {
        // A Latin-1 text widened; the section's lasts while its run does.
        QString section, ident, value;
        QStringView sectionView, identView, valueView;
        FRecords.forEachBlock([&](const char *At, const char *End) {
            while (At < End) {
                const auto kind = quint8(*At++);
                if (kind & kNewSection)
                    At = readText(At, section, sectionView);
                if (kind & kErase) {
                    Apply(true, sectionView, QStringView(), QStringView());
                    continue;
                }
                At = readText(At, ident, identView);
                At = readText(At, value, valueView);
                Apply(false, sectionView, identView, valueView);
            }
        });
    }

private:
    static constexpr quint8 kErase = 1, kNewSection = 2;
    // Most bytes a text of Size characters takes: its size and form, a byte to align
    // UTF-16, the characters.
    static constexpr qsizetype room(qsizetype Size) { return 10 + 1 + 2 * Size; }

    void push(QStringView Section, bool Erase, QStringView Ident, QStringView Value)
    {
        const bool newSection = FSize == 0 || QStringView(FSection) != Section;
        char *const start = FRecords.room(1 + (newSection ? room(Section.size()) : 0) + room(Ident.size()) +
                                          room(Value.size()));
        char *at = start;
        *at++ = char((Erase ? kErase : 0) | (newSection ? kNewSection : 0));
        if (newSection) {
            at = putText(at, Section);
            FSection.resize(0); // keeps its room
            FSection.append(Section);
        }
        if (!Erase) {
            at = putText(at, Ident);
            at = putText(at, Value);
        }
        FRecords.commit(at - start);
        ++FSize;
    }
    // Size * 2 + (1 when UTF-16) in 7-bit groups, low first; then the characters.
    static char *putText(char *At, QStringView Text)
    {
        char *const size = At;
        At += 10; // the size is written once the form is known, then moved up
        char16_t all = 0;
        for (qsizetype i = 0; i < Text.size(); ++i) {
            all |= Text.utf16()[i];
            At[i] = char(Text.utf16()[i]);
        }
        const bool wide = all > 0xFF;
        quint64 v = quint64(Text.size()) * 2 + (wide ? 1 : 0);
        char head[10];
        int n = 0;
        do {
            head[n++] = char((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
            v >>= 7;
        } while (v);
        std::memcpy(size, head, size_t(n));
        char *text = size + n;
        if (!wide) {
            std::memmove(text, At, size_t(Text.size()));
            return text + Text.size();
        }
        text += reinterpret_cast<quintptr>(text) & 1;
        std::memcpy(text, Text.utf16(), size_t(Text.size()) * 2);
        return text + 2 * Text.size();
    }
    static const char *readText(const char *At, QString &Latin1, QStringView &Text)
    {
        quint64 v = 0;
        for (int shift = 0;; shift += 7) {
            const auto b = quint8(*At++);
            v |= quint64(b & 0x7F) << shift;
            if (!(b & 0x80))
                break;
        }
        const auto size = qsizetype(v >> 1);
        if (!(v & 1)) {
            Latin1 = QLatin1StringView(At, size);
            Text = Latin1;
            return At + size;
        }
        At += reinterpret_cast<quintptr>(At) & 1;
        Text = QStringView(reinterpret_cast<const char16_t *>(At), size);
        return At + 2 * size;
    }

    AppendOnly<char> FRecords;
    QString FSection; // of the last record
    qsizetype FSize = 0;
};

// The file as this TIniFile read it, and the edits made on it since.
class ProfileSnapshot {
public:
    FileContent content;
    std::unique_ptr<ProfileDocument> document;
    EditLog edits;
    timespec readStart{}; // when the read of content began
    bool writable = false; // checked at the first write call
    std::optional<QString> only; // a streamed file read for calls on this section only
};

} // namespace kestrane::ini

using kestrane::ini::EditStatus;
using kestrane::ini::FileContent;
using kestrane::ini::FileResult;
using kestrane::ini::ProfileDocument;
using kestrane::ini::ProfileSnapshot;

namespace {

QString absoluteName(const QString &FileName)
{
    if (FileName.isEmpty())
        return FileName;
    return QDir::current().absoluteFilePath(FileName);
}

bool isAscii(const QString &Text)
{
    return std::all_of(Text.cbegin(), Text.cend(), [](QChar C) { return C.unicode() < 0x80; });
}

QString charName(char32_t C)
{
    return u"\"%1\" (U+%2)"_s.arg(QString::fromUcs4(&C, 1),
                                  QString::number(uint(C), 16).toUpper().rightJustified(4, u'0'));
}

QString encodingOf(const ProfileDocument &Document, const FileContent &Content)
{
    switch (Document.codec()) {
    case kestrane::ini::BodyCodec::Windows1252:
        return u"Windows-1252"_s;
    case kestrane::ini::BodyCodec::Wtf8:
        return kestrane::ini::encodingName(Content.encoding);
    default:
        return u"UTF-8"_s;
    }
}

[[noreturn]] void failWrite(const QString &FileName, const FileResult &Result)
{
    qCWarning(kestrane::ini::lcIniFile).noquote()
        << u"Unable to write to %1: %2"_s.arg(FileName, Result.detail);
    throw EIniFileException(u"Unable to write to %1"_s.arg(FileName));
}

[[noreturn]] void failRead(const QString &FileName, const FileResult &Result)
{
    qCWarning(kestrane::ini::lcIniFile).noquote()
        << u"Unable to read %1: %2"_s.arg(FileName, Result.detail);
    throw EIniFileException(u"Unable to read %1: %2"_s.arg(FileName, Result.detail));
}

void checkUtf16WithoutMark(const FileContent &Content, const QString &FileName)
{
    if (kestrane::ini::looksLikeUtf16WithoutMark(Content))
        throw EIniFileException(
            u"%1 holds UTF-16 text without a byte-order mark, which cannot be written to "
            "without mixing encodings"_s.arg(FileName));
}

// Raises the message of a write the document refused.
void checkEdit(EditStatus Status, const QString &Section, const QString &Ident, char32_t Bad,
               const ProfileDocument &Document, const FileContent &Content,
               const QString &FileName)
{
    switch (Status) {
    case EditStatus::Ok:
        return;
    case EditStatus::BadSection:
        throw EIniFileException(
            u"The section name \"%1\" cannot be written to %2: it holds a line "
            "break or a NUL character"_s.arg(Section, FileName));
    case EditStatus::BadKey:
        throw EIniFileException(
            u"The key name \"%1\" cannot be written to %2: a key name cannot "
            "begin with \"[\", \";\" or \"#\", nor hold \"=\", a line break or "
            "a NUL character"_s.arg(Ident, FileName));
    case EditStatus::BadValue:
        throw EIniFileException(
            u"The value of \"%1\" cannot be written to %2: it holds a line "
            "break or a NUL character"_s.arg(Ident, FileName));
    case EditStatus::BracketValue:
        throw EIniFileException(
            u"The value of \"%1\" cannot be written to %2: with \"]\" in it, the "
            "line of a key that begins with \"[\" would read as a section header"_s.arg(Ident, FileName));
    case EditStatus::Unencodable:
        throw EIniFileException(u"%1 is a %2 file, which cannot hold the character %3"_s.arg(
            FileName, encodingOf(Document, Content), charName(Bad)));
    }
}

bool sameBytes(const FileContent &A, const FileContent &B)
{
    if (A.lazy || B.lazy)
        return false; // not all in memory: take it as changed, and make the edits again
    if (A.exists != B.exists || A.raw.size() != B.raw.size())
        return false;
    return A.raw.size() == 0
           || std::memcmp(A.raw.constData(), B.raw.constData(), size_t(A.raw.size())) == 0;
}

std::unique_ptr<ProfileDocument> documentOf(const FileContent &Content)
{
    return std::make_unique<ProfileDocument>(Content.body, Content.bodySize,
                                             kestrane::ini::bodyCodec(Content.encoding));
}

// Makes Edits again on Document, the file as it is now (Content); raises the message
// of the first that it can no longer hold.
void replayEdits(const kestrane::ini::EditLog &Edits, ProfileDocument &Document, const FileContent &Content,
                 const QString &FileName)
{
    Edits.replay([&](bool Erase, QStringView Section, QStringView Ident, QStringView Value) {
        if (Erase) {
            Document.eraseSection(Section);
            return;
        }
        char32_t bad = 0;
        const EditStatus status = Document.writeString(Section, Ident, Value, &bad);
        if (status != EditStatus::Ok)
            checkEdit(status, Section.toString(), Ident.toString(), bad, Document, Content, FileName);
    });
}

} // namespace

TIniFile::TIniFile(const QString &FileName) : FFileName(FileName), FPath(absoluteName(FileName)) {}

TIniFile::~TIniFile() = default;

ProfileSnapshot &TIniFile::Snapshot(bool ForWrite, bool Stream, bool Decodes, const QString *Section)
{
    if (FSnapshot && FSnapshot->only && (!Section || *Section != *FSnapshot->only)) {
        // Read for one section: read it all now, and make this object's edits of that
        // section again on it.
        std::unique_ptr<ProfileSnapshot> part = std::move(FSnapshot);
        auto restore = qScopeGuard([&] { FSnapshot = std::move(part); });
        ProfileSnapshot &whole = Snapshot(ForWrite || part->writable, Stream, Decodes); // at most twice
        whole.writable = part->writable;
        replayEdits(part->edits, *whole.document, whole.content, FFileName);
        whole.edits = std::move(part->edits);
        restore.dismiss();
        return whole;
    }
    if (FSnapshot)
        return *FSnapshot;
    auto snapshot = std::make_unique<ProfileSnapshot>();
    ::clock_gettime(CLOCK_REALTIME, &snapshot->readStart);
    std::optional<kestrane::ini::BodyScan> scan;
    const FileResult r =
        Stream ? kestrane::ini::streamProfileFile(
                     FPath, snapshot->content,
                     [&](kestrane::ini::FileEncoding Encoding, const char *Data, qsizetype Size) {
                         if (!scan) {
                             scan.emplace(kestrane::ini::bodyCodec(Encoding), Decodes);
                             if (Section && scan->target(*Section))
                                 snapshot->only = *Section;
                         }
                         return scan->feed(Data, Size);
                     })
               : kestrane::ini::readProfileFile(FPath, snapshot->content);
    if (!r.ok()) {
        if (ForWrite && r.status == kestrane::ini::FileStatus::LinkLoop)
            failWrite(FFileName, r);
        failRead(FFileName, r);
    }
    FileContent &content = snapshot->content;
    if (!content.lazy)
        snapshot->only.reset();
    if (content.lazy) {
        if (!scan)
            scan.emplace(kestrane::ini::bodyCodec(content.encoding));
        if (!scan->finish())
            return Snapshot(ForWrite, false); // beyond what a scan indexes: read it whole
        snapshot->document = std::make_unique<ProfileDocument>(
            content.body, content.bodySize, kestrane::ini::bodyCodec(content.encoding), std::move(*scan),
            *content.lazy);
    } else {
        snapshot->document = documentOf(content);
    }
    FSnapshot = std::move(snapshot);
    return *FSnapshot;
}

void TIniFile::Reload(bool ForWrite)
{
    qCInfo(kestrane::ini::lcIniFile).noquote()
        << u"%1 changed since it was read: reading it again"_s.arg(FFileName);
    // Made aside: an edit the file can no longer hold fails this call, and the next
    // call meets the same change again.
    std::unique_ptr<ProfileSnapshot> old = std::move(FSnapshot);
    auto restore = qScopeGuard([&] { FSnapshot = std::move(old); });
    ProfileSnapshot &snapshot = Snapshot(ForWrite || old->writable, false);
    std::unique_ptr<ProfileSnapshot> fresh = std::move(FSnapshot);
    fresh->writable = old->writable;
    if (fresh->writable)
        checkUtf16WithoutMark(fresh->content, FFileName);
    replayEdits(old->edits, *snapshot.document, snapshot.content, FFileName);
    fresh->edits = std::move(old->edits);
    restore.dismiss();
    FSnapshot = std::move(fresh);
}

template <class Call>
decltype(auto) TIniFile::Guarded(bool ForWrite, bool Decodes, Call &&C, const QString *Section)
{
    try {
        return C(Snapshot(ForWrite, true, Decodes, Section));
    } catch (const kestrane::ini::BodyChanged &) {
        Reload(ForWrite);
        return C(*FSnapshot);
    }
}

void TIniFile::ReadSections(QStringList &Strings)
{
    // Names are ASCII as a rule: a file is checked for UTF-8 only if one is not.
    Strings = Guarded(false, false, [](ProfileSnapshot &S) { return S.document->sectionNames(); });
}

void TIniFile::ReadSection(const QString &Section, QStringList &Strings)
{
    Strings = Guarded(
        false, true, [&](ProfileSnapshot &S) { return S.document->keyNames(Section); }, &Section);
}

void TIniFile::ReadSectionValues(const QString &Section, QStringList &Strings)
{
    Strings = Guarded(
        false, true, [&](ProfileSnapshot &S) { return S.document->sectionValues(Section); }, &Section);
}

QString TIniFile::ReadString(const QString &Section, const QString &Ident, const QString &Default)
{
    if (auto value = Guarded(
            false, true, [&](ProfileSnapshot &S) { return S.document->value(Section, Ident); }, &Section))
        return *value;
    // As the profile functions do: the default loses its trailing blanks.
    QStringView def = Default;
    while (!def.isEmpty() && kestrane::ini::trimmedName(def.last(1)).isEmpty())
        def.chop(1);
    return def.toString();
}

namespace {

void checkWritable(ProfileSnapshot &Snapshot, const QString &FileName, const QString &Path)
{
    if (Snapshot.writable)
        return;
    if (FileResult r = kestrane::ini::canWriteProfileFile(Path); !r.ok())
        failWrite(FileName, r);
    checkUtf16WithoutMark(Snapshot.content, FileName);
    Snapshot.writable = true;
}

} // namespace

void TIniFile::WriteString(const QString &Section, const QString &Ident, const QString &Value)
{
    // Text that is all ASCII is stored without a look at the file's encoding.
    const bool decodes = !isAscii(Section) || !isAscii(Ident) || !isAscii(Value);
    Guarded(
        true, decodes,
        [&](ProfileSnapshot &Snapshot) {
            checkWritable(Snapshot, FFileName, FPath);
            char32_t bad = 0;
            const EditStatus status = Snapshot.document->writeString(Section, Ident, Value, &bad);
            checkEdit(status, Section, Ident, bad, *Snapshot.document, Snapshot.content, FFileName);
            Snapshot.edits.write(Section, Ident, Value);
        },
        &Section);
}

void TIniFile::EraseSection(const QString &Section)
{
    Guarded(
        true, !isAscii(Section),
        [&](ProfileSnapshot &Snapshot) {
            checkWritable(Snapshot, FFileName, FPath);
            Snapshot.document->eraseSection(Section);
            Snapshot.edits.erase(Section);
        },
        &Section);
}

void TIniFile::UpdateFile()
{
    if (!FSnapshot || !FSnapshot->document->isModified())
        return;
    // A new file that another writer creates meanwhile is locked and read in the next
    // round; a few rounds are plenty.
    for (int round = 0;; ++round) {
        ProfileSnapshot &snapshot = *FSnapshot;
        kestrane::ini::ProfileWriter writer(FPath);
        if (FileResult r = writer.lock(); !r.ok())
            failWrite(FFileName, r);
        const FileContent *base = &snapshot.content;
        const ProfileDocument *document = snapshot.document.get();
        // A file left alone since it was read (the usual case) is not read again: a
        // second read would double the time and memory of a save.
        const bool unchanged = writer.unchangedSince(snapshot.content, snapshot.readStart);
        FileContent fresh;
        if (!unchanged) {
            if (FileResult r = writer.read(fresh); !r.ok())
                failWrite(FFileName, r);
        }
        std::unique_ptr<ProfileDocument> redone;
        if (!unchanged && !sameBytes(fresh, snapshot.content)) {
            // Another program changed the file since it was read: make this object's
            // own edits again on the file as it is now.
            qCInfo(kestrane::ini::lcIniFile).noquote()
                << u"%1 changed since it was read: applying %2 edits again"_s.arg(
                       FFileName, QString::number(snapshot.edits.size()));
            checkUtf16WithoutMark(fresh, FFileName);
            redone = documentOf(fresh);
            replayEdits(snapshot.edits, *redone, fresh, FFileName);
            base = &fresh;
            document = redone.get();
        }
        if (document->isModified()) {
            FileResult r;
            try {
                r = writer.commit(*base,
                                  [&](const kestrane::ini::ByteSink &Out, const ProfileDocument::DirectCopy &Copy) {
                                      return document->serialize(Out, Copy);
                                  });
            } catch (const kestrane::ini::BodyChanged &) {
                // Only a streamed file's document throws: nothing was written.
                r = FileResult::failure(kestrane::ini::FileStatus::WriteFailed, u"the file changed"_s);
            }
            if ((r.status == kestrane::ini::FileStatus::CreatedMeanwhile
                 || r.status == kestrane::ini::FileStatus::ChangedMeanwhile)
                && round < 5)
                continue;
            if (!r.ok() && document == snapshot.document.get() && snapshot.content.lazy
                && snapshot.content.lazy->changed() && round < 5) {
                // The streamed file changed while it was saved: nothing was written.
                Reload(true);
                continue;
            }
            if (!r.ok())
                failWrite(FFileName, r);
        }
        break;
    }
    // The file on disk now holds every change: start from it again on further use.
    FSnapshot.reset();
}
