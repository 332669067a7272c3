// verinfo-dump FILE
//
// Prints the eight standard keys of FILE's version information as TVersionInfo reads
// them, one Key=value line each, in key order; for diagnosis. Control characters and
// backslashes in values are written as C escapes (\t, \n, \\, \x01) so that every key
// stays on one line. An empty FILE ("") reads this tool's own file. Exit status 0, or
// 1 with the message on standard error when the file's block cannot be read, 2 on a
// usage error.
#include "platform/base/exceptions.h"
#include "versinfo/VersInfo.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

namespace {

QByteArray escaped(const QString &Value)
{
    QByteArray out;
    for (const char c : Value.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (u < 0x20 || u == 0x7F)
                out += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
            else
                out += c;
        }
    }
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fputs("usage: verinfo-dump FILE\n", stderr);
        return 2;
    }
    try {
        TVersionInfo info;
        info.OpenFile(arguments.at(1));
        for (const QStringView key : TVersionInfo::kVersionKeyNames) {
            const QByteArray line = key.toUtf8() + '=' + escaped(info.GetKey(key.toString())) + '\n';
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        }
        info.Close();
    } catch (const Exception &e) {
        std::fprintf(stderr, "verinfo-dump: %s\n", e.what());
        return 1;
    }
    return 0;
}
