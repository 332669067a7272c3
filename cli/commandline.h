// The command line of kestrane-ini: options first, then the verb and its arguments.
//
//     const Request request = parseCommandLine(QCoreApplication::arguments());
//
// Everything after the verb is an argument, so a value such as "-1" is never read
// as an option. Help and version texts come back as the request's text to print.
#pragma once

#include "cli/exitcode.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace kestrane::cli {

enum class Format { Plain, Sh, Json };

struct Options {
    bool dryRun = false;
    bool diff = false;
    bool nulTerminated = false; // -z
    Format format = Format::Plain;
    bool unchangedCode = false;
    std::optional<double> lockTimeout; // seconds; the engine's default when absent
};

struct Request {
    Options options;
    QString verb;
    QStringList arguments; // after the verb
};

// Text to print on standard output and exit 0 with (--help, --version).
struct Informational {
    QString text;
};

using ParsedCommandLine = std::variant<Request, Informational, Failure>;

// Arguments as QCoreApplication::arguments() gives them: the program's name first.
[[nodiscard]] ParsedCommandLine parseCommandLine(const QStringList &Arguments);

} // namespace kestrane::cli
