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
#include <type_traits>
#include <vector>

using namespace Qt::StringLiterals;

namespace kestrane::ini {

// Items appended and never moved, in blocks that double from a few hundred bytes to
// 2 MiB and then stay at 2 MiB, on huge pages: a log of a million edits is never copied
// as it grows and faults once per 2 MiB, where a 4 KiB fault costs tens of microseconds
// on a VM.
template <class T>
class AppendOnly {
public:
    // Count items, then More items right after them; they stay where they are.
    const T *append(const T *Data, qsizetype Count, const T *More = nullptr, qsizetype MoreCount = 0)
    {
        const qsizetype all = Count + MoreCount;
        if (FBlocks.empty() || FBlocks.back().room - FBlocks.back().used < all) {
            const qsizetype next = FBlocks.empty() ? kFirst : std::min(FBlocks.back().room * 2, kLargest);
            open(std::max(next, all));
        }
        Block &b = FBlocks.back();
        T *at = b.data.get() + b.used;
        std::copy_n(Data, Count, at);
        std::copy_n(More, MoreCount, at + Count);
        b.used += all;
        return at;
    }
    template <class Function>
    void forEach(Function &&Each) const
    {
        for (const Block &b : FBlocks)
            std::for_each(b.data.get(), b.data.get() + b.used, Each);
    }

private:
    static_assert(std::is_trivially_copyable_v<T>);
    static constexpr std::size_t kHuge = std::size_t(2) << 20;
    static constexpr qsizetype kFirst = qsizetype(512 / sizeof(T)), kLargest = qsizetype(kHuge / sizeof(T));
    struct Free {
        std::size_t bytes;
        void operator()(T *Data) const noexcept { largeFree(Data, bytes); }
    };
    struct Block {
        std::unique_ptr<T[], Free> data;
        qsizetype used, room;
    };
    void open(qsizetype Room)
    {
        std::size_t bytes = std::size_t(Room) * sizeof(T);
        if (bytes >= kHuge / 2)
            bytes = (bytes + kHuge - 1) & ~(kHuge - 1); // whole huge pages, all of them used
        FBlocks.push_back({std::unique_ptr<T[], Free>(static_cast<T *>(largeAllocate(bytes)), Free{bytes}), 0,
                           qsizetype(bytes / sizeof(T))});
    }

    std::vector<Block> FBlocks;
};

// This object's own changes in order, kept to be made again on the file as it is at
// save time when another program changed it meanwhile. The texts go into blocks that
// never move, a run of edits of one section naming it once: a save of half a million
// keys keeps no string of its own for each.
class EditLog {
public:
    void write(QStringView Section, QStringView Ident, QStringView Value)
    {
        push(Section, Ident, Value, false);
    }
    void erase(QStringView Section) { push(Section, {}, {}, true); }
    [[nodiscard]] qsizetype size() const { return FSize; }

    // Apply(Erase, Section, Ident, Value) for each edit, in order.
    template <class Function>
    void replay(Function &&Apply) const
    {
        qsizetype index = 0;
        std::size_t run = 0;
        FEdits.forEach([&](const Edit &E) {
            while (run + 1 < FRuns.size() && FRuns[run + 1].firstEdit <= index)
                ++run;
            const QStringView section(FRuns[run].name, FRuns[run].size);
            if (E.identSize < 0)
                Apply(true, section, QStringView(), QStringView());
            else
                Apply(false, section, QStringView(E.text, E.identSize), QStringView(E.text + E.identSize, E.valueSize));
            ++index;
        });
    }

private:
    // A run of edits of the same section, from firstEdit on.
    struct Run {
        qsizetype firstEdit;
        const char16_t *name;
        qsizetype size;
    };
    // 24 bytes an edit: the key, then its value, at text; an erase has identSize -1.
    struct Edit {
        const char16_t *text;
        qsizetype identSize, valueSize;
    };
    void push(QStringView Section, QStringView Ident, QStringView Value, bool Erase)
    {
        if (FRuns.empty() || QStringView(FRuns.back().name, FRuns.back().size) != Section)
            FRuns.push_back({FSize, FText.append(Section.utf16(), Section.size()), Section.size()});
        // The key and its value side by side, so that one pointer finds both.
        const char16_t *text = Erase ? nullptr : FText.append(Ident.utf16(), Ident.size(), Value.utf16(), Value.size());
        const Edit e{text, Erase ? -1 : Ident.size(), Value.size()};
        FEdits.append(&e, 1);
        ++FSize;
    }

    AppendOnly<char16_t> FText;
    AppendOnly<Edit> FEdits;
    std::vector<Run> FRuns;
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
                r = writer.commit(*base, [&](const kestrane::ini::ByteSink &Out) {
                    return document->serialize(Out);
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
