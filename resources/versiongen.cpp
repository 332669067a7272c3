// kestrane-versiongen TRANSLATION INPUT OUTPUT
//
// Writes a C++ source that places a version-information block in the ELF section our
// reader looks for. TRANSLATION names the one string table ("040904B0": language, then
// code page, in hexadecimal); INPUT holds its entries as UTF-8 "Key=Value" lines, in
// file order. The binary file and product versions come from the FileVersion and
// ProductVersion entries.
#include "versionres/versionblockwriter.h"
#include "versionres/versionresource.h"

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
    std::array<quint16, 4> numbers{};
    const QStringList parts = Text.split(u'.');
    for (qsizetype i = 0; i < parts.size() && i < 4; ++i) {
        qsizetype digits = 0;
        while (digits < parts[i].size() && parts[i][digits].isDigit())
            ++digits;
        numbers[size_t(i)] = quint16(qMin(parts[i].left(digits).toUInt(), 0xFFFFu));
    }
    return numbers;
}

QByteArray cppSource(const QByteArray &Block)
{
    QByteArray out;
    out += "// Written by kestrane-versiongen from the product settings; do not edit.\n";
    out += "#if defined(__ELF__)\n";
    out += "#if defined(__has_attribute)\n#if __has_attribute(retain)\n";
    out += "#define KESTRANE_VERSION_RETAIN __attribute__((retain))\n#endif\n#endif\n";
    out += "#ifndef KESTRANE_VERSION_RETAIN\n#define KESTRANE_VERSION_RETAIN\n#endif\n";
    out += "namespace {\n";
    out += "alignas(4) __attribute__((section(\"";
    out += kestrane::versionres::kVersionSectionName;
    out += "\"), used)) KESTRANE_VERSION_RETAIN\nconst unsigned char VersionInfoBlock[] = {";
    for (qsizetype i = 0; i < Block.size(); ++i) {
        out += (i % 16 == 0) ? "\n    " : " ";
        out += "0x" + QByteArray::number(static_cast<unsigned char>(Block[i]), 16).rightJustified(2, '0') + ',';
    }
    out += "\n};\n}  // namespace\n#endif\n";
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4)
        return fail(u"usage: kestrane-versiongen TRANSLATION INPUT OUTPUT"_s);
    const QString translation = QString::fromLocal8Bit(argv[1]).toUpper();
    bool languageOk = false;
    bool codePageOk = false;
    const uint language = translation.left(4).toUInt(&languageOk, 16);
    const uint codePage = translation.mid(4).toUInt(&codePageOk, 16);
    if (translation.size() != 8 || !languageOk || !codePageOk)
        return fail(u"the translation must be 8 hexadecimal digits, e.g. 040904B0"_s);

    QFile input(QString::fromLocal8Bit(argv[2]));
    if (!input.open(QIODevice::ReadOnly))
        return fail(u"cannot read "_s + input.fileName());
    kestrane::versionres::VersionStringTable table{translation, {}};
    kestrane::versionres::VersionBlockContents contents;
    for (const QString &line : QString::fromUtf8(input.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            return fail(u"not a Key=Value line: "_s + line);
        const QString key = line.left(equals);
        const QString value = line.mid(equals + 1);
        table.entries.append({key, value});
        if (key.compare(u"FileVersion"_s, Qt::CaseInsensitive) == 0)
            contents.fileVersion = versionNumbers(value);
        else if (key.compare(u"ProductVersion"_s, Qt::CaseInsensitive) == 0)
            contents.productVersion = versionNumbers(value);
    }
    contents.tables.append(table);
    contents.translations.append(quint32(codePage) << 16 | quint32(language));

    const std::optional<QByteArray> block = kestrane::versionres::writeVersionBlock(contents);
    if (!block)
        return fail(u"the version information does not fit 64 KiB"_s);
    QFile output(QString::fromLocal8Bit(argv[3]));
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) || output.write(cppSource(*block)) < 0
        || !output.flush())
        return fail(u"cannot write "_s + output.fileName());
    return 0;
}
