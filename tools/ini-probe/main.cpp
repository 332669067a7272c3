// ini-probe SCRIPT INIFILE: runs an operation script against TIniFile and prints the
// results in the profile oracle's text form (see probeinterpreter.h). The environment
// variable INI_PROBE_STREAM_FROM sets the size from which files are streamed.
#include "ini/file/profilefile.h"
#include "tools/ini-probe/probeinterpreter.h"

#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: ini-probe SCRIPT INIFILE\n", stderr);
        return 2;
    }
    // Files from this many bytes are streamed (tests stream every file); read as 64 bits,
    // so that a size past 2 GiB reads files whole instead of being ignored.
    bool ok = false;
    if (const qsizetype from = qgetenv("INI_PROBE_STREAM_FROM").toLongLong(&ok); ok && from >= 0)
        kestrane::ini::setStreamingThreshold(from);
    QFile script(QString::fromLocal8Bit(argv[1]));
    if (!script.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read script: %s\n", qPrintable(script.errorString()));
        return 2;
    }
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered))
        return 2;
    kestrane::probe::ProbeInterpreter probe(QString::fromLocal8Bit(argv[2]), out);
    return probe.Run(script.readAll());
}
