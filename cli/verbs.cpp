#include "cli/verbs.h"

#include "cli/batchscript.h"
#include "cli/bytediff.h"
#include "cli/output.h"
#include "platform/base/exceptions.h"
#include "platform/ini/bytescan.h"
#include "platform/ini/namefold.h"
#include "platform/ini/profilefailure.h"
#include "platform/ini/profilerules.h"
#include "platform/ini/profilesession.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QLoggingCategory>
#include <QTemporaryFile>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <new>

using namespace Qt::StringLiterals;
using kestrane::ini::CallNeeds;
using kestrane::ini::DocumentOutline;
using kestrane::ini::FailureKind;
using kestrane::ini::KeyLineEdit;
using kestrane::ini::KeyLineResult;
using kestrane::ini::ProfileDocument;
using kestrane::ini::ProfileSession;

namespace kestrane::cli {

namespace {

ExitCode codeOf(FailureKind Kind, ExitCode Otherwise)
{
    switch (Kind) {
    case FailureKind::Unreadable:
        return ExitCode::Unreadable;
    case FailureKind::Unencodable:
        return ExitCode::Unencodable;
    case FailureKind::BadText:
        return ExitCode::Usage;
    case FailureKind::LockTimeout:
        return ExitCode::LockTimeout;
    case FailureKind::WriteFailed:
        return ExitCode::WriteFailed;
    case FailureKind::TooLarge:
        return ExitCode::TooLarge;
    case FailureKind::General:
        break;
    }
    return Otherwise;
}

// Otherwise: the code of a failure without a kind, by what was being done. The
// engine's reason names no file: the line names it once.
Failure engineFailure(const QString &File, const EIniFileException &E, ExitCode Otherwise)
{
    const auto *kinded = dynamic_cast<const ini::EProfileFailure *>(&E);
    return Failure{kinded ? codeOf(kinded->kind(), Otherwise) : Otherwise, File,
                   kinded ? kinded->reason() : E.Message()};
}

// The copies Reach names, the first where it names none.
ini::Copy copyOf(const Reach &R)
{
    return {std::max<qsizetype>(R.sectionOccurrence, 1), std::max<qsizetype>(R.occurrence, 1)};
}

// What a call on Section needs: a later copy is found among all the file's headers.
CallNeeds needsFor(const QString &Section, qsizetype SectionCopy)
{
    return CallNeeds{.section = SectionCopy == 1 ? &Section : nullptr};
}

QString noSection(const QString &Section, qsizetype Copy)
{
    return Copy > 1 ? u"no copy %1 of section \"%2\""_s.arg(Copy).arg(Section)
                    : u"no section \"%1\""_s.arg(Section);
}

QString noKey(const QString &Key, qsizetype Copy, const QString &Section, const QString &Kind = u"key"_s)
{
    return Copy > 1 ? u"no copy %1 of %2 \"%3\" in section \"%4\""_s.arg(Copy).arg(Kind, Key, Section)
                    : u"no %1 \"%2\" in section \"%3\""_s.arg(Kind, Key, Section);
}

// A key and value of a key=value line of sectionValues(): the key ends at the first "=".
std::pair<QString, QString> splitEntry(const QString &Line)
{
    const qsizetype eq = Line.indexOf(u'=');
    return {Line.left(eq), Line.mid(eq + 1)};
}

Item placed(Item I, const ini::EntryPlace *Place)
{
    if (Place) {
        I.line = Place->line;
        I.column = Place->column;
        I.occurrence = Place->occurrence;
        I.sectionOccurrence = Place->sectionCopy;
    }
    return I;
}

// Call() with the engine's failures made Failure of File.
template <class F>
decltype(auto) guarded(const QString &File, ExitCode Otherwise, F &&Call)
{
    try {
        return Call();
    } catch (const std::bad_alloc &) {
        throw Failure{ExitCode::TooLarge, File, u"the file does not fit in memory"_s};
    } catch (const EIniFileException &e) {
        throw engineFailure(File, e, Otherwise);
    }
}

// One file: its reads and edits in one session, written by one save. Failures become
// Failure with the file's name.
class IniFile {
public:
    // File as the user named it; Path where it is read, when it is not File (standard
    // input kept in a temporary file), which is then never saved: its edited bytes go
    // to Out instead.
    IniFile(const QString &File, const Options &Options, const QString &Path = {})
        : FFile(File)
        , FOptions(Options)
        , FSession(Path.isEmpty() ? File : Path)
        , FToOutput(!Path.isEmpty())
    {
        // A folder, FIFO or device is refused at once, never read (nor waited on).
        FSession.setRefusesOtherFiles(true);
        // New lines and comment marks as the file writes its own.
        FSession.setLineStyle(ini::LineStyle::FileDialect);
        if (Options.lockTimeout)
            FSession.setLockTimeout(std::chrono::milliseconds(qint64(*Options.lockTimeout * 1000)));
    }

