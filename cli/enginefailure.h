// The engine's failures as kestrane-ini's: its exceptions (kind, reason) made a
// Failure of the file named, with the exit code of their kind.
#pragma once

#include "cli/exitcode.h"
#include "platform/base/exceptions.h"

#include <new>

namespace kestrane::cli {

// Otherwise: the code of a failure without a kind, by what was being done.
[[nodiscard]] Failure engineFailure(const QString &File, const EIniFileException &E, ExitCode Otherwise);

// Call() with the engine's failures made Failure of File.
template <class F>
decltype(auto) guarded(const QString &File, ExitCode Otherwise, F &&Call)
{
    try {
        return Call();
    } catch (const std::bad_alloc &) {
        throw Failure{ExitCode::TooLarge, File, QStringLiteral("the file does not fit in memory")};
    } catch (const EIniFileException &e) {
        throw engineFailure(File, e, Otherwise);
    }
}

} // namespace kestrane::cli
