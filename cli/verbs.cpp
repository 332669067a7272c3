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
#include <QMessageLogContext>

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

// The engine's exceptions keep fixed texts and log the reason (the failed call and
// what it was for) beside them: the last one logged completes the message.
QString GEngineReason;
QtMessageHandler GPreviousHandler = nullptr;

void keepEngineReason(QtMsgType Type, const QMessageLogContext &Context, const QString &Message)
{
    if (Context.category && qstrcmp(Context.category, "kestrane.ini") == 0) {
        if (Type == QtWarningMsg || Type == QtCriticalMsg)
            GEngineReason = Message;
        return; // the one line a failure prints says it
    }
    if (GPreviousHandler)
        GPreviousHandler(Type, Context, Message);
}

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

// Otherwise: the code of a failure without a kind, by what was being done.
Failure engineFailure(const QString &File, const EIniFileException &E, ExitCode Otherwise)
{
    const auto *kinded = dynamic_cast<const ini::EProfileFailure *>(&E);
    QString reason = E.Message();
    if (GEngineReason.startsWith(reason))
        reason = GEngineReason;
    GEngineReason.clear();
    return Failure{kinded ? codeOf(kinded->kind(), Otherwise) : Otherwise, File, reason};
}

// Whether two names name the same section or key, as the engine's reads match them.
bool sameName(QStringView A, QStringView B)
{
    return ini::foldName(ini::trimmedName(A)) == ini::foldName(ini::trimmedName(B));
}

// A key and value of a key=value line of sectionValues(): the key ends at the first "=".
std::pair<QString, QString> splitEntry(const QString &Line)
{
    const qsizetype eq = Line.indexOf(u'=');
    return {Line.left(eq), Line.mid(eq + 1)};
}

// The entries of the first section named Section, as the outline places them; none
// when there is no such section.
std::vector<const ini::EntryPlace *> firstSection(const DocumentOutline &Outline, QStringView Section)
{
    std::vector<const ini::EntryPlace *> entries;
    const auto &headers = Outline.headers;
    const auto header = std::find_if(headers.cbegin(), headers.cend(), [&](const ini::HeaderPlace &H) {
        return !H.name.isEmpty() && sameName(H.name, Section);
    });
    if (header == headers.cend())
        return entries;
    const qsizetype from = header->line;
    const qsizetype to = header + 1 == headers.cend() ? std::numeric_limits<qsizetype>::max() : (header + 1)->line;
    for (const ini::EntryPlace &e : Outline.entries) {
        if (e.line > from && e.line < to)
            entries.push_back(&e);
    }
    return entries;
}

