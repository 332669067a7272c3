// kestrane-ini: reads and edits INI files from the command line (see verbs.h).
#include "cli/verbs.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>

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
    // An argument is text in the locale's encoding (UTF-8): bytes that are none would
    // come through replaced, naming another file or storing other bytes. Refused.
    for (int i = 1; i < argc; ++i) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        (void)QString(utf8(QByteArrayView(argv[i])));
        if (utf8.hasError()) {
            err.write(QByteArrayLiteral("kestrane-ini: argument ") + QByteArray::number(i)
                      + " is not UTF-8 text: its bytes cannot be kept\n");
            return 2;
        }
    }
    const int code = kestrane::cli::run(QCoreApplication::arguments(), io);
    if (!out.flush() || std::fflush(stdout) != 0) {
        err.write("kestrane-ini: standard output: cannot write\n");
        return code == 0 || code == 1 ? 8 : code;
    }
    return code;
}