    [[nodiscard]] const QString &file() const noexcept { return FFile; }
    // Whether a save wrote this file's edits.
    [[nodiscard]] bool saved() const noexcept { return FSaved && FChanged; }

    template <class Call>
    decltype(auto) read(const CallNeeds &Needs, Call &&C)
    {
        return guarded(FFile, ExitCode::Unreadable, [&]() -> decltype(auto) { return FSession.run(Needs, C); });
    }

    // Raises Unreadable when no file stands at the path, unless this run's own edits
    // create it. Asked only once a call found nothing: a read for one section then
    // stays one (a file of millions of sections is scanned for that section alone).
    void needFile()
    {
        if (!FSession.isModified() && !existed())
            throw Failure{ExitCode::Unreadable, FFile, u"no such file"_s};
    }

    // Raises NoSection when the file lacks Section as a call that names it How finds it
    // (Unreadable when there is no file).
    void needSection(const QString &Section, ProfileDocument::Naming How = ProfileDocument::Naming::ForKeys,
                     qsizetype Copy = 1)
    {
        if (!hasSection(Section, How, Copy))
            missing(ExitCode::NoSection, noSection(Section, Copy));
    }

    [[nodiscard]] bool hasSection(const QString &Section, ProfileDocument::Naming How, qsizetype Copy)
    {
        CallNeeds needs = needsFor(Section, Copy);
        needs.decodesText = !ini::isAsciiText(Section);
        return read(needs, [&](ProfileDocument &D) { return D.hasSection(Section, How, Copy); });
    }

    // Raises Code for what the file lacks, or Unreadable when there is no file.
    [[noreturn]] void missing(ExitCode Code, const QString &Reason)
    {
        needFile();
        throw Failure{Code, FFile, Reason};
    }

    [[nodiscard]] DocumentOutline outline(const ini::OutlineScope &Scope)
    {
        return read(CallNeeds{}, [&](ProfileDocument &D) { return D.outline(Scope); });
    }

    [[nodiscard]] DocumentOutline duplicates()
    {
        return read(CallNeeds{}, [](ProfileDocument &D) { return D.duplicates(); });
    }

    // Sets the copy R names of Key, written so that it reads back as Value: in the
    // quote Quote, else in the one its present value stands in, else as the rule needs
    // (ini::storedValue).
    void set(const QString &Section, const QString &Key, const QString &Value, const Reach &R, QChar Quote = {})
    {
        const ini::Copy copy = copyOf(R);
        if (copy.section > 1)
            needSection(Section, ProfileDocument::Naming::ForKeys, copy.section);
        const std::optional<char> present = read(
            needsFor(Section, copy.section), [&](ProfileDocument &D) { return D.valueQuote(Section, Key, copy); });
        if (copy.key > 1 && !read(needsFor(Section, copy.section), [&](ProfileDocument &D) {
                return D.value(Section, Key, copy).has_value();
            }))
            missing(ExitCode::NoKey, noKey(Key, copy.key, Section));
        if (Quote.isNull() && present)
            Quote = QChar::fromLatin1(*present);
        const QString stored = ini::storedValue(Value, Quote);
        guarded(FFile, ExitCode::WriteFailed, [&] { FSession.writeString(Section, Key, stored, copy); });
        edited();
    }

    // Erases the copy R names of Section, or with --all every copy.
    void eraseSection(const QString &Section, const Reach &R)
    {
        const qsizetype copy = R.all ? 1 : copyOf(R).section;
        bool erased = false;
        while (hasSection(Section, ProfileDocument::Naming::AsGiven, copy)) {
            guarded(FFile, ExitCode::WriteFailed, [&] { FSession.eraseSection(Section, {copy, 1}); });
            edited();
            erased = true;
            if (!R.all)
                break;
        }
        if (!erased)
            absent(R, ExitCode::NoSection, noSection(Section, copy));
    }

