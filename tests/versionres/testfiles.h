// Helpers shared by the version-resource tests: fixture files and small ELF images.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

namespace testfiles {

// Builds the path from the KESTRANE_TEST_DATA environment variable without checking that it is
// set, so a missing variable shows up as fixtures that fail to open.
inline QString fixturePath(const QString &Name)
{
    using namespace Qt::StringLiterals;
    return qEnvironmentVariable("KESTRANE_TEST_DATA") + u"/versionres/"_s + Name;
}

inline QByteArray fixture(const QString &Name)
{
    QFile file(fixturePath(Name));
    // A file that cannot be opened yields an empty array, which callers then parse as empty input
    // instead of failing here.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The version block of a .res file: the data of its first non-empty entry.
inline QByteArray resBlock(const QString &Name)
{
    const QByteArray res = fixture(Name);
    qsizetype at = 0;
    // Walks .res entries, each starting with a little-endian 32-bit data size and then a header
    // size, and skips entries with no data. For example, an entry at offset 0 with data size 0 and
    // header size 32 moves at to (0 + 32 + 0 + 3) & ~3 = 32, the next 4-byte boundary.
    while (at + 8 <= res.size()) {
        const auto dataSize = qsizetype(qFromLittleEndian<quint32>(res.constData() + at));
        const auto headerSize = qsizetype(qFromLittleEndian<quint32>(res.constData() + at + 4));
        // mid clips the result when the data size runs past the end of the file.
        if (dataSize > 0)
            return res.mid(at + headerSize, dataSize);
        at = (at + headerSize + dataSize + 3) & ~qsizetype(3);
    }
    return {};
}

// Type 8 (NOBITS) leaves the bytes out of the image while the section header still records their
// size; any other type copies them.
struct ElfSectionSpec {
    QByteArray name;
    quint32 type = 1; // PROGBITS
    QByteArray bytes;
};

struct ElfOptions {
    bool is64 = true;
    bool bigEndian = false;
    bool extendedNumbering = false; // e_shnum 0 and e_shstrndx SHN_XINDEX, real values in section 0
};

// A relocatable-looking ELF image: header, section name table, the given sections'
// bytes, then the section header table (null section, .shstrtab, the sections).
inline QByteArray elfImage(const QList<ElfSectionSpec> &Sections, const ElfOptions &Options = {})
{
    const bool big = Options.bigEndian;
    QByteArray out;
    // Writes the low Size bytes of Value at At in the chosen byte order. At + Size must lie inside
    // out, which is why the header and the table are zero-filled before any field is set.
    const auto put = [&](qsizetype At, quint64 Value, int Size) {
        for (int i = 0; i < Size; ++i) {
            const int shift = big ? (Size - 1 - i) * 8 : i * 8;
            out[At + i] = char((Value >> shift) & 0xFF);
        }
    };
    const int headerSize = Options.is64 ? 64 : 52;
    const int entrySize = Options.is64 ? 64 : 40;

    // Offset 0 is the empty name and offset 1 is .shstrtab, so the first given section's name
    // starts at offset 11.
    QByteArray names("\0.shstrtab\0", 11);
    QList<quint32> nameOffsets;
    for (const ElfSectionSpec &s : Sections) {
        nameOffsets.append(quint32(names.size()));
        names += s.name + '\0';
    }
    out = QByteArray(headerSize, '\0');
    const qsizetype namesAt = out.size();
    out += names;
    QList<qsizetype> offsets;
    for (const ElfSectionSpec &s : Sections) {
        // Each section's bytes start on a 4-byte boundary, and the section header table starts on
        // an 8-byte boundary.
        while (out.size() % 4)
            out += '\0';
        offsets.append(out.size());
        if (s.type != 8)
            out += s.bytes;
    }
    while (out.size() % 8)
        out += '\0';
    const qsizetype tableAt = out.size();
    // The table holds the null section, then .shstrtab, then one entry per given section, so two
    // sections give 4 entries.
    const int count = int(Sections.size()) + 2;
    out += QByteArray(count * entrySize, '\0');

    out.replace(0, 4,
                "\x7F"
                "ELF");
    out[4] = char(Options.is64 ? 2 : 1);
    out[5] = char(big ? 2 : 1);
    out[6] = 1;
    put(16, 1, 2); // ET_REL
    if (Options.is64) {
        put(0x28, quint64(tableAt), 8);
        put(0x34, quint64(headerSize), 2);
        put(0x3A, quint64(entrySize), 2);
        put(0x3C, Options.extendedNumbering ? 0 : quint64(count), 2);
        // e_shstrndx 1 names .shstrtab. With extended numbering, the count and this index are
        // written as 0 and 0xFFFF instead.
        put(0x3E, Options.extendedNumbering ? 0xFFFF : 1, 2);
    } else {
        put(0x20, quint64(tableAt), 4);
        put(0x28, quint64(headerSize), 2);
        put(0x2E, quint64(entrySize), 2);
        put(0x30, Options.extendedNumbering ? 0 : quint64(count), 2);
        put(0x32, Options.extendedNumbering ? 0xFFFF : 1, 2);
    }
    // Only the name, type, offset, size and link are set; every other section header field stays
    // zero.
    const auto section = [&](int Index, quint32 Name, quint32 Type, quint64 Offset, quint64 Size, quint32 Link) {
        const qsizetype at = tableAt + qsizetype(Index) * entrySize;
        put(at, Name, 4);
        put(at + 4, Type, 4);
        if (Options.is64) {
            put(at + 0x18, Offset, 8);
            put(at + 0x20, Size, 8);
            put(at + 0x28, Link, 4);
        } else {
            put(at + 0x10, Offset, 4);
            put(at + 0x14, Size, 4);
            put(at + 0x18, Link, 4);
        }
    };
    // Extended numbering stores the section count in section 0's size and the name table index 1
    // in its link.
    if (Options.extendedNumbering)
        section(0, 0, 0, 0, quint64(count), 1);
    section(1, 1, 3, quint64(namesAt), quint64(names.size()), 0);
    for (int i = 0; i < Sections.size(); ++i)
        section(i + 2, nameOffsets[i], Sections[i].type, quint64(offsets[i]), quint64(Sections[i].bytes.size()), 0);
    return out;
}

} // namespace testfiles
