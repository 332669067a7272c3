/*
 * Runs one parsed command. Runner picks the output shape and sends the verb to a method that opens
 * each FILE as an EditedFile, reads or edits it through the engine, and prints through one shared
 * Output, which is finished after the verb returns. Write verbs, apply and batch commit their
 * edits and turn whether anything changed into the exit code. run() parses the arguments, refuses
 * text arguments that are not UTF-8, and catches any Failure or allocation failure, printing it as
 * one escaped line on standard error and returning its exit code.
 */
#include "cli/verbs.h"

#include "cli/batchscript.h"
#include "cli/editedfile.h"
#include "cli/output.h"

#include "ini/file/filename.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QLoggingCategory>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>

using namespace Qt::StringLiterals;
using kestrane::ini::CallNeeds;
using kestrane::ini::DocumentOutline;
using kestrane::ini::KeyLineEdit;
using kestrane::ini::KeyLineResult;
using kestrane::ini::ProfileDocument;

namespace kestrane::cli {

namespace {

// A null Place leaves the position fields at 0, which the JSON output treats as unknown.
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
    std::unique_ptr<EditedFile> open(const QString &File, const Options &With);
    // One edit of a write verb or a batch line on File.
    void edit(EditedFile &File, const Request &Edit);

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
    // Single applies only to get FILE SECTION KEY without --all. Write verbs use Edits, so JSON
    // prints no document for them, and every other verb prints a list.
    const bool single = verb.verb == Verb::Get && argCount() == 3 && !FOptions.reach.all;
    FOut = std::make_unique<Output>(FIo.out, FOptions.format, FOptions.nulTerminated,
                                    single           ? Output::Shape::Single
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
    // Reached only when the verb returns. On a throw, the Runner and its Output are destroyed
    // instead, which flushes buffered plain records but writes no JSON document.
    FOut->finish();
    return code;
}

std::unique_ptr<EditedFile> Runner::open(const QString &File, const Options &With)
{
    if (File != u"-")
        return std::make_unique<EditedFile>(File, With);
    const QString shown = u"standard input"_s;
    // Standard input is read once into a temporary file that lasts the whole run, so every "-" in
    // one run reads the same bytes. The EditedFile shows "standard input" but works on the
    // temporary path.
    if (!FStandardInput) {
        FStandardInput = std::make_unique<QTemporaryFile>();
        if (!FStandardInput->open() || FStandardInput->write(FIo.in.readAll()) < 0 || !FStandardInput->flush())
            throw Failure{ExitCode::Unreadable, shown, FStandardInput->errorString()};
    }
    return std::make_unique<EditedFile>(shown, With, FStandardInput->fileName());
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
            // values gives every copy. When a section copy was asked for, here a nonzero
            // sectionOccurrence such as 2, only values from that copy of the section are kept.
            std::erase_if(values, [&](const ini::CopyValue &V) {
                return reach.sectionOccurrence && V.sectionCopy != reach.sectionOccurrence;
            });
            // When nothing is found, the section is checked before the key is reported missing
            // with NoKey.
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
        const std::optional<QString> value =
            file->read(json() ? CallNeeds{} : needsFor(section, copy.section),
                       [&](ProfileDocument &D) { return D.value(section, key, copy); });
        if (!value) {
            file->needSection(section, ProfileDocument::Naming::ForKeys, copy.section);
            file->missing(ExitCode::NoKey, noKey(key, copy.key, section));
        }
        const ini::EntryPlace *place = nullptr;
        DocumentOutline outline;
        if (json()) {
            // The outline lists the key's copies in that one section. The copy whose occurrence
            // equals the one asked for supplies line and column; if none matches, the value is
            // printed without a place.
            outline = file->outline({ini::OutlineScope::OneSection, section, copy.section, key});
            const auto it = std::find_if(outline.entries.cbegin(), outline.entries.cend(),
                                         [&](const ini::EntryPlace &E) { return E.occurrence == copy.key; });
            place = it == outline.entries.cend() ? nullptr : &*it;
        }
        FOut->value(placed(Item{section, key, *value}, place));
        return ExitCode::Ok;
    }
    // Without KEY the section must exist under the name as given, and each of its lines is printed
    // as an entry.
    file->needSection(section, ProfileDocument::Naming::AsGiven, copy.section);
    // Each line shows its own value, also a key's later copy.
    const QStringList lines = file->read(needsFor(section, copy.section), [&](ProfileDocument &D) {
        return D.sectionValues(section, copy.section, true);
    });
    DocumentOutline outline;
    if (json())
        outline = file->outline({ini::OutlineScope::OneSection, section, copy.section});
    // Outline places are paired with lines by index, so they are used only when both lists have
    // the same length; otherwise entries are printed without places.
    const bool known = outline.entries.size() == size_t(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        auto [key, value] = ini::entryOf(lines[i]);
        FOut->entry(placed(Item{section, key, value}, known ? &outline.entries[size_t(i)] : nullptr));
    }
    return ExitCode::Ok;
}

void Runner::edit(EditedFile &File, const Request &Edit)
{
    // arguments[0] is the file, followed by the section, the key and, for set, the value.
    const QStringList &a = Edit.arguments;
    const Reach &reach = Edit.options.reach;
    switch (Edit.verb->verb) {
    case Verb::Set:
        File.set(a.at(1), a.at(2), a.at(3), reach);
        break;
    case Verb::Del:
        // del with only FILE and SECTION removes the whole section.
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
    // commit receives the Output. The result is Unchanged only when --unchanged-code is given and
    // nothing changed.
    file->commit(*FOut);
    return written(file->changed());
}

ExitCode Runner::list()
{
    const auto owned = open(arg(0), FOptions);
    EditedFile &file = *owned;
    if (argCount() == 1) {
        DocumentOutline outline;
        if (json())
            outline = file.outline({ini::OutlineScope::NoEntries});
        const QStringList names =
            file.read(CallNeeds{.decodesText = false}, [](ProfileDocument &D) { return D.sectionNames(); });
        // needFile is called only when the section list comes back empty.
        if (names.isEmpty())
            file.needFile();
        std::vector<const ini::HeaderPlace *> places;
        for (const ini::HeaderPlace &h : outline.headers) {
            // Headers with an empty name are skipped so that the remaining places can be paired
            // with names by index. The pairing is used only when the counts match.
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
        FOut->name(placed(Item{.section = section, .key = keys[i], .isKey = true},
                          known ? &outline.entries[size_t(i)] : nullptr));
    return ExitCode::Ok;
}

ExitCode Runner::dups()
{
    const auto owned = open(arg(0), FOptions);
    EditedFile &file = *owned;
    // The engine finds the repeated names; here they are put in file order.
    const DocumentOutline outline = file.duplicates();
    // With no repeated names at all, needFile is called on the file, and an Ok with no records
    // follows if it returns.
    if (outline.headers.empty() && outline.entries.empty())
        file.needFile();
    // Merges the header and entry lists by line. On an equal line the entry goes first, and once
    // one list is used up the other is drained.
    size_t h = 0, e = 0;
    while (h < outline.headers.size() || e < outline.entries.size()) {
        const bool header = e == outline.entries.size()
            || (h < outline.headers.size() && outline.headers[h].line < outline.entries[e].line);
        if (header) {
            const ini::HeaderPlace &p = outline.headers[h++];
            FOut->duplicate(Item{p.name, {}, {}, p.line, p.column, p.occurrence});
        } else {
            const ini::EntryPlace &p = outline.entries[e++];
            FOut->duplicate(Item{p.section, p.key, p.value, p.line, p.column, p.occurrence, p.sectionCopy, true});
        }
    }
    return ExitCode::Ok;
}

ExitCode Runner::diff()
{
    // Both FILEs may be "-", in which case they share the one temporary copy of standard input.
    const auto first = open(arg(0), FOptions), second = open(arg(1), FOptions);
    const ini::KeyTable a = first->keyTable(), b = second->keyTable();
    bool differ = false;
    auto report = [&](const QString &Kind, const QString &Section, const QString &Key, const QString &Value,
                      const QString *Old) {
        differ = true;
        FOut->difference(Kind, Item{Section, Key, Value}, Old);
    };
    // For each section of the first file: its keys absent from the second file are reported as
    // removed. Keys whose value differs are reported as changed, with the new value as the value
    // and the old one as Old. Keys only the second file has are reported as added, under the first
    // file's spelling of the section.
    for (const ini::KeyTable::Section &sa : a.sections) {
        const ini::KeyTable::Section *sb = b.find(sa.name);
        for (const ini::KeyTable::Key &key : sa.keys) {
            const ini::KeyTable::Key *now = sb ? sb->find(key.name) : nullptr;
            if (!now)
                report(u"removed"_s, sa.name, key.name, key.value, nullptr);
            else if (now->value != key.value)
                report(u"changed"_s, sa.name, key.name, now->value, &key.value);
        }
        if (!sb)
            continue;
        for (const ini::KeyTable::Key &key : sb->keys) {
            if (!sa.find(key.name))
                report(u"added"_s, sa.name, key.name, key.value, nullptr);
        }
    }
    // Sections that only the second file has are reported as added, key by key.
    for (const ini::KeyTable::Section &sb : b.sections) {
        if (a.find(sb.name))
            continue;
        for (const ini::KeyTable::Key &key : sb.keys)
            report(u"added"_s, sb.name, key.name, key.value, nullptr);
    }
    // Any difference ends with Unchanged (1), the code that means the files differ; equal key
    // tables end with Ok.
    return differ ? ExitCode::Unchanged : ExitCode::Ok;
}

ExitCode Runner::apply()
{
    const auto snippet = open(arg(0), FOptions);
    // The snippet's table gives each key once, as its first copy, in file order. Every key is set
    // in FILE with the same reach, and the file is committed once at the end.
    const ini::KeyTable wanted = snippet->keyTable();
    const auto file = open(arg(1), FOptions);
    for (const ini::KeyTable::Section &section : wanted.sections) {
        for (const ini::KeyTable::Key &key : section.keys) {
            // A value the snippet holds in quotes is written with them.
            const QString &name = section.name;
            // When the snippet records no quote for the value, a null QChar is passed instead.
            const std::optional<char> quote = snippet->read(
                CallNeeds{.section = &name}, [&](ProfileDocument &D) { return D.valueQuote(name, key.name); });
            file->set(name, key.name, key.value, FOptions.reach, quote ? QChar::fromLatin1(*quote) : QChar());
        }
    }
    file->commit(*FOut);
    return written(file->changed());
}

ExitCode Runner::batch()
{
    // Exactly one argument other than "-" names a script file. No argument, or "-", reads the
    // script from standard input.
    const QString scriptName = argCount() == 1 && arg(0) != u"-" ? arg(0) : u"-"_s;
    const QString shownName = scriptName == u"-" ? u"standard input"_s : scriptName;
    QByteArray script;
    if (scriptName == u"-") {
        script = FIo.in.readAll();
    } else {
        QFile f;
        // The name is opened by its own bytes, so a script name that is not UTF-8 still opens. If
        // the open fails, the reason is errno's message.
        const int fd = ::open(ini::fileNameBytes(scriptName).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            throw Failure{ExitCode::Unreadable, shownName, QString::fromLocal8Bit(std::strerror(errno))};
        script = f.readAll();
    }
    auto split = splitScript(script);
    // A script error with line number 0 is shown without the "line N:" prefix.
    if (const auto *error = std::get_if<ScriptError>(&split))
        throw Failure{ExitCode::Usage, shownName,
                      error->number ? u"line %1: %2"_s.arg(error->number).arg(error->reason) : error->reason};

    // Every line is made on its file's session first; any failure leaves every file as it was.
    std::vector<std::unique_ptr<EditedFile>> files;
    QHash<QString, EditedFile *> byPath;
    for (const ScriptLine &line : std::get<QList<ScriptLine>>(split)) {
        auto usage = [&](const QString &Reason) {
            return Failure{ExitCode::Usage, shownName, u"line %1: %2"_s.arg(line.number).arg(Reason)};
        };
        // Each line is parsed against the run's own options.
        const auto parsed = parseBatchLine(line.fields, FOptions);
        if (const auto *wrong = std::get_if<QString>(&parsed))
            throw usage(*wrong);
        const Request &request = std::get<Request>(parsed);
        const QString &name = request.arguments.first();
        if (name == u"-")
            throw usage(u"a batch line's FILE cannot be standard input"_s);
        // Files are keyed by their cleaned absolute path. So "a.ini" and "./a.ini" share one
        // EditedFile whose edits stack, shown under the first spelling met, and files are
        // committed in order of first mention.
        const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(name));
        EditedFile *&file = byPath[path];
        if (!file) {
            files.push_back(std::make_unique<EditedFile>(name, FOptions));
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
    // Commits run only after every line has succeeded. A failing commit lists the files already
    // saved before it, since those keep their edits.
    for (const auto &file : files) {
        try {
            file->commit(*FOut);
        } catch (Failure &failure) {
            if (!saved.isEmpty())
                failure.reason += u"; saved before it: %1"_s.arg(saved.join(u", "_s));
            throw;
        }
        // saved lists only files that were actually written, while changed is combined over all
        // files for the exit code.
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
        // For example, a tab becomes \x09 and DEL becomes \x7f, so a reason always fits on one
        // line of standard error.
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
        // Informational text goes to standard output, and the run ends with 0.
        Io.out.write(info->text.toUtf8());
        return 0;
    }
    if (const auto *refused = std::get_if<Failure>(&parsed)) {
        failure = *refused;
    } else {
        try {
            const Request &request = std::get<Request>(parsed);
            // A file name's bytes are kept as given; any other argument is text to
            // write or match, and bytes that are no UTF-8 text are none.
            for (qsizetype i = request.verb->fileArgs; i < request.arguments.size(); ++i) {
                // The message counts arguments from 1, so index 2 is reported as argument 3.
                if (ini::holdsRawBytes(request.arguments[i]))
                    throw Failure{ExitCode::Usage,
                                  {},
                                  u"argument %1 of %2 is not UTF-8 text: its bytes cannot be kept"_s.arg(i + 1).arg(
                                      request.verb->name)};
            }
            Runner runner(request, Io);
            // Returned directly; a Failure thrown anywhere in the verb lands in the handler below.
            return int(runner.run());
        } catch (const Failure &f) {
            failure = f;
        } catch (const std::bad_alloc &) {
            // Running out of memory outside a file's guarded call has no file to name, so the line
            // has none.
            failure = Failure{ExitCode::TooLarge, {}, u"out of memory"_s};
        }
    }
    // With no file the line reads "kestrane-ini: reason"; with one it reads "kestrane-ini: FILE:
    // reason".
    const QString line = failure.file.isEmpty() ? failure.reason : failure.file + u": "_s + failure.reason;
    // fileNameBytes turns the line back into bytes, so a file name kept as raw bytes prints as it
    // was given.
    Io.err.write(ini::fileNameBytes(u"kestrane-ini: "_s + oneLine(line) + u'\n')); // a name's bytes as given
    return int(failure.code);
}

} // namespace kestrane::cli