    // Edit of the copy R names of Key; with --all (del) of every copy, in every copy of
    // the section unless one is named.
    void editKey(KeyLineEdit Edit, const QString &Section, const QString &Key, const Reach &R)
    {
        const ini::Copy copy = copyOf(R);
        const bool every = R.all && Edit == KeyLineEdit::Delete;
        bool done = false, sectionFound = false;
        for (qsizetype sectionCopy = copy.section;; ++sectionCopy) {
            KeyLineResult result;
            do {
                result = guarded(FFile, ExitCode::WriteFailed, [&] {
                    return FSession.editKeyLine(Edit, Section, Key, {sectionCopy, copy.key});
                });
                edited();
                done = done || result == KeyLineResult::Done || result == KeyLineResult::Unchanged;
                sectionFound = sectionFound || result != KeyLineResult::NoSection;
            } while (every && result == KeyLineResult::Done);
            if (!every || R.sectionOccurrence || result == KeyLineResult::NoSection)
                break;
        }
        if (done)
            return;
        if (!sectionFound)
            absent(R, ExitCode::NoSection, noSection(Section, copy.section));
        absent(R, ExitCode::NoKey,
               noKey(Key, copy.key, Section, Edit == KeyLineEdit::Uncomment ? u"commented key"_s : u"key"_s));
    }

    // What an edit found missing: no error with --missing-ok (but a missing file is).
    void absent(const Reach &R, ExitCode Code, const QString &Reason)
    {
        if (!R.missingOk)
            missing(Code, Reason);
        needFile();
    }

    // Whether the edits change the file's bytes (also once they are saved).
    [[nodiscard]] bool changed()
    {
        if (FSaved || FKnown)
            return FChanged;
        FChanged = FSession.isModified();
        // Several edits can undo one another (a comment, then an uncomment): the bytes
        // tell. One edit that modified the document always changes them.
        if (FChanged && FEdits > 1) {
            const auto preview = guarded(FFile, ExitCode::Unreadable, [&] { return FSession.preview(); });
            FChanged = preview.before != preview.after;
        }
        FKnown = true;
        return FChanged;
    }

    // Writes the edits (none with --dry-run) and with --diff prints how the file's
    // bytes change: from those read to those a save would write, or, after a save,
    // to those on disk.
    void commit(Output &Out)
    {
        if (FToOutput) {
            // Standard input's file goes to standard output whole, edited or not, or
            // with --diff as the diff of its edits.
            const auto preview = guarded(FFile, ExitCode::Unreadable, [&] { return FSession.preview(); });
            Out.raw(FOptions.diff ? unifiedDiff(FFile, preview.before, true, preview.after) : preview.after);
            return;
        }
        if (!changed())
            return;
        if (FOptions.dryRun) {
            if (FOptions.diff) {
                const auto preview = guarded(FFile, ExitCode::Unreadable, [&] { return FSession.preview(); });
                Out.raw(unifiedDiff(FFile, preview.before, existed(), preview.after));
            }
            return;
        }
        QByteArray before;
        bool existedBefore = false;
        if (FOptions.diff) {
            existedBefore = existed();
            before = guarded(FFile, ExitCode::Unreadable, [&] { return FSession.preview().before; });
        }
        guarded(FFile, ExitCode::WriteFailed, [&] { FSession.save(); });
        FSaved = true;
        if (FOptions.diff) {
            const QByteArray after = guarded(FFile, ExitCode::Unreadable, [&] { return FSession.preview().before; });
            Out.raw(unifiedDiff(FFile, before, existedBefore, after));
        }
    }

private:
    bool existed()
    {
        return guarded(FFile, ExitCode::Unreadable, [&] { return FSession.fileExists(); });
    }

    void edited()
    {
        ++FEdits;
        FKnown = false;
    }

