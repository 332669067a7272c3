// kestrane-ini: reads and edits INI files from the command line (see verbs.h).
#include "cli/verbs.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QFile in, out, err;
    if (!in.open(stdin, QIODevice::ReadOnly) || !out.open(stdout, QIODevice::WriteOnly)
        || !err.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered))
        return 2;
    kestrane::cli::Streams io{in, out, err};
    const int code = kestrane::cli::run(QCoreApplication::arguments(), io);
    if (!out.flush() || std::fflush(stdout) != 0) {
        err.write("kestrane-ini: standard output: cannot write\n");
        return code == 0 || code == 1 ? 8 : code;
    }
    return code;
}
