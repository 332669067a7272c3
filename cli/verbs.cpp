#include "cli/verbs.h"

#include "cli/batchscript.h"
#include "cli/bytediff.h"
#include "cli/output.h"
#include "platform/base/exceptions.h"
#include "platform/ini/namefold.h"
#include "platform/ini/profilerules.h"
#include "platform/ini/profilesession.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QMessageLogContext>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>

using namespace Qt::StringLiterals;
using kestrane::ini::CallNeeds;
using kestrane::ini::EditStatus;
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

Failure engineFailure(const QString &File, const Exception &E, ExitCode Code)
{
    QString reason = E.Message();
    if (GEngineReason.startsWith(reason))
        reason = GEngineReason;
    GEngineReason.clear();
    return Failure{Code, File, reason};
}

Failure tooLarge(const QString &File)
{
    return Failure{ExitCode::TooLarge, File, u"the file does not fit in memory"_s};
}

bool isAscii(QStringView Text)
{
    return std::all_of(Text.cbegin(), Text.cend(), [](QChar C) { return C.unicode() < 0x80; });
}

// Whether the document holds a section of that name, as its key reads and writes
// find it (Trimmed) or as its listing and erasing do.
bool hasSection(const ProfileDocument &Document, const QString &Section, bool Trimmed)
{
    const QString wanted = ini::foldName(Trimmed ? ini::trimmedName(Section) : QStringView(Section));
    const QStringList names = Document.sectionNames();
    return std::any_of(names.cbegin(), names.cend(), [&](const QString &N) { return ini::foldName(N) == wanted; });
}

// A key and value of a key=value line of sectionValues(): the key ends at the first "=".
std::pair<QString, QString> splitEntry(const QString &Line)
{
    const qsizetype eq = Line.indexOf(u'=');
    return {Line.left(eq), Line.mid(eq + 1)};
}

// The bytes of a file as they are, for --diff; nothing when there is no file.
QByteArray bytesOf(const QString &File, bool *Exists)
{
    QFile f(File);
    *Exists = f.open(QIODevice::ReadOnly);
    return *Exists ? f.readAll() : QByteArray();
}

// Reads of one file; failures become Failure with the file's name.
class Reader {
public:
    explicit Reader(const QString &File)
        : FFile(File)
        , FSession(File)
    {
    }

    template <class Call>
    decltype(auto) run(const CallNeeds &Needs, Call &&C)
    {
        try {
            return FSession.run(Needs, std::forward<Call>(C));
        } catch (const std::bad_alloc &) {
            throw tooLarge(FFile);
        } catch (const EIniFileException &E) {
            throw engineFailure(FFile, E, ExitCode::Unreadable);
        }
    }

    // Raises NoSection when the file lacks Section.
    void needSection(const QString &Section, bool Trimmed)
    {
        const CallNeeds needs{.decodesText = !isAscii(Section), .section = &Section};
        if (!run(needs, [&](ProfileDocument &D) { return hasSection(D, Section, Trimmed); }))
            throw Failure{ExitCode::NoSection, FFile, u"no section \"%1\""_s.arg(Section)};
    }

    [[nodiscard]] const QString &file() const noexcept { return FFile; }

private:
    QString FFile;
    ProfileSession FSession;
};

// The edits of one file, made in one session and written by one save.
class FileEdit {
public:
    FileEdit(const QString &File, const Options &Options)
        : FFile(File)
        , FOptions(Options)
        , FSession(File)
    {
    }

    void set(const QString &Section, const QString &Key, const QString &Value)
    {
        const CallNeeds needs{.writes = true,
                              .decodesText = !isAscii(Section) || !isAscii(Key) || !isAscii(Value),
                              .section = &Section};
        edit(needs, [&](ProfileDocument &D) {
            char32_t bad = 0;
            const EditStatus status = D.writeString(Section, Key, Value, &bad);
            FRefusal = status == EditStatus::Unencodable ? ExitCode::Unencodable : ExitCode::Usage;
            FSession.wrote(status, bad, Section, Key, Value);
        });
    }

    void eraseSection(const QString &Section)
    {
        const CallNeeds needs{.writes = true, .decodesText = !isAscii(Section), .section = &Section};
        edit(needs, [&](ProfileDocument &D) {
            if (!hasSection(D, Section, false))
                throw Failure{ExitCode::NoSection, FFile, u"no section \"%1\""_s.arg(Section)};
            D.eraseSection(Section);
            FSession.erased(Section);
        });
    }

    [[nodiscard]] bool changed() const noexcept { return FModified; }
    [[nodiscard]] const QString &file() const noexcept { return FFile; }

