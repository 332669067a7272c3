#include "ini/session/profilesession.h"

#include "platform/base/exceptions.h"
#include "ini/format/bytescan.h"
#include "ini/session/profilefailure.h"
#include "ini/file/profilefile.h"
#include "ini/file/profilewriter.h"

#include <QDir>

#include <atomic>
#include <cstring>
#include <ctime>
#include <optional>

using namespace Qt::StringLiterals;

namespace kestrane::ini {

// The file as the session read it.
struct ProfileSession::Snapshot {
    FileContent content;
    std::unique_ptr<ProfileDocument> document;
    timespec readStart{}; // when the read of content began
    std::optional<QString> only; // a streamed file read for calls on this section only
    ~Snapshot();
};

// Out of line: the calls that replace a snapshot stay small on their common path.
ProfileSession::Snapshot::~Snapshot() = default;

namespace {

std::atomic<int> GRereads{0};

QString charName(char32_t C)
{
    return u"\"%1\" (U+%2)"_s.arg(QString::fromUcs4(&C, 1),
                                  QString::number(uint(C), 16).toUpper().rightJustified(4, u'0'));
}

// A file without a mark is UTF-8 or Windows-1252 by what the document found in it;
// any other file is what its mark says.
QString encodingOf(const ProfileDocument &Document, const FileContent &Content)
{
    return encodingName(Document.codec() == BodyCodec::Windows1252 ? FileEncoding::Windows1252 : Content.encoding);
}

void checkUtf16WithoutMark(const FileContent &Content, const QString &FileName)
{
    if (looksLikeUtf16WithoutMark(Content)) {
        const QString reason =
            u"holds UTF-16 text without a byte-order mark, which cannot be written to without mixing encodings"_s;
        throw EProfileFailure(FailureKind::Unreadable, FileName + u' ' + reason, reason);
    }
}

// A refused name or value: the window's sentence names the file after "cannot be written".
[[noreturn]] void refuse(FailureKind Kind, const QString &What, const QString &Why, const QString &FileName)
{
    throw EProfileFailure(Kind, u"%1 cannot be written to %2: %3"_s.arg(What, FileName, Why),
                          u"%1%2 cannot be written: %3"_s.arg(What.first(1).toLower(), What.mid(1), Why));
}

// Raises the message of a write the document refused.
void checkEdit(EditStatus Status, QStringView Section, QStringView Ident, char32_t Bad, const ProfileDocument &Document,
               const FileContent &Content, const QString &FileName)
{
    switch (Status) {
    case EditStatus::Ok:
        return;
    case EditStatus::BadSection:
        refuse(FailureKind::BadText, u"The section name \"%1\""_s.arg(Section),
               u"it holds a line break or a NUL character"_s, FileName);
    case EditStatus::BadKey:
        refuse(FailureKind::BadText, u"The key name \"%1\""_s.arg(Ident),
               u"a key name cannot begin with \"[\", \";\" or \"#\", nor hold \"=\", a line break or a NUL "
               "character"_s,
               FileName);
    case EditStatus::BadValue:
        refuse(FailureKind::BadText, u"The value of \"%1\""_s.arg(Ident), u"it holds a line break or a NUL character"_s,
               FileName);
    case EditStatus::BracketValue:
        refuse(FailureKind::BadText, u"The value of \"%1\""_s.arg(Ident),
               u"with \"]\" in it, the line of a key that begins with \"[\" would read as a section header"_s,
               FileName);
    case EditStatus::NoCopy:
        refuse(FailureKind::BadText, u"The value of \"%1\""_s.arg(Ident),
               u"the copy of section \"%1\" or of the key named is not there"_s.arg(Section), FileName);
    case EditStatus::Unencodable: {
        const QString reason =
            u"is a %1 file, which cannot hold the character %2"_s.arg(encodingOf(Document, Content), charName(Bad));
        throw EProfileFailure(FailureKind::Unencodable, FileName + u' ' + reason, reason);
    }
    }
}

bool sameBytes(const FileContent &A, const FileContent &B)
{
    if (A.lazy || B.lazy)
        return false; // not all in memory: take it as changed, and make the edits again
    if (A.exists != B.exists || A.raw.size() != B.raw.size())
        return false;
    return A.raw.size() == 0 || std::memcmp(A.raw.constData(), B.raw.constData(), size_t(A.raw.size())) == 0;
}

// What a read passes a streamed body through: one scan, made at the first piece, for
// Section only when given (then Only names it).
BodyPieces scanInto(std::optional<BodyScan> &Scan, bool DecodesText, const QString *Section,
                    std::optional<QString> *Only)
{
    return [&Scan, DecodesText, Section, Only](FileEncoding Encoding, const char *Data, qsizetype Size) {
        if (!Scan) {
            Scan.emplace(bodyCodec(Encoding), DecodesText);
            if (Section && Scan->target(*Section))
                *Only = *Section;
        }
        return Scan->feed(Data, Size);
    };
}

// The document over Content as read: over the bytes in memory, or over a streamed
// body and what Scan found in it; nullptr when the scan cannot index that body.
std::unique_ptr<ProfileDocument> documentOver(const FileContent &Content, std::optional<BodyScan> &Scan,
                                              const LineRules &Rules)
{
    std::unique_ptr<ProfileDocument> document;
    if (!Content.lazy) {
        document = std::make_unique<ProfileDocument>(Content.body, Content.bodySize, bodyCodec(Content.encoding));
    } else {
        if (!Scan)
            Scan.emplace(bodyCodec(Content.encoding));
        if (!Scan->finish())
            return nullptr;
        document = std::make_unique<ProfileDocument>(Content.body, Content.bodySize, bodyCodec(Content.encoding),
                                                     std::move(*Scan), *Content.lazy);
    }
    document->setLineRules(Rules);
    return document;
}

// Whether the name can only name a folder: ".", ".." or a name ending in "/", "/." or
// "/..".
bool namesFolder(const QString &FileName)
{
    const QStringView last = QStringView(FileName).sliced(FileName.lastIndexOf(u'/') + 1);
    return last.isEmpty() || last == u"." || last == u"..";
}

QString absoluteName(const QString &FileName)
{
    return FileName.isEmpty() ? FileName : QDir::current().absoluteFilePath(FileName);
}

const FileResult kReplacedByLink = FileResult::failure(FileStatus::WriteFailed, u"the file was replaced by a link"_s);

} // namespace

ProfileSession::ProfileSession(const QString &FileName)
    : FFileName(FileName)
    , FPath(absoluteName(FileName))
{
}

ProfileSession::~ProfileSession() = default;

void ProfileSession::failWrite(const FileResult &Result) const
{
    qCWarning(lcIniFile).noquote() << u"Unable to write to %1: %2"_s.arg(FFileName, Result.detail);
    const FailureKind kind = Result.status == FileStatus::LockTimeout ? FailureKind::LockTimeout
        : Result.status == FileStatus::TooLarge                       ? FailureKind::TooLarge
                                                                      : FailureKind::WriteFailed;
    throw EProfileFailure(kind, u"Unable to write to %1"_s.arg(FFileName), u"not written: %1"_s.arg(Result.detail));
}

void ProfileSession::failRead(const FileResult &Result) const
{
    qCWarning(lcIniFile).noquote() << u"Unable to read %1: %2"_s.arg(FFileName, Result.detail);
    if (Result.status == FileStatus::Incomplete)
        throw EProfileFailure(FailureKind::Unreadable,
                              u"%1 was left incomplete by an interrupted save"_s.arg(FFileName),
                              u"left incomplete by an interrupted save"_s);
    const FailureKind kind = Result.status == FileStatus::TooLarge ? FailureKind::TooLarge : FailureKind::Unreadable;
    // The reason (a system call's words, in the system's language) goes to the log and
    // travels as the failure's reason; the message is a fixed text, as for writes.
    throw EProfileFailure(kind, u"Unable to read %1"_s.arg(FFileName), Result.detail);
}

std::unique_ptr<ProfileSession::Snapshot> ProfileSession::readFile(bool Whole, bool ForWrite, bool DecodesText,
                                                                   const QString *Section)
{
    if (FRefusesOtherFiles && !FFileName.isEmpty() && namesFolder(FFileName))
        failRead(FileResult::failure(FileStatus::ReadFailed, u"not a regular file"_s));
    auto snapshot = std::make_unique<Snapshot>();
    ::clock_gettime(CLOCK_REALTIME, &snapshot->readStart);
    std::optional<BodyScan> scan;
    const FileResult r = Whole
        ? readProfileFile(FPath, snapshot->content)
        : streamProfileFile(FPath, snapshot->content, scanInto(scan, DecodesText, Section, &snapshot->only));
    if (!r.ok()) {
        if (ForWrite && r.status == FileStatus::LinkLoop)
            failWrite(r);
        failRead(r);
    }
    FileContent &content = snapshot->content;
    if (FRefusesOtherFiles && content.notRegular)
        failRead(FileResult::failure(FileStatus::ReadFailed, u"not a regular file"_s));
    // One place for the whole session: another file reached through a link swapped in
    // meanwhile is not this session's file.
    if (FPlace.known() && content.place.known() && content.place != FPlace) {
        if (ForWrite || FWritable)
            failWrite(kReplacedByLink);
        failRead(FileResult::failure(FileStatus::ReadFailed, kReplacedByLink.detail));
    }
    if (!FPlace.known())
        FPlace = content.place;
    if (!content.lazy)
        snapshot->only.reset();
    snapshot->document = documentOver(content, scan, FLineRules);
    if (!snapshot->document)
        return readFile(true, ForWrite, DecodesText, nullptr); // beyond what a scan indexes
    return snapshot;
}

KeyLineResult ProfileSession::apply(ProfileDocument &Document, const FileContent &Content, EditAction What,
                                    QStringView Section, QStringView Ident, QStringView Value, Copy Which) const
{
    switch (What.kind) {
    case EditKind::Write: {
        char32_t bad = 0;
        const EditStatus status = Document.writeString(Section, Ident, Value, &bad, Which);
        checkEdit(status, Section, Ident, bad, Document, Content, FFileName);
        return KeyLineResult::Done;
    }
    case EditKind::Erase:
        Document.eraseSection(Section, Which);
        return KeyLineResult::Done;
    case EditKind::KeyLine:
        return Document.editKeyLine(What.line, Section, Ident, Which);
    }
    Q_UNREACHABLE();
    return KeyLineResult::Done;
}

void ProfileSession::replay(ProfileDocument &Document, const FileContent &Content) const
{
    FEdits.replay([&](EditAction What, QStringView Section, QStringView Ident, QStringView Value, Copy Which) {
        (void)apply(Document, Content, What, Section, Ident, Value, Which);
    });
}

ProfileDocument &ProfileSession::document(const CallNeeds &Needs)
{
    if (FSnapshot && FSnapshot->only && (!Needs.section || *Needs.section != *FSnapshot->only)) {
        // Read for one section: read it all now, and make the edits of that section
        // again on it. Made aside: an edit it cannot hold fails this call only.
        std::unique_ptr<Snapshot> whole = readFile(false, Needs.writes || FWritable, Needs.decodesText, nullptr);
        replay(*whole->document, whole->content);
        FSnapshot = std::move(whole);
    }
    if (!FSnapshot)
        FSnapshot = readFile(false, Needs.writes, Needs.decodesText, Needs.section);
    if (Needs.writes)
        checkWritable();
    return *FSnapshot->document;
}

int wholeRereads() noexcept
{
    return GRereads.load(std::memory_order_relaxed);
}

void ProfileSession::reload(bool ForWrite)
{
    GRereads.fetch_add(1, std::memory_order_relaxed);
    qCInfo(lcIniFile).noquote() << u"%1 changed since it was read: reading it again"_s.arg(FFileName);
    // Made aside: an edit the file can no longer hold fails this call, and the next
    // call meets the same change again.
    std::unique_ptr<Snapshot> fresh = readFile(true, ForWrite || FWritable, true, nullptr);
    if (FWritable)
        checkUtf16WithoutMark(fresh->content, FFileName);
    replay(*fresh->document, fresh->content);
    FSnapshot = std::move(fresh);
}

void ProfileSession::checkWritable()
{
    if (FWritable)
        return;
    if (FileResult r = canWriteProfileFile(FPath, FSnapshot->content); !r.ok())
        failWrite(r);
    checkUtf16WithoutMark(FSnapshot->content, FFileName);
    FWritable = true;
}

KeyLineResult ProfileSession::edit(EditAction What, const QString &Section, const QString &Ident, const QString &Value,
                                   Copy Which)
{
    // Text that is all ASCII is stored without a look at the file's encoding. A later
    // copy of a section is found among all the file's headers.
    const CallNeeds needs{.writes = true,
                          .decodesText = !isAsciiText(Section) || !isAsciiText(Ident) || !isAsciiText(Value),
                          .section = Which.section == 1 ? &Section : nullptr};
    const KeyLineResult result = run(
        needs, [&](ProfileDocument &D) { return apply(D, FSnapshot->content, What, Section, Ident, Value, Which); });
    switch (What.kind) {
    case EditKind::Write:
        FEdits.write(Section, Ident, Value, Which);
        break;
    case EditKind::Erase:
        FEdits.erase(Section, Which);
        break;
    case EditKind::KeyLine:
        FEdits.editKeyLine(What.line, Section, Ident, Which);
        break;
    }
    return result;
}

void ProfileSession::writeString(const QString &Section, const QString &Ident, const QString &Value, Copy Which)
{
    (void)edit({EditKind::Write}, Section, Ident, Value, Which);
}

void ProfileSession::eraseSection(const QString &Section, Copy Which)
{
    (void)edit({EditKind::Erase}, Section, {}, {}, Which);
}

KeyLineResult ProfileSession::editKeyLine(KeyLineEdit Edit, const QString &Section, const QString &Ident, Copy Which)
{
    return edit({EditKind::KeyLine, Edit}, Section, Ident, {}, Which);
}

bool ProfileSession::isModified() const
{
    return FSnapshot && FSnapshot->document->isModified();
}

bool ProfileSession::fileExists()
{
    return run(CallNeeds{.decodesText = false}, [&](ProfileDocument &) { return FSnapshot->content.exists; });
}

ProfileSession::SavePreview ProfileSession::preview()
{
    return run(CallNeeds{.decodesText = false}, [&](ProfileDocument &D) {
        FileContent &content = FSnapshot->content;
        if (content.lazy && !content.lazy->loadAll())
            throw BodyChanged{};
        SavePreview out;
        out.before = QByteArray(content.raw.constData(), content.raw.size());
        if (!D.isModified())
            out.after = out.before;
        else if (!newFileBytes(
                     content, [&](BodyTarget &Out) { return D.serialize(Out); }, out.after))
            throw BodyChanged{}; // only a streamed file's body fails to come out
        return out;
    });
}

void ProfileSession::save()
{
    if (!FSnapshot || !FSnapshot->document->isModified())
        return;
    // A new file that another writer creates meanwhile is locked and read in the next
    // round; a few rounds are plenty.
    for (int round = 0;; ++round) {
        Snapshot &snapshot = *FSnapshot;
        ProfileWriter writer(FPath);
        if (FileResult r = writer.lock(FLockTimeout); !r.ok())
            failWrite(r);
        if (FPlace.known() && writer.place() != FPlace)
            failWrite(kReplacedByLink);
        const FileContent *base = &snapshot.content;
        const ProfileDocument *document = snapshot.document.get();
        // A file left alone since it was read (the usual case) is not read again: a
        // second read would double the time and memory of a save.
        const bool unchanged = writer.unchangedSince(snapshot.content, snapshot.readStart);
        // Read again, a large file streamed as at the first read, and for the one section
        // that read was for, which all the edits are then on: the save then holds no more
        // of the file in memory than the first read did.
        FileContent fresh;
        std::optional<BodyScan> scan;
        std::optional<QString> only;
        if (!unchanged) {
            const QString *section = snapshot.only ? &*snapshot.only : nullptr;
            if (FileResult r = writer.read(fresh, scanInto(scan, false, section, &only)); !r.ok())
                failWrite(r);
        }
        std::unique_ptr<ProfileDocument> redone;
        if (!unchanged && !sameBytes(fresh, snapshot.content)) {
            // Another program changed the file since it was read (or a streamed file may
            // have): make this session's own edits again on the file as it is now.
            qCInfo(lcIniFile).noquote() << u"%1 changed since it was read: applying %2 edits again"_s.arg(
                FFileName, QString::number(FEdits.size()));
            checkUtf16WithoutMark(fresh, FFileName);
            redone = documentOver(fresh, scan, FLineRules);
            if (!redone) { // beyond what a scan indexes
                if (FileResult r = writer.read(fresh); !r.ok())
                    failWrite(r);
                redone = documentOver(fresh, scan, FLineRules);
            }
            try {
                replay(*redone, fresh);
            } catch (const BodyChanged &) {
                if (round < 5)
                    continue; // changed again while the edits were made: the next round reads it
                failWrite(FileResult::failure(FileStatus::WriteFailed, u"the file changed"_s));
            }
            base = &fresh;
            document = redone.get();
        }
        if (document->isModified()) {
            FileResult r;
            try {
                r = writer.commit(*base, [&](BodyTarget &Out) { return document->serialize(Out); });
            } catch (const BodyChanged &) {
                // Only a streamed file's document throws; the new file was discarded.
                r = FileResult::failure(FileStatus::WriteFailed, u"the file changed"_s);
            }
            const bool raced = r.status == FileStatus::CreatedMeanwhile || r.status == FileStatus::ChangedMeanwhile;
            if (raced && round < 5)
                continue;
            if (!r.ok() && base->lazy && base->lazy->changed() && round < 5) {
                // The streamed file changed while it was saved: nothing was written.
                if (document == snapshot.document.get())
                    reload(true);
                continue; // a file read again at the lock is read again in the next round
            }
            if (!r.ok())
                failWrite(r);
        }
        break;
    }
    // The file on disk now holds every change: start from it again on further use.
    FSnapshot.reset();
    FEdits = EditLog();
    FWritable = false;
}

} // namespace kestrane::ini
