// kestrane-ini: reads and edits INI files from the command line (see verbs.h).
#include "cli/verbs.h"

#include "ini/file/filename.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    // A write past the file size limit fails as a write (and the save with it) instead
    // of killing the program halfway.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    QFile in, out, err;
    if (!in.open(stdin, QIODevice::ReadOnly) || !out.open(stdout, QIODevice::WriteOnly)
        || !err.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered))
        return 2;
    kestrane::cli::Streams io{in, out, err};
    // The arguments as the caller's bytes: a file name that is not UTF-8 still names
    // that very file (the verbs refuse such bytes where they would be text).
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << kestrane::ini::fileNameText(QByteArrayView(argv[i]));
    const int code = kestrane::cli::run(arguments, io);
    if (!out.flush() || std::fflush(stdout) != 0) {
        err.write("kestrane-ini: standard output: cannot write\n");
        return code == 0 || code == 1 ? 8 : code;
    }
    return code;
}