    // Writes the edits (none with --dry-run) and prints what changed with --diff.
    void commit(Output &Out)
    {
        if (!FModified || FOptions.dryRun)
            return;
        bool existed = false;
        const QByteArray before = FOptions.diff ? bytesOf(FFile, &existed) : QByteArray();
        try {
            FSession.save();
        } catch (const std::bad_alloc &) {
            throw tooLarge(FFile);
        } catch (const EIniFileException &E) {
            throw engineFailure(FFile, E, ExitCode::WriteFailed);
        }
        if (FOptions.diff) {
            bool exists = false;
            Out.raw(unifiedDiff(FFile, before, existed, bytesOf(FFile, &exists)));
        }
    }

private:
    // Edit(document) as a write call: the file is read first on its own, so that a file
    // that cannot be read fails as such, and a write it cannot take as a write.
    template <class Edit>
    void edit(const CallNeeds &Needs, Edit &&E)
    {
        CallNeeds read = Needs;
        read.writes = false;
        try {
            FSession.run(read, [](ProfileDocument &) {});
        } catch (const std::bad_alloc &) {
            throw tooLarge(FFile);
        } catch (const EIniFileException &Ex) {
            throw engineFailure(FFile, Ex, ExitCode::Unreadable);
        }
        FRefusal = ExitCode::WriteFailed; // the file or its folder cannot be written
        try {
            FSession.run(Needs, [&](ProfileDocument &D) {
                E(D);
                FModified = D.isModified();
            });
        } catch (const std::bad_alloc &) {
            throw tooLarge(FFile);
        } catch (const EIniFileException &Ex) {
            throw engineFailure(FFile, Ex, FRefusal);
        }
    }

    QString FFile;
    const Options &FOptions;
    ProfileSession FSession;
    ExitCode FRefusal = ExitCode::WriteFailed;
    bool FModified = false;
};

// A file's keys as the profile rules read them: each section and key once, the first
// copy's spelling and value, in file order.
struct KeyTable {
    struct Section {
        QString name;
        QList<std::pair<QString, QString>> keys; // name, value
        QHash<QString, qsizetype> index;         // folded key name -> position in keys
    };
    QList<Section> sections;
    QHash<QString, qsizetype> index; // folded section name -> position in sections
};

KeyTable keyTable(Reader &R)
{
    KeyTable table;
    const QStringList names =
        R.run(CallNeeds{.decodesText = false}, [](ProfileDocument &D) { return D.sectionNames(); });
    for (const QString &name : names) {
        const QString folded = ini::foldName(name);
        if (table.index.contains(folded))
            continue;
        table.index.insert(folded, table.sections.size());
        KeyTable::Section section{name, {}, {}};
        const QStringList lines =
            R.run(CallNeeds{.section = &name}, [&](ProfileDocument &D) { return D.sectionValues(name); });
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
    };
    static const VerbInfo Verbs[];

    const QString &arg(qsizetype I) const { return FRequest.arguments.at(I); }
    qsizetype argCount() const { return FRequest.arguments.size(); }
    ExitCode written(bool Changed) const
    {
        return FOptions.unchangedCode && !Changed ? ExitCode::Unchanged : ExitCode::Ok;
    }
    Output::Shape shape() const { return FRequest.verb == u"get" && argCount() == 3 ? Output::Shape::Single : Output::Shape::List; }

    ExitCode get();
    ExitCode set();
    ExitCode del();
    ExitCode list();
    ExitCode dups();
    ExitCode comment();
    ExitCode uncomment();
    ExitCode diff();
    ExitCode apply();
    ExitCode batch();

    const Request &FRequest;
    const Options &FOptions;
    Streams &FIo;
    std::unique_ptr<Output> FOut;
};

const Runner::VerbInfo Runner::Verbs[] = {
    {u"get", 2, 3, &Runner::get, u"get FILE SECTION [KEY]"},
    {u"set", 4, 4, &Runner::set, u"set FILE SECTION KEY VALUE"},
    {u"del", 2, 3, &Runner::del, u"del FILE SECTION [KEY]"},
    {u"list", 1, 2, &Runner::list, u"list FILE [SECTION]"},
    {u"dups", 1, 1, &Runner::dups, u"dups FILE"},
    {u"comment", 3, 3, &Runner::comment, u"comment FILE SECTION KEY"},
    {u"uncomment", 3, 3, &Runner::uncomment, u"uncomment FILE SECTION KEY"},
    {u"diff", 2, 2, &Runner::diff, u"diff FILE1 FILE2"},
    {u"apply", 2, 2, &Runner::apply, u"apply SNIPPET FILE"},
    {u"batch", 0, 1, &Runner::batch, u"batch [SCRIPT]"},
};

