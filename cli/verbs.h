// The verbs of kestrane-ini over the engine's sessions (ini/session/profilesession.h).
// Every rule of the INI format is the engine's: this layer only picks the calls, maps
// their outcome to an exit code and prints the results.
#pragma once

#include "cli/commandline.h"

class QIODevice;

namespace kestrane::cli {

struct Streams {
    QIODevice &in;
    QIODevice &out;
    QIODevice &err;
};

// Runs the whole command line: the exit code of the program.
[[nodiscard]] int run(const QStringList &Arguments, Streams &Io);

} // namespace kestrane::cli
