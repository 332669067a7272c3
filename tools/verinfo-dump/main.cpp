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
    QByteArray Out;
    for (const char C : Value.toUtf8()) {
        const auto U = static_cast<unsigned char>(C);
        switch (C) {
        case '\\': Out += "\\\\"; break;
        case '\t': Out += "\\t"; break;
        case '\n': Out += "\\n"; break;
        case '\r': Out += "\\r"; break;
        default:
            if (U < 0x20 || U == 0x7F)
                Out += "\\x" + QByteArray::number(U, 16).rightJustified(2, '0');
            else
                Out += C;
        }
    }
    return Out;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication App(argc, argv);
    const QStringList Arguments = QCoreApplication::arguments();
    if (Arguments.size() != 2) {
        std::fputs("usage: verinfo-dump FILE\n", stderr);
        return 2;
    }
    try {
        TVersionInfo Info;
        Info.OpenFile(Arguments.at(1));
        for (const QStringView Key : TVersionInfo::VersionKeyNames) {
            const QByteArray Line = Key.toUtf8() + '=' + escaped(Info.GetKey(Key.toString())) + '\n';
            std::fwrite(Line.constData(), 1, size_t(Line.size()), stdout);
        }
        Info.Close();
    } catch (const Exception &E) {
        std::fprintf(stderr, "verinfo-dump: %s\n", E.what());
        return 1;
    }
    return 0;
}
