// The command line of kestrane-ini: options first, then the verb and its arguments.
//
//     const Request request = parseCommandLine(QCoreApplication::arguments());
//
// Everything after the verb is an argument, so a value such as "-1" is never read
// as an option; one of this program's options there is refused with a word on where
// options go (unless a "--" ends the options). Help and version texts come back as
// the request's text to print.
#pragma once

#include "cli/exitcode.h"
#include "cli/verbtable.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace kestrane::cli {

enum class Format { Plain, Sh, Json };

// Which copies of a name a verb reaches: the first unless one is named, or every copy.
struct Reach {
    qsizetype sectionOccurrence = 0; // --section-occurrence; 0: not named (the first)
    qsizetype occurrence = 0; // --occurrence, of the key; 0: not named (the first)
    bool all = false; // --all: every copy of the key (get, del), or of the section (del)
    bool missingOk = false; // --missing-ok: what del, comment or uncomment find missing is no error
};

struct Options {
    bool dryRun = false;
    bool diff = false;
    bool nulTerminated = false; // -z
    Format format = Format::Plain;
    bool unchangedCode = false;
    std::optional<double> lockTimeout; // seconds; the engine's default when absent
    char commentMark = 0; // --comment-mark: '#' or ';'; 0: the file's own
    bool inlineComments = false; // --inline-comments: " #" or " ;" ends a value
    bool withTrailingLines = false; // --with-trailing-lines: del SECTION takes every line to the next header
    Reach reach;
};

struct Request {
    Options options;
    const VerbSpec *verb = nullptr;
    QStringList arguments; // after the verb
};

// Text to print on standard output and exit 0 with (--help, --version).
struct Informational {
    QString text;
};

using ParsedCommandLine = std::variant<Request, Informational, Failure>;

// Arguments as QCoreApplication::arguments() gives them: the program's name first.
// The verb and its number of arguments are checked against the verb table.
[[nodiscard]] ParsedCommandLine parseCommandLine(const QStringList &Arguments);

// A batch line's fields, read as a command line of one edit: the options that choose
// copies (Reach), then a verb a batch line may name and its arguments. Run holds the
// run's own options; the line's reach options count over the run's.
[[nodiscard]] std::variant<Request, QString> parseBatchLine(const QStringList &Fields, const Options &Run);

} // namespace kestrane::cli