    QString FFile;
    const Options &FOptions;
    ProfileSession FSession;
    bool FToOutput;
    qsizetype FEdits = 0;
    bool FSaved = false;
    bool FKnown = false; // FChanged holds for the edits made
    bool FChanged = false;
};

// A file's keys as the profile rules read them: each section and key once, the first
// copy's spelling and value, in file order.
struct KeyTable {
    struct Section {
        QString name;
        QList<std::pair<QString, QString>> keys; // name, value
        QHash<QString, qsizetype> index; // folded key name -> position in keys
    };
    QList<Section> sections;
    QHash<QString, qsizetype> index; // folded section name -> position in sections
};

KeyTable keyTable(IniFile &File)
{
    KeyTable table;
    // The keys above the first header first, as the section without a name.
    const QStringList names = QStringList{QString()}
        + File.read(CallNeeds{.decodesText = false}, [](ProfileDocument &D) { return D.sectionNames(); });
    if (names.size() == 1)
        File.needFile();
    for (const QString &name : names) {
        const QString folded = ini::foldName(name);
        if (table.index.contains(folded))
            continue;
        table.index.insert(folded, table.sections.size());
        KeyTable::Section section{name, {}, {}};
        const QStringList lines =
            File.read(CallNeeds{.section = &name}, [&](ProfileDocument &D) { return D.sectionValues(name); });
        for (const QString &line : lines) {
            auto [key, value] = splitEntry(line);
            const QString foldedKey = ini::foldName(key);
            if (section.index.contains(foldedKey))
                continue;
            section.index.insert(foldedKey, section.keys.size());
            section.keys.append({key, value});
        }
        table.sections.append(std::move(section));
    }
    return table;
}

// One run of the program.
class Runner {
public:
    Runner(const Request &Request, Streams &Io)
        : FRequest(Request)
        , FOptions(Request.options)
        , FIo(Io)
    {
    }

    ExitCode run();

private:
    const QString &arg(qsizetype I) const { return FRequest.arguments.at(I); }
    qsizetype argCount() const { return FRequest.arguments.size(); }
    bool json() const { return FOptions.format == Format::Json; }
    ExitCode written(bool Changed) const
    {
        return FOptions.unchangedCode && !Changed ? ExitCode::Unchanged : ExitCode::Ok;
    }
    // The file FILE names: "-" is standard input, kept in a temporary file.
    std::unique_ptr<IniFile> open(const QString &File, const Options &With);
    // One edit of a write verb or a batch line on File.
    void edit(IniFile &File, const Request &Edit);

    ExitCode get();
    ExitCode write();
    ExitCode list();
    ExitCode dups();
    ExitCode diff();
    ExitCode apply();
    ExitCode batch();