ExitCode Runner::run()
{
    const auto it = std::find_if(std::begin(Verbs), std::end(Verbs),
                                 [&](const VerbInfo &V) { return V.name == FRequest.verb; });
    if (it == std::end(Verbs))
        throw Failure{ExitCode::Usage, {}, u"unknown verb \"%1\" (see --help)"_s.arg(FRequest.verb)};
    if (argCount() < it->minArgs || argCount() > it->maxArgs)
        throw Failure{ExitCode::Usage, {}, u"usage: kestrane-ini [OPTIONS] %1"_s.arg(it->usage)};
    FOut = std::make_unique<Output>(FIo.out, FOptions.format, FOptions.nulTerminated, shape());
    const ExitCode code = (this->*(it->verb))();
    FOut->finish();
    return code;
}

ExitCode Runner::get()
{
    Reader reader(arg(0));
    const QString &section = arg(1);
    if (argCount() == 3) {
        const QString &key = arg(2);
        const CallNeeds needs{.section = &section};
        const std::optional<QString> value = reader.run(needs, [&](ProfileDocument &D) { return D.value(section, key); });
        if (!value) {
            reader.needSection(section, true);
            throw Failure{ExitCode::NoKey, reader.file(), u"no key \"%1\" in section \"%2\""_s.arg(key, section)};
        }
        FOut->value(Item{section, key, *value});
        return ExitCode::Ok;
    }
    reader.needSection(section, true);
    const QStringList lines =
        reader.run(CallNeeds{.section = &section}, [&](ProfileDocument &D) { return D.sectionValues(section); });
    for (const QString &line : lines) {
        auto [key, value] = splitEntry(line);
        FOut->entry(Item{section, key, value});
    }
    return ExitCode::Ok;
}

ExitCode Runner::set()
{
    FileEdit edit(arg(0), FOptions);
    edit.set(arg(1), arg(2), arg(3));
    edit.commit(*FOut);
    return written(edit.changed());
}

ExitCode Runner::del()
{
    FileEdit edit(arg(0), FOptions);
    if (argCount() == 3)
        throw Failure{ExitCode::Usage, {}, u"deleting a key is not available yet"_s};
    edit.eraseSection(arg(1));
    edit.commit(*FOut);
    return written(edit.changed());
}

ExitCode Runner::list()
{
    Reader reader(arg(0));
    if (argCount() == 1) {
        const QStringList names =
            reader.run(CallNeeds{.decodesText = false}, [](ProfileDocument &D) { return D.sectionNames(); });
        for (const QString &name : names)
            FOut->name(Item{.section = name});
        return ExitCode::Ok;
    }
    const QString &section = arg(1);
    reader.needSection(section, true);
    const QStringList keys =
        reader.run(CallNeeds{.section = &section}, [&](ProfileDocument &D) { return D.keyNames(section); });
    for (const QString &key : keys)
        FOut->name(Item{.section = section, .key = key});
    return ExitCode::Ok;
}

ExitCode Runner::dups()
{
    throw Failure{ExitCode::Usage, {}, u"dups is not available yet"_s};
}

ExitCode Runner::comment()
{
    throw Failure{ExitCode::Usage, {}, u"comment is not available yet"_s};
}

ExitCode Runner::uncomment()
{
    throw Failure{ExitCode::Usage, {}, u"uncomment is not available yet"_s};
}

ExitCode Runner::diff()
{
    Reader first(arg(0)), second(arg(1));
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
    Reader snippet(arg(0));
    const KeyTable wanted = keyTable(snippet);
    FileEdit edit(arg(1), FOptions);
    for (const KeyTable::Section &section : wanted.sections) {
        for (const auto &[key, value] : section.keys) {
            // A value the snippet holds in quotes is written with them, so that it reads
            // back the same.
            const QString &name = section.name;
            const std::optional<char> quote = snippet.run(
                CallNeeds{.section = &name}, [&](ProfileDocument &D) { return D.valueQuote(name, key); });
            edit.set(name, key, quote ? QChar::fromLatin1(*quote) + value + QChar::fromLatin1(*quote) : value);
        }
    }
    edit.commit(*FOut);
    return written(edit.changed());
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
    std::vector<std::unique_ptr<FileEdit>> edits;
    QHash<QString, FileEdit *> byPath;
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
        FileEdit *&edit = byPath[path];
        if (!edit) {
            edits.push_back(std::make_unique<FileEdit>(f.at(1), FOptions));
            edit = edits.back().get();
        }
        try {
            if (verb == u"set")
                edit->set(f.at(2), f.at(3), f.at(4));
            else if (verb == u"del" && f.size() == 3)
                edit->eraseSection(f.at(2));
            else
                throw usage(u"%1 is not available yet"_s.arg(verb));
        } catch (Failure &failure) {
            failure.reason += u" (%1 line %2)"_s.arg(shownName).arg(line.number);
            throw;
        }
    }
    bool changed = false;
    for (const auto &edit : edits) {
        edit->commit(*FOut);
        changed = changed || edit->changed();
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
