/*
 * Turns the program's arguments, or one batch line's fields, into a Request of options, verb and
 * verb arguments, or into a usage failure with its reason. parseCommandLine registers the global
 * options and ReachOptions and stops reading options at the first positional argument. It then
 * converts each option into Options and refuses program options found after the verb. Last,
 * checkVerb checks the verb and its argument count against the verb table. parseBatchLine reuses
 * ReachOptions and checkVerb on a line's fields, starting from the run's Options. Help text
 * combines the verb table with kExitCodes.
 */
#include "cli/commandline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QSet>

using namespace Qt::StringLiterals;

namespace kestrane::cli {

namespace {

// Follows the verb list in --help; the leading line break leaves a blank line, since each verb
// line already ends with one.
const QString kExitCodes = uR"(
Copies: the first copy of a repeated section or key is the one read and written;
--section-occurrence=N and --occurrence=N name the Nth (as dups and --format=json
number them), --all every copy. A new key goes to the first copy unless one is named.

Exit codes:
  0 done or found            1 nothing changed (--unchanged-code); diff: they differ
  2 usage, or a name or value the rules refuse
  3 section missing          4 key missing
  5 file unreadable or not text (missing for a read, folder, FIFO, incomplete, ...)
  6 value the file's encoding cannot hold
  7 lock timeout             8 write failed: that file is as it was (a batch names
                               the files it saved before it)
  9 the answer, or a file read whole (UTF-16), is larger than fits in memory)"_s;

QString description()
{
    QString text = u"Reads and edits INI files, keeping every byte that an edit does not concern.\n\n"
                   "Verbs (sections and keys match ignoring case; FILE - is standard input, and an\n"
                   "edit of it is written to standard output):\n"_s;
    for (const VerbSpec &v : verbs()) {
        const QString call = v.name.toString() + u' ' + v.usage.toString();
        // Name and usage are padded to 30 columns; leftJustified does not truncate, so a longer
        // call just runs into its summary after one space.
        text += u"  "_s + call.leftJustified(30) + u' ' + v.summary.toString() + u'\n';
    }
    return text + kExitCodes;
}

// A positive whole number, or 0 when Text is none.
qsizetype occurrenceOf(const QString &Text)
{
    // Zero stands for every refusal: "2" gives 2, while "0", "-1", "x" and an empty text all give
    // 0.
    bool ok = false;
    const qsizetype n = Text.toLongLong(&ok);
    return ok && n > 0 ? n : 0;
}

// The options that choose copies, shared by the command line and batch lines.
struct ReachOptions {
    // The same four options are registered on the command-line parser and on each batch line's
    // parser.
    QCommandLineOption sectionOccurrence{u"section-occurrence"_s,
                                         u"Reach the Nth copy of the section (1 is the first)."_s, u"N"_s};
    QCommandLineOption occurrence{u"occurrence"_s, u"Reach the Nth copy of the key within its section."_s, u"N"_s};
    QCommandLineOption all{u"all"_s, u"get, del: every copy of the key (del SECTION: of the section)."_s};
    QCommandLineOption missingOk{u"missing-ok"_s, u"del, comment, uncomment: a missing section or key is no error."_s};

    void addTo(QCommandLineParser &Parser) const { Parser.addOptions({sectionOccurrence, occurrence, all, missingOk}); }