    const Request &FRequest;
    const Options &FOptions;
    Streams &FIo;
    std::unique_ptr<Output> FOut;
    std::unique_ptr<QTemporaryFile> FStandardInput;
};

ExitCode Runner::run()
{
    const VerbSpec &verb = *FRequest.verb;
    const bool single = verb.verb == Verb::Get && argCount() == 3 && !FOptions.reach.all;
    FOut = std::make_unique<Output>(FIo.out, FOptions.format, FOptions.nulTerminated,
                                    single         ? Output::Shape::Single
                                        : verb.edits ? Output::Shape::Edits
                                                     : Output::Shape::List);
    ExitCode code = ExitCode::Ok;
    switch (verb.verb) {
    case Verb::Get:
        code = get();
        break;
    case Verb::Set:
    case Verb::Del:
    case Verb::Comment:
    case Verb::Uncomment:
        code = write();
        break;
    case Verb::List:
        code = list();
        break;
    case Verb::Dups:
        code = dups();
        break;
    case Verb::Diff:
        code = diff();
        break;
    case Verb::Apply:
        code = apply();
        break;
    case Verb::Batch:
        code = batch();
        break;
    }
    FOut->finish();
    return code;
}

std::unique_ptr<IniFile> Runner::open(const QString &File, const Options &With)
{
    if (File != u"-")
        return std::make_unique<IniFile>(File, With);
    const QString shown = u"standard input"_s;
    if (!FStandardInput) {
        FStandardInput = std::make_unique<QTemporaryFile>();
        if (!FStandardInput->open() || FStandardInput->write(FIo.in.readAll()) < 0 || !FStandardInput->flush())
            throw Failure{ExitCode::Unreadable, shown, FStandardInput->errorString()};
    }
    return std::make_unique<IniFile>(shown, With, FStandardInput->fileName());
}

ExitCode Runner::get()
{
    const auto file = open(arg(0), FOptions);
    const QString &section = arg(1);
    const Reach &reach = FOptions.reach;
    const ini::Copy copy = copyOf(reach);
    if (argCount() == 3) {
        const QString &key = arg(2);
        if (reach.all) {
            // Every copy: of the key in every copy of the section, or in the one named.
            std::vector<ini::CopyValue> values =
                file->read(CallNeeds{}, [&](ProfileDocument &D) { return D.values(section, key); });
            std::erase_if(values, [&](const ini::CopyValue &V) {
                return reach.sectionOccurrence && V.sectionCopy != reach.sectionOccurrence;
            });
            if (values.empty()) {
                file->needSection(section, ProfileDocument::Naming::ForKeys, copy.section);
                file->missing(ExitCode::NoKey, noKey(key, 1, section));
            }
            for (const ini::CopyValue &v : values)
                FOut->value(Item{section, key, v.value, 0, 0, v.keyCopy, v.sectionCopy});
            return ExitCode::Ok;
        }
        // JSON places the key from a pass over the whole file: read it so from the
        // start, in one scan.
        const std::optional<QString> value = file->read(json() ? CallNeeds{} : needsFor(section, copy.section),
                                                        [&](ProfileDocument &D) { return D.value(section, key, copy); });
        if (!value) {
            file->needSection(section, ProfileDocument::Naming::ForKeys, copy.section);
            file->missing(ExitCode::NoKey, noKey(key, copy.key, section));
        }
        const ini::EntryPlace *place = nullptr;
        DocumentOutline outline;
        if (json()) {
            outline = file->outline({ini::OutlineScope::OneSection, section, copy.section, key});
            const auto it = std::find_if(outline.entries.cbegin(), outline.entries.cend(),
                                         [&](const ini::EntryPlace &E) { return E.occurrence == copy.key; });
            place = it == outline.entries.cend() ? nullptr : &*it;
        }
        FOut->value(placed(Item{section, key, *value}, place));
        return ExitCode::Ok;
    }
    file->needSection(section, ProfileDocument::Naming::AsGiven, copy.section);
    // Each line shows its own value, also a key's later copy.
    const QStringList lines = file->read(needsFor(section, copy.section), [&](ProfileDocument &D) {
        return D.sectionValues(section, copy.section, true);
    });
    DocumentOutline outline;
    if (json())
        outline = file->outline({ini::OutlineScope::OneSection, section, copy.section});
    const bool known = outline.entries.size() == size_t(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        auto [key, value] = splitEntry(lines[i]);
        FOut->entry(placed(Item{section, key, value}, known ? &outline.entries[size_t(i)] : nullptr));
    }
    return ExitCode::Ok;
}

void Runner::edit(IniFile &File, const Request &Edit)
{
    const QStringList &a = Edit.arguments;
    const Reach &reach = Edit.options.reach;
    switch (Edit.verb->verb) {
    case Verb::Set:
        File.set(a.at(1), a.at(2), a.at(3), reach);
        break;
    case Verb::Del:
        if (a.size() == 2)
            File.eraseSection(a.at(1), reach);
        else
            File.editKey(KeyLineEdit::Delete, a.at(1), a.at(2), reach);
        break;
    case Verb::Comment:
        File.editKey(KeyLineEdit::Comment, a.at(1), a.at(2), reach);
        break;
    case Verb::Uncomment:
        File.editKey(KeyLineEdit::Uncomment, a.at(1), a.at(2), reach);
        break;
    default:
        Q_UNREACHABLE();
    }
}

ExitCode Runner::write()
{
    const auto file = open(arg(0), FOptions);
    edit(*file, FRequest);
    file->commit(*FOut);
    return written(file->changed());
}

ExitCode Runner::list()
{
    const auto owned = open(arg(0), FOptions);
    IniFile &file = *owned;
    if (argCount() == 1) {
        DocumentOutline outline;
        if (json())
            outline = file.outline({ini::OutlineScope::NoEntries});
        const QStringList names =
            file.read(CallNeeds{.decodesText = false}, [](ProfileDocument &D) { return D.sectionNames(); });
        if (names.isEmpty())
            file.needFile();
        std::vector<const ini::HeaderPlace *> places;
        for (const ini::HeaderPlace &h : outline.headers) {
            if (!h.name.isEmpty())
                places.push_back(&h);
        }
        const bool known = places.size() == size_t(names.size());
        for (qsizetype i = 0; i < names.size(); ++i) {
            Item item{names[i]};
            if (known) {
                const ini::HeaderPlace &h = *places[size_t(i)];
                item.line = h.line;
                item.column = h.column;
                item.occurrence = h.occurrence;
            }
            FOut->name(item);
        }
        return ExitCode::Ok;
    }
    const QString &section = arg(1);
    const qsizetype copy = copyOf(FOptions.reach).section;
    file.needSection(section, ProfileDocument::Naming::AsGiven, copy);
    const QStringList keys =
        file.read(needsFor(section, copy), [&](ProfileDocument &D) { return D.keyNames(section, copy); });
    DocumentOutline outline;
    if (json())
        outline = file.outline({ini::OutlineScope::OneSection, section, copy});
    const bool known = outline.entries.size() == size_t(keys.size());
    for (qsizetype i = 0; i < keys.size(); ++i)
        FOut->name(placed(Item{section, keys[i]}, known ? &outline.entries[size_t(i)] : nullptr));
    return ExitCode::Ok;
}

ExitCode Runner::dups()
{
    const auto owned = open(arg(0), FOptions);
    IniFile &file = *owned;
    // The engine finds the repeated names; here they are put in file order.
    const DocumentOutline outline = file.duplicates();
    if (outline.headers.empty() && outline.entries.empty())
        file.needFile();
    size_t h = 0, e = 0;
    while (h < outline.headers.size() || e < outline.entries.size()) {
        const bool header = e == outline.entries.size()
            || (h < outline.headers.size() && outline.headers[h].line < outline.entries[e].line);
        if (header) {
            const ini::HeaderPlace &p = outline.headers[h++];
            FOut->duplicate(Item{p.name, {}, {}, p.line, p.column, p.occurrence});
        } else {
            const ini::EntryPlace &p = outline.entries[e++];
            FOut->duplicate(Item{p.section, p.key, p.value, p.line, p.column, p.occurrence, p.sectionCopy});
        }
    }
    return ExitCode::Ok;
}

ExitCode Runner::diff()
{
    const auto first = open(arg(0), FOptions), second = open(arg(1), FOptions);
    const KeyTable a = keyTable(*first), b = keyTable(*second);
    bool differ = false;
    auto report = [&](const QString &Kind, const QString &Section, const QString &Key, const QString &Value,
                      const QString *Old) {
        differ = true;
        FOut->difference(Kind, Item{Section, Key, Value}, Old);
    };
    for (const KeyTable::Section &sa : a.sections) {
        const auto at = b.index.constFind(ini::foldName(sa.name));
        const KeyTable::Section *sb = at == b.index.cend() ? nullptr : &b.sections[*at];
        for (const auto &[key, value] : sa.keys) {
            const auto kb = sb ? sb->index.constFind(ini::foldName(key)) : QHash<QString, qsizetype>::const_iterator();
            if (!sb || kb == sb->index.cend())
                report(u"removed"_s, sa.name, key, value, nullptr);
            else if (const QString &now = sb->keys[*kb].second; now != value)
                report(u"changed"_s, sa.name, key, now, &value);
        }
        if (!sb)
            continue;
        for (const auto &[key, value] : sb->keys) {
            if (!sa.index.contains(ini::foldName(key)))
                report(u"added"_s, sa.name, key, value, nullptr);
        }
    }
    for (const KeyTable::Section &sb : b.sections) {
        if (a.index.contains(ini::foldName(sb.name)))
            continue;
        for (const auto &[key, value] : sb.keys)
            report(u"added"_s, sb.name, key, value, nullptr);
    }
    return differ ? ExitCode::Unchanged : ExitCode::Ok;
}

ExitCode Runner::apply()
{
    const auto snippet = open(arg(0), FOptions);
    const KeyTable wanted = keyTable(*snippet);
    const auto file = open(arg(1), FOptions);
    for (const KeyTable::Section &section : wanted.sections) {
        for (const auto &[key, value] : section.keys) {
            // A value the snippet holds in quotes is written with them.
            const QString &name = section.name;
            const std::optional<char> quote =
                snippet->read(CallNeeds{.section = &name}, [&](ProfileDocument &D) { return D.valueQuote(name, key); });
            file->set(name, key, value, FOptions.reach, quote ? QChar::fromLatin1(*quote) : QChar());
        }
    }
    file->commit(*FOut);
    return written(file->changed());
}

ExitCode Runner::batch()
{
    const QString scriptName = argCount() == 1 && arg(0) != u"-" ? arg(0) : u"-"_s;
    const QString shownName = scriptName == u"-" ? u"standard input"_s : scriptName;
    QByteArray script;
    if (scriptName == u"-") {
        script = FIo.in.readAll();
    } else {
        QFile f(scriptName);
        if (!f.open(QIODevice::ReadOnly))
            throw Failure{ExitCode::Unreadable, shownName, f.errorString()};
        script = f.readAll();
    }
    auto split = splitScript(script);
    if (const auto *error = std::get_if<ScriptError>(&split))
        throw Failure{ExitCode::Usage, shownName,
                      error->number ? u"line %1: %2"_s.arg(error->number).arg(error->reason) : error->reason};

    // Every line is made on its file's session first; any failure leaves every file as it was.
    std::vector<std::unique_ptr<IniFile>> files;
    QHash<QString, IniFile *> byPath;
    for (const ScriptLine &line : std::get<QList<ScriptLine>>(split)) {
        auto usage = [&](const QString &Reason) {
            return Failure{ExitCode::Usage, shownName, u"line %1: %2"_s.arg(line.number).arg(Reason)};
        };
        const auto parsed = parseBatchLine(line.fields, FOptions);
        if (const auto *wrong = std::get_if<QString>(&parsed))
            throw usage(*wrong);
        const Request &request = std::get<Request>(parsed);
        const QString &name = request.arguments.first();
        if (name == u"-")
            throw usage(u"a batch line's FILE cannot be standard input"_s);
        const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(name));
        IniFile *&file = byPath[path];
        if (!file) {
            files.push_back(std::make_unique<IniFile>(name, FOptions));
            file = files.back().get();
        }
        try {
            edit(*file, request);
        } catch (Failure &failure) {
            failure.reason += u" (%1 line %2)"_s.arg(shownName).arg(line.number);
            throw;
        }
    }
    // A save that fails after others were made says which files hold their edits.
    bool changed = false;
    QStringList saved;
    for (const auto &file : files) {
        try {
            file->commit(*FOut);
        } catch (Failure &failure) {
            if (!saved.isEmpty())
                failure.reason += u"; saved before it: %1"_s.arg(saved.join(u", "_s));
            throw;
        }
        if (file->saved())
            saved << file->file();
        changed = file->changed() || changed;
    }
    return written(changed);
}

} // namespace

