#include "cli/commandline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

using namespace Qt::StringLiterals;

namespace kestrane::cli {

namespace {

const QString kDescription = uR"(Reads and edits INI files, keeping every byte that an edit does not concern.

Verbs (sections and keys match ignoring case; the first copy is the one read and written):
  get FILE SECTION [KEY]        the key's value, or the section's key=value lines
  set FILE SECTION KEY VALUE    set a value (a missing file is created)
  del FILE SECTION [KEY]        remove the key's first line, or the whole section
  list FILE [SECTION]           section names, or the section's key names
  dups FILE                     every repeated section and key, one line per copy
  comment FILE SECTION KEY      put ";" before the key's line
  uncomment FILE SECTION KEY    take the comment mark away from the key's line
  diff FILE1 FILE2              added, removed and changed keys
  apply SNIPPET FILE            set in FILE exactly the keys SNIPPET holds
  batch [SCRIPT]                set/del/comment/uncomment lines from SCRIPT or standard
                                input, all checked first, one save per file

Exit codes:
  0 done or found            1 nothing changed (--unchanged-code); diff: they differ
  2 usage, or a name or value the rules refuse
  3 section missing          4 key missing
  5 file unreadable or not text (missing for a read, folder, FIFO, incomplete, ...)
  6 value the file's encoding cannot hold
  7 lock timeout             8 write failed, nothing changed on disk
  9 file larger than fits in memory)"_s;

} // namespace

ParsedCommandLine parseCommandLine(const QStringList &Arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription);
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption dryRun({u"n"_s, u"dry-run"_s}, u"Write nothing."_s);
    const QCommandLineOption diff(u"diff"_s, u"Print a unified diff of the bytes that change."_s);
    const QCommandLineOption nul(u"z"_s, u"End each output record with NUL instead of a line break."_s);
    const QCommandLineOption format(u"format"_s, u"Output format: plain, sh or json."_s, u"format"_s, u"plain"_s);
    const QCommandLineOption unchanged(u"unchanged-code"_s, u"Exit 1 when a write succeeded but changed nothing."_s);
    const QCommandLineOption lockTimeout(u"lock-timeout"_s, u"Wait this long for another writer's lock."_s,
                                         u"seconds"_s);
    parser.addOptions({dryRun, diff, nul, format, unchanged, lockTimeout});
    parser.addPositionalArgument(u"verb"_s, u"What to do (see above)."_s, u"VERB ARGS..."_s);

    QStringList arguments = Arguments;
    if (!arguments.isEmpty())
        arguments.first() = u"kestrane-ini"_s; // the help's usage line names the program so
    if (!parser.parse(arguments))
        return Failure{ExitCode::Usage, {}, parser.errorText()};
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
        if (!ok || !(seconds >= 0) || seconds > 86400.0 * 365)
            return Failure{ExitCode::Usage,
                           {},
                           u"--lock-timeout takes a number of seconds, not \"%1\""_s.arg(parser.value(lockTimeout))};
        o.lockTimeout = seconds;
    }
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return Failure{ExitCode::Usage, {}, u"a verb is needed (see --help)"_s};
    request.verb = positional.takeFirst();
    request.arguments = positional;
    return request;
}

} // namespace kestrane::cli
