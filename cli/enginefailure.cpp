/*
 * Turns an engine exception into a Failure for one file. An exception that carries a FailureKind
 * gets that kind's exit code and its own reason; any other exception gets the caller's fallback
 * code and its Message().
 */
#include "cli/enginefailure.h"

#include "ini/session/profilefailure.h"

using kestrane::ini::FailureKind;

namespace kestrane::cli {

namespace {

ExitCode codeOf(FailureKind Kind, ExitCode Otherwise)
{
    // Each kind has its own exit code, with two exceptions: BadText counts as a usage error, and
    // General falls through to Otherwise.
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

} // namespace

// The engine's reason names no file: the line names it once.
Failure engineFailure(const QString &File, const EIniFileException &E, ExitCode Otherwise)
{
    const auto *kinded = dynamic_cast<const ini::EProfileFailure *>(&E);
    return Failure{kinded ? codeOf(kinded->kind(), Otherwise) : Otherwise, File,
                   kinded ? kinded->reason() : E.Message()};
}

} // namespace kestrane::cli