    // Reads those given from Parser into Out; the reason when one is wrong.
    std::optional<QString> read(const QCommandLineParser &Parser, Reach &Out) const
    {
        // Pairs each copy option with its target field, so both options get the same check and
        // message.
        for (const auto &[option, value] :
             {std::pair{&sectionOccurrence, &Out.sectionOccurrence}, std::pair{&occurrence, &Out.occurrence}}) {
            if (!Parser.isSet(*option))
                continue;
            *value = occurrenceOf(Parser.value(*option));
            if (*value == 0)
                return u"--%1 takes a whole number from 1, not \"%2\""_s.arg(option->names().first(),
                                                                             Parser.value(*option));
        }
        // OR-ed with what Out already holds, so a batch line can turn on the run's --all or
        // --missing-ok but never turn them off.
        Out.all = Out.all || Parser.isSet(all);
        Out.missingOk = Out.missingOk || Parser.isSet(missingOk);
        // Checked after merging, so the run's --all together with a line's --occurrence is refused
        // too.
        if (Out.all && Out.occurrence)
            return u"--all and --occurrence name different copies; give one of them"_s;
        return std::nullopt;
    }
};

// The first of Arguments (after the verb) that is one of Parser's options.
std::optional<QString> misplacedOption(const QCommandLineParser &Parser, const QList<QCommandLineOption> &Options,
                                       const QStringList &Arguments)
{
    Q_UNUSED(Parser);
    QSet<QString> names;
    for (const QCommandLineOption &o : Options) {
        for (const QString &n : o.names())
            names.insert(n.size() == 1 ? u"-"_s + n : u"--"_s + n);
    }
    for (const QString &a : Arguments) {
        // Only the text before '=' is compared, so "--occurrence=2" is found.
        if (names.contains(a.section(u'=', 0, 0)))
            return a;
    }
    return std::nullopt;
}

// The verb and its arguments checked against the table; the failure's reason otherwise.
std::optional<QString> checkVerb(Request &R, QStringList Positional)
{
    if (Positional.isEmpty())
        return u"a verb is needed (see --help)"_s;
    // The first positional argument is the verb; the rest become its arguments.
    const QString name = Positional.takeFirst();
    R.verb = findVerb(name);
    if (!R.verb)
        return u"unknown verb \"%1\" (see --help)"_s.arg(name);
    R.arguments = Positional;
    // The "usage:" prefix of this reason is what parseBatchLine looks for.
    if (R.arguments.size() < R.verb->minArgs || R.arguments.size() > R.verb->maxArgs)
        return u"usage: kestrane-ini [OPTIONS] %1 %2"_s.arg(R.verb->name, R.verb->usage);
    // Batch is allowed too, since its lines may carry --all.
    if (R.options.reach.all && R.verb->verb != Verb::Get && R.verb->verb != Verb::Del && R.verb->verb != Verb::Batch)
        return u"--all goes with get and del"_s;
    return std::nullopt;
}

} // namespace