Item placed(Item I, const ini::EntryPlace *Place)
{
    if (Place) {
        I.line = Place->line;
        I.column = Place->column;
        I.occurrence = Place->occurrence;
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
    IniFile(const QString &File, const Options &Options)
        : FFile(File)
        , FOptions(Options)
        , FSession(File)
    {
        // A folder, FIFO or device is refused at once, never read (nor waited on).
        FSession.setRefusesOtherFiles(true);
        if (Options.lockTimeout)
            FSession.setLockTimeout(std::chrono::milliseconds(qint64(*Options.lockTimeout * 1000)));
    }

    [[nodiscard]] const QString &file() const noexcept { return FFile; }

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
    void needSection(const QString &Section, ProfileDocument::Naming How = ProfileDocument::Naming::ForKeys)
    {
        const CallNeeds needs{.decodesText = !ini::isAsciiText(Section), .section = &Section};
        if (!read(needs, [&](ProfileDocument &D) { return D.hasSection(Section, How); }))
            missing(ExitCode::NoSection, u"no section \"%1\""_s.arg(Section));
    }

    // Raises Code for what the file lacks, or Unreadable when there is no file.
    [[noreturn]] void missing(ExitCode Code, const QString &Reason)
    {
        needFile();
        throw Failure{Code, FFile, Reason};
    }

    [[nodiscard]] DocumentOutline outline()
    {
        return read(CallNeeds{}, [](ProfileDocument &D) { return D.outline(); });
    }

    void set(const QString &Section, const QString &Key, const QString &Value)
    {
        guarded(FFile, ExitCode::WriteFailed, [&] { FSession.writeString(Section, Key, Value); });
        edited();
    }

    void eraseSection(const QString &Section)
    {
        needSection(Section, ProfileDocument::Naming::AsGiven);
        guarded(FFile, ExitCode::WriteFailed, [&] { FSession.eraseSection(Section); });
        edited();
    }

    void editKey(KeyLineEdit Edit, const QString &Section, const QString &Key)
    {
        const KeyLineResult result =
            guarded(FFile, ExitCode::WriteFailed, [&] { return FSession.editKeyLine(Edit, Section, Key); });
        edited();
        switch (result) {
        case KeyLineResult::Done:
        case KeyLineResult::Unchanged:
            return;
        case KeyLineResult::NoSection:
            missing(ExitCode::NoSection, u"no section \"%1\""_s.arg(Section));
        case KeyLineResult::NoKey:
            missing(ExitCode::NoKey,
                    (Edit == KeyLineEdit::Uncomment ? u"no commented key \"%1\" in section \"%2\""_s
                                                    : u"no key \"%1\" in section \"%2\""_s)
                        .arg(Key, Section));
        }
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
    const QStringList names =
        File.read(CallNeeds{.decodesText = false}, [](ProfileDocument &D) { return D.sectionNames(); });
    if (names.isEmpty())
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
    using Verb = ExitCode (Runner::*)();
    struct VerbInfo {
        QStringView name;
        qsizetype minArgs, maxArgs;
        Verb verb;
        QStringView usage;
        bool edits = false; // writes files and prints no records
    };
    static const VerbInfo kVerbs[];

    const QString &arg(qsizetype I) const { return FRequest.arguments.at(I); }
    qsizetype argCount() const { return FRequest.arguments.size(); }
    bool json() const { return FOptions.format == Format::Json; }
    ExitCode written(bool Changed) const
    {
        return FOptions.unchangedCode && !Changed ? ExitCode::Unchanged : ExitCode::Ok;
    }
    // One edit of a write verb or a batch line on File.
    void edit(IniFile &File, const QString &Name, const QStringList &Args);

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
};

const Runner::VerbInfo Runner::kVerbs[] = {
    {u"get", 2, 3, &Runner::get, u"get FILE SECTION [KEY]"},
    {u"set", 4, 4, &Runner::write, u"set FILE SECTION KEY VALUE", true},
    {u"del", 2, 3, &Runner::write, u"del FILE SECTION [KEY]", true},
    {u"list", 1, 2, &Runner::list, u"list FILE [SECTION]"},
    {u"dups", 1, 1, &Runner::dups, u"dups FILE"},
    {u"comment", 3, 3, &Runner::write, u"comment FILE SECTION KEY", true},
    {u"uncomment", 3, 3, &Runner::write, u"uncomment FILE SECTION KEY", true},
    {u"diff", 2, 2, &Runner::diff, u"diff FILE1 FILE2"},
    {u"apply", 2, 2, &Runner::apply, u"apply SNIPPET FILE", true},
    {u"batch", 0, 1, &Runner::batch, u"batch [SCRIPT]", true},
};

ExitCode Runner::run()
{
    const auto it =
        std::find_if(std::begin(kVerbs), std::end(kVerbs), [&](const VerbInfo &V) { return V.name == FRequest.verb; });
    if (it == std::end(kVerbs))
        throw Failure{ExitCode::Usage, {}, u"unknown verb \"%1\" (see --help)"_s.arg(FRequest.verb)};
    if (argCount() < it->minArgs || argCount() > it->maxArgs)
        throw Failure{ExitCode::Usage, {}, u"usage: kestrane-ini [OPTIONS] %1"_s.arg(it->usage)};
    const bool single = FRequest.verb == u"get" && argCount() == 3;
    FOut = std::make_unique<Output>(FIo.out, FOptions.format, FOptions.nulTerminated,
                                    single          ? Output::Shape::Single
                                        : it->edits ? Output::Shape::Edits
                                                    : Output::Shape::List);
    const ExitCode code = (this->*(it->verb))();
    FOut->finish();
    return code;
}

ExitCode Runner::get()
{
    IniFile file(arg(0), FOptions);
    const QString &section = arg(1);
    if (argCount() == 3) {
        const QString &key = arg(2);
        const CallNeeds needs{.section = &section};
        const std::optional<QString> value =
            file.read(needs, [&](ProfileDocument &D) { return D.value(section, key); });
        if (!value) {
            file.needSection(section);
            file.missing(ExitCode::NoKey, u"no key \"%1\" in section \"%2\""_s.arg(key, section));
        }
        const ini::EntryPlace *place = nullptr;
        DocumentOutline outline;
        if (json()) {
            outline = file.outline();
            const auto entries = firstSection(outline, section);
            const auto it = std::find_if(entries.cbegin(), entries.cend(),
                                         [&](const ini::EntryPlace *E) { return sameName(E->key, key); });
            place = it == entries.cend() ? nullptr : *it;
        }
        FOut->value(placed(Item{section, key, *value}, place));
        return ExitCode::Ok;
    }
    file.needSection(section, ProfileDocument::Naming::AsGiven);
    const QStringList lines =
        file.read(CallNeeds{.section = &section}, [&](ProfileDocument &D) { return D.sectionValues(section); });
    DocumentOutline outline;
    std::vector<const ini::EntryPlace *> places;
    if (json()) {
        outline = file.outline();
        places = firstSection(outline, section);
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        auto [key, value] = splitEntry(lines[i]);
        const bool known = places.size() == size_t(lines.size());
        FOut->entry(placed(Item{section, key, value}, known ? places[size_t(i)] : nullptr));
    }
    return ExitCode::Ok;
}

void Runner::edit(IniFile &File, const QString &Name, const QStringList &Args)
{
    if (Name == u"set")
        File.set(Args.at(0), Args.at(1), Args.at(2));
    else if (Name == u"del" && Args.size() == 1)
        File.eraseSection(Args.at(0));
    else if (Name == u"del")
        File.editKey(KeyLineEdit::Delete, Args.at(0), Args.at(1));
    else if (Name == u"comment")
        File.editKey(KeyLineEdit::Comment, Args.at(0), Args.at(1));
    else
        File.editKey(KeyLineEdit::Uncomment, Args.at(0), Args.at(1));
}

ExitCode Runner::write()
{
    IniFile file(arg(0), FOptions);
    edit(file, FRequest.verb, FRequest.arguments.mid(1));
    file.commit(*FOut);
    return written(file.changed());
}

ExitCode Runner::list()
{
    IniFile file(arg(0), FOptions);
    DocumentOutline outline;
    if (json())
        outline = file.outline();
    if (argCount() == 1) {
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
    file.needSection(section, ProfileDocument::Naming::AsGiven);
    const QStringList keys =
        file.read(CallNeeds{.section = &section}, [&](ProfileDocument &D) { return D.keyNames(section); });
    const std::vector<const ini::EntryPlace *> places =
        json() ? firstSection(outline, section) : std::vector<const ini::EntryPlace *>();
    const bool known = places.size() == size_t(keys.size());
    for (qsizetype i = 0; i < keys.size(); ++i)
        FOut->name(placed(Item{section, keys[i]}, known ? places[size_t(i)] : nullptr));
    return ExitCode::Ok;
}

ExitCode Runner::dups()
{
    IniFile file(arg(0), FOptions);
    const DocumentOutline outline = file.outline();
    if (outline.headers.empty() && outline.entries.empty())
        file.needFile();
    // How often each name stands: headers among all headers, keys within their
    // section's own block (the outline counts occurrences the same way).
    QHash<QString, qsizetype> headerCount;
    for (const ini::HeaderPlace &h : outline.headers) {
        if (!h.name.isEmpty())
            ++headerCount[ini::foldName(h.name)];
    }
    // Entry e belongs to the block of the last header above it (block 0: before any).
    std::vector<qsizetype> blockOf(outline.entries.size());
    QHash<std::pair<qsizetype, QString>, qsizetype> keyCount;
    {
        size_t h = 0;
        for (size_t e = 0; e < outline.entries.size(); ++e) {
            while (h < outline.headers.size() && outline.headers[h].line < outline.entries[e].line)
                ++h;
            blockOf[e] = qsizetype(h);
            ++keyCount[{blockOf[e], ini::foldName(outline.entries[e].key)}];
        }
    }
    // In file order: headers and entries by line.
    size_t h = 0, e = 0;
    while (h < outline.headers.size() || e < outline.entries.size()) {
        const bool header = e == outline.entries.size()
            || (h < outline.headers.size() && outline.headers[h].line < outline.entries[e].line);
        if (header) {
            const ini::HeaderPlace &p = outline.headers[h++];
            if (!p.name.isEmpty() && headerCount.value(ini::foldName(p.name)) >= 2)
                FOut->duplicate(Item{p.name, {}, {}, p.line, p.column, p.occurrence});
        } else {
            const ini::EntryPlace &p = outline.entries[e];
            if (keyCount.value({blockOf[e], ini::foldName(p.key)}) >= 2)
                FOut->duplicate(Item{p.section, p.key, p.value, p.line, p.column, p.occurrence});
            ++e;
        }
    }
    return ExitCode::Ok;
}

ExitCode Runner::diff()
{
    IniFile first(arg(0), FOptions), second(arg(1), FOptions);
    const KeyTable a = keyTable(first), b = keyTable(second);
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
    IniFile snippet(arg(0), FOptions);
    const KeyTable wanted = keyTable(snippet);
    IniFile file(arg(1), FOptions);
    for (const KeyTable::Section &section : wanted.sections) {
        for (const auto &[key, value] : section.keys) {
            // A value the snippet holds in quotes is written with them, so that it reads
            // back the same.
            const QString &name = section.name;
            const std::optional<char> quote =
                snippet.read(CallNeeds{.section = &name}, [&](ProfileDocument &D) { return D.valueQuote(name, key); });
            file.set(name, key, quote ? QChar::fromLatin1(*quote) + value + QChar::fromLatin1(*quote) : value);
        }
    }
    file.commit(*FOut);
    return written(file.changed());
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
        const QStringList &f = line.fields;
        auto usage = [&](const QString &Reason) {
            return Failure{ExitCode::Usage, shownName, u"line %1: %2"_s.arg(line.number).arg(Reason)};
        };
        const QString &verb = f.first();
        const bool known = (verb == u"set" && f.size() == 5) || (verb == u"del" && (f.size() == 3 || f.size() == 4))
            || ((verb == u"comment" || verb == u"uncomment") && f.size() == 4);
        if (!known) {
            if (verb != u"set" && verb != u"del" && verb != u"comment" && verb != u"uncomment")
                throw usage(u"unknown verb \"%1\" (set, del, comment or uncomment)"_s.arg(verb));
            throw usage(u"wrong number of fields for %1"_s.arg(verb));
        }
        const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(f.at(1)));
        IniFile *&file = byPath[path];
        if (!file) {
            files.push_back(std::make_unique<IniFile>(f.at(1), FOptions));
            file = files.back().get();
        }
        try {
            edit(*file, verb, f.mid(2));
        } catch (Failure &failure) {
            failure.reason += u" (%1 line %2)"_s.arg(shownName).arg(line.number);
            throw;
        }
    }
    bool changed = false;
    for (const auto &file : files) {
        file->commit(*FOut);
        changed = file->changed() || changed;
    }
    return written(changed);
}

} // namespace

int run(const QStringList &Arguments, Streams &Io)
{
    GPreviousHandler = qInstallMessageHandler(keepEngineReason);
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
    const QString line = failure.file.isEmpty() ? u"kestrane-ini: %1\n"_s.arg(failure.reason)
                                                : u"kestrane-ini: %1: %2\n"_s.arg(failure.file, failure.reason);
    Io.err.write(line.toUtf8());
    return int(failure.code);
}

} // namespace kestrane::cli