namespace {

// Text made one line: line breaks and other control characters written as escapes.
QString oneLine(const QString &Text)
{
    QString out;
    out.reserve(Text.size());
    for (const QChar c : Text) {
        if (c == u'\n')
            out += u"\\n"_s;
        else if (c == u'\r')
            out += u"\\r"_s;
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += u"\\x%1"_s.arg(uint(c.unicode()), 2, 16, QChar(u'0'));
        else
            out += c;
    }
    return out;
}

} // namespace

int run(const QStringList &Arguments, Streams &Io)
{
    // The reasons travel in the engine's exceptions: its log is not this program's
    // output (QT_LOGGING_RULES can still show it).
    QLoggingCategory::setFilterRules(u"kestrane.ini*=false"_s);
    const ParsedCommandLine parsed = parseCommandLine(Arguments);
    Failure failure{};
    if (const auto *info = std::get_if<Informational>(&parsed)) {
        Io.out.write(info->text.toUtf8());
        return 0;
    }
    if (const auto *refused = std::get_if<Failure>(&parsed)) {
        failure = *refused;
    } else {
        try {
            Runner runner(std::get<Request>(parsed), Io);
            return int(runner.run());
        } catch (const Failure &f) {
            failure = f;
        } catch (const std::bad_alloc &) {
            failure = Failure{ExitCode::TooLarge, {}, u"out of memory"_s};
        }
    }
    const QString line = failure.file.isEmpty() ? failure.reason : failure.file + u": "_s + failure.reason;
    Io.err.write((u"kestrane-ini: "_s + oneLine(line) + u'\n').toUtf8());
    return int(failure.code);
}

} // namespace kestrane::cli
