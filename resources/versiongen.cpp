// kestrane-versiongen TRANSLATION INPUT OUTPUT
//
// Writes a C++ source that places a version-information block in the ELF section our
// reader looks for. TRANSLATION names the one string table ("040904B0": language, then
// code page, in hexadecimal); INPUT holds its entries as UTF-8 "Key=Value" lines, in
// file order. The binary file and product versions come from the FileVersion and
// ProductVersion entries.
#include "platform/versionres/versionblockwriter.h"
#include "platform/versionres/versionresource.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

int fail(const QString &Message)
{
    std::fprintf(stderr, "kestrane-versiongen: %s\n", qPrintable(Message));
    return 1;
}

// "1.2.3" -> {1, 2, 3, 0}; each part's leading digits, missing parts 0.
std::array<quint16, 4> versionNumbers(const QString &Text)
{
    std::array<quint16, 4> Numbers{};
    const QStringList Parts = Text.split(u'.');
    for (qsizetype I = 0; I < Parts.size() && I < 4; ++I) {
        qsizetype Digits = 0;
        while (Digits < Parts[I].size() && Parts[I][Digits].isDigit())
            ++Digits;
        Numbers[size_t(I)] = quint16(qMin(Parts[I].left(Digits).toUInt(), 0xFFFFu));
    }
    return Numbers;
}

QByteArray cppSource(const QByteArray &Block)
{
    QByteArray Out;
    Out += "// Written by kestrane-versiongen from the product settings; do not edit.\n";
    Out += "#if defined(__ELF__)\n";
    Out += "#if defined(__has_attribute)\n#if __has_attribute(retain)\n";
    Out += "#define KESTRANE_VERSION_RETAIN __attribute__((retain))\n#endif\n#endif\n";
    Out += "#ifndef KESTRANE_VERSION_RETAIN\n#define KESTRANE_VERSION_RETAIN\n#endif\n";
    Out += "namespace {\n";
    Out += "alignas(4) __attribute__((section(\"";
    Out += kestrane::versionres::VersionSectionName;
    Out += "\"), used)) KESTRANE_VERSION_RETAIN\nconst unsigned char VersionInfoBlock[] = {";
    for (qsizetype I = 0; I < Block.size(); ++I) {
        Out += (I % 16 == 0) ? "\n    " : " ";
        Out += "0x" + QByteArray::number(static_cast<unsigned char>(Block[I]), 16).rightJustified(2, '0') + ',';
    }
    Out += "\n};\n}  // namespace\n#endif\n";
    return Out;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc != 4)
        return fail(u"usage: kestrane-versiongen TRANSLATION INPUT OUTPUT"_s);
    const QString Translation = QString::fromLocal8Bit(argv[1]).toUpper();
    bool LanguageOk = false;
    bool CodePageOk = false;
    const uint Language = Translation.left(4).toUInt(&LanguageOk, 16);
    const uint CodePage = Translation.mid(4).toUInt(&CodePageOk, 16);
    if (Translation.size() != 8 || !LanguageOk || !CodePageOk)
        return fail(u"the translation must be 8 hexadecimal digits, e.g. 040904B0"_s);

    QFile Input(QString::fromLocal8Bit(argv[2]));
    if (!Input.open(QIODevice::ReadOnly))
        return fail(u"cannot read "_s + Input.fileName());
    kestrane::versionres::VersionStringTable Table{Translation, {}};
    kestrane::versionres::VersionBlockContents Contents;
    for (const QString &Line : QString::fromUtf8(Input.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype Equals = Line.indexOf(u'=');
        if (Equals <= 0)
            return fail(u"not a Key=Value line: "_s + Line);
        const QString Key = Line.left(Equals);
        const QString Value = Line.mid(Equals + 1);
        Table.entries.append({Key, Value});
        if (Key.compare(u"FileVersion"_s, Qt::CaseInsensitive) == 0)
            Contents.fileVersion = versionNumbers(Value);
        else if (Key.compare(u"ProductVersion"_s, Qt::CaseInsensitive) == 0)
            Contents.productVersion = versionNumbers(Value);
    }
    Contents.tables.append(Table);
    Contents.translations.append(quint32(CodePage) << 16 | quint32(Language));

    const std::optional<QByteArray> Block = kestrane::versionres::writeVersionBlock(Contents);
    if (!Block)
        return fail(u"the version information does not fit 64 KiB"_s);
    QFile Output(QString::fromLocal8Bit(argv[3]));
    if (!Output.open(QIODevice::WriteOnly | QIODevice::Truncate) || Output.write(cppSource(*Block)) < 0
        || !Output.flush())
        return fail(u"cannot write "_s + Output.fileName());
    return 0;
}