ParsedCommandLine parseCommandLine(const QStringList &Arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(description());
    // After the verb every argument arrives as positional, which is why the misplaced-option check
    // below is needed.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    // Compacted short options: "-nz" reads as -n and -z.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption dryRun({u"n"_s, u"dry-run"_s}, u"Write nothing."_s);
    const QCommandLineOption diff(u"diff"_s, u"Print a unified diff of the bytes that change."_s);
    const QCommandLineOption nul(u"z"_s, u"End each output record with NUL instead of a line break."_s);
    // Defaults to "plain", so value() gives that when --format is absent.
    const QCommandLineOption format(u"format"_s, u"Output format: plain, sh or json."_s, u"format"_s, u"plain"_s);
    const QCommandLineOption unchanged(u"unchanged-code"_s, u"Exit 1 when a write succeeded but changed nothing."_s);
    const QCommandLineOption lockTimeout(u"lock-timeout"_s, u"Wait this long for another writer's lock."_s,
                                         u"seconds"_s);
    const QCommandLineOption commentMark(
        u"comment-mark"_s, u"comment: the mark to put, # or ; (else the one the file's comments use, else ;)."_s,
        u"mark"_s);
    const QCommandLineOption inlineComments(u"inline-comments"_s,
                                            u"A # or ; after a blank ends a value; set keeps that comment."_s);
    const QCommandLineOption trailingLines(
        u"with-trailing-lines"_s, u"del SECTION: also the lines after its last entry, up to the next header."_s);
    const ReachOptions reach;
    const QList<QCommandLineOption> options{dryRun,      diff,           nul,          format, unchanged, lockTimeout,
                                            commentMark, inlineComments, trailingLines};
    parser.addOptions(options);
    reach.addTo(parser);
    parser.addPositionalArgument(u"verb"_s, u"What to do (see above)."_s, u"VERB ARGS..."_s);

    QStringList toParse = Arguments;
    if (!toParse.isEmpty())
        toParse.first() = u"kestrane-ini"_s; // the help's usage line names the program so
    // Parser errors carry no file name, hence the empty second field.
    if (!parser.parse(toParse))
        return Failure{ExitCode::Usage, {}, parser.errorText()};
    // Help and version are answered before other options are checked, so "--format=xml --help"
    // still prints help.
    if (parser.isSet(help))
        return Informational{parser.helpText()};
    if (parser.isSet(version))
        return Informational{u"%1 %2\n"_s.arg(u"kestrane-ini"_s, QString::fromUtf8(KESTRANE_PRODUCT_VERSION))};

    Request request;
    Options &o = request.options;
    o.dryRun = parser.isSet(dryRun);
    o.diff = parser.isSet(diff);
    o.nulTerminated = parser.isSet(nul);
    o.unchangedCode = parser.isSet(unchanged);
    const QString formatName = parser.value(format);
    if (formatName == u"plain")
        o.format = Format::Plain;
    else if (formatName == u"sh")
        o.format = Format::Sh;
    else if (formatName == u"json")
        o.format = Format::Json;
    else
        return Failure{ExitCode::Usage, {}, u"unknown format \"%1\" (plain, sh or json)"_s.arg(formatName)};
    if (parser.isSet(lockTimeout)) {
        bool ok = false;
        const double seconds = parser.value(lockTimeout).toDouble(&ok);
        // !(seconds >= 0) also refuses NaN; an infinite value fails the one-year cap.
        if (!ok || !(seconds >= 0) || seconds > 86400.0 * 365)
            return Failure{ExitCode::Usage,
                           {},
                           u"--lock-timeout takes a number of seconds, not \"%1\""_s.arg(parser.value(lockTimeout))};
        o.lockTimeout = seconds;
    }
    if (parser.isSet(commentMark)) {
        const QString mark = parser.value(commentMark);
        if (mark != u"#" && mark != u";")
            return Failure{ExitCode::Usage, {}, u"--comment-mark takes # or ;, not \"%1\""_s.arg(mark)};
        // Only "#" or ";" reach here, so the first character is one ASCII byte.
        o.commentMark = mark.front().toLatin1();
    }
    o.inlineComments = parser.isSet(inlineComments);
    o.withTrailingLines = parser.isSet(trailingLines);
    // The copy options are checked last, after format, lock timeout and comment mark.
    if (const auto wrong = reach.read(parser, o.reach))
        return Failure{ExitCode::Usage, {}, *wrong};
    const QStringList positional = parser.positionalArguments();
    // An option after the verb is an argument there; say where options go, unless a
    // "--" asked for arguments that look like options.
    if (!Arguments.contains(u"--"_s)) {
        // Help and version are included, so "--help" after the verb is refused rather than passed
        // as an argument.
        const QList<QCommandLineOption> all = options
            + QList<QCommandLineOption>{
                reach.sectionOccurrence, reach.occurrence, reach.all, reach.missingOk, help, version};
        // mid(1) skips the verb itself.
        if (const auto misplaced = misplacedOption(parser, all, positional.mid(1)))
            return Failure{ExitCode::Usage,
                           {},
                           u"options go before the verb: \"%1\" (or put \"--\" before the verb to pass it as an "
                           "argument)"_s.arg(*misplaced)};
    }
    if (const auto wrong = checkVerb(request, positional))
        return Failure{ExitCode::Usage, {}, *wrong};
    return request;
}

std::variant<Request, QString> parseBatchLine(const QStringList &Fields, const Options &Run)
{
    QCommandLineParser parser;
    // Only the copy options are registered, so any other option on a batch line fails in parse().
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const ReachOptions reach;
    reach.addTo(parser);
    // A program name goes first because parse() treats the first element that way.
    if (!parser.parse(QStringList{u"kestrane-ini"_s} + Fields))
        return parser.errorText();
    Request request;
    request.options = Run; // the run's reach, with the line's own options over it
    if (const auto wrong = reach.read(parser, request.options.reach))
        return *wrong;
    QStringList positional = parser.positionalArguments();
    const VerbSpec *verb = positional.isEmpty() ? nullptr : findVerb(positional.first());
    // Verbs not allowed in a batch get the same reason as unknown names.
    if (!verb || !verb->inBatch)
        return u"unknown verb \"%1\" (set, del, comment or uncomment)"_s.arg(positional.value(0));
    if (const auto wrong = checkVerb(request, positional))
        return wrong->startsWith(u"usage:") ? u"wrong number of fields for %1"_s.arg(verb->name) : *wrong;
    return request;
}

} // namespace kestrane::cli
