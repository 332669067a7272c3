// Helpers shared by the version-resource tests: fixture files and small ELF images.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

namespace testfiles {

// Joins KESTRANE_TEST_DATA, "/versionres/" and Name. With the variable unset, the path begins at
// "/versionres/".
inline QString fixturePath(const QString &Name)
{
    using namespace Qt::StringLiterals;
    return qEnvironmentVariable("KESTRANE_TEST_DATA") + u"/versionres/"_s + Name;
}

inline QByteArray fixture(const QString &Name)
{
    QFile File(fixturePath(Name));
    // A file that cannot be opened gives an empty array, so a missing fixture shows up as empty
    // data rather than a thrown error.
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// The version block of a .res file: the data of its first non-empty entry.
inline QByteArray resBlock(const QString &Name)
{
    const QByteArray Res = fixture(Name);
    qsizetype At = 0;
    // Each entry starts with two little-endian 32-bit words, the data size and then the header
    // size, and its data follows the header. The loop stops when fewer than the 8 bytes of those
    // two words remain.
    while (At + 8 <= Res.size()) {
        const auto DataSize = qsizetype(qFromLittleEndian<quint32>(Res.constData() + At));
        const auto HeaderSize = qsizetype(qFromLittleEndian<quint32>(Res.constData() + At + 4));
        // Entries with no data are skipped; the first entry that has data is returned whole.
        if (DataSize > 0)
            return Res.mid(At + HeaderSize, DataSize);
        // The next entry begins at the end of this one, rounded up to a multiple of 4. For
        // example, At 32, header 40 and data 6 end at 78 and round up to 80.
        At = (At + HeaderSize + DataSize + 3) & ~qsizetype(3);
    }
    return {};
}

struct ElfSectionSpec {
    QByteArray name;
    quint32 type = 1;  // PROGBITS
    QByteArray bytes;
};

struct ElfOptions {
    bool is64 = true;
    bool bigEndian = false;
    bool extendedNumbering = false;  // e_shnum 0 and e_shstrndx SHN_XINDEX, real values in section 0
};

// A relocatable-looking ELF image: header, section name table, the given sections'
// bytes, then the section header table (null section, .shstrtab, the sections).
inline QByteArray elfImage(const QList<ElfSectionSpec> &Sections, const ElfOptions &Options = {})
{
    const bool Big = Options.bigEndian;
    QByteArray Out;
    // Writes the low Size bytes of Value at At, in the image's byte order: put(16, 1, 2) writes 01
    // 00 little-endian and 00 01 big-endian. At + Size must already lie inside Out, because put
    // never grows it.
    const auto put = [&](qsizetype At, quint64 Value, int Size) {
        for (int I = 0; I < Size; ++I) {
            const int Shift = Big ? (Size - 1 - I) * 8 : I * 8;
            Out[At + I] = char((Value >> Shift) & 0xFF);
        }
    };
    // Header sizes are 64 and 52 bytes, and section header entries 64 and 40, for the 64- and
    // 32-bit layouts.
    const int HeaderSize = Options.is64 ? 64 : 52;
    const int EntrySize = Options.is64 ? 64 : 40;

    // Offset 0 holds the empty name and offset 1 holds ".shstrtab", which is why the .shstrtab
    // entry below uses name 1. Each section's offset is recorded before its NUL-terminated name is
    // appended.
    QByteArray Names("\0.shstrtab\0", 11);
    QList<quint32> NameOffsets;
    for (const ElfSectionSpec &S : Sections) {
        NameOffsets.append(quint32(Names.size()));
        Names += S.name + '\0';
    }
    // The header is reserved as zeros here and filled in only after the table offset is known.
    Out = QByteArray(HeaderSize, '\0');
    const qsizetype NamesAt = Out.size();
    Out += Names;
    QList<qsizetype> Offsets;
    for (const ElfSectionSpec &S : Sections) {
        while (Out.size() % 4)
            Out += '\0';
        Offsets.append(Out.size());
        // Type 8 (NOBITS) sections get an aligned offset and a size taken from their bytes, but no
        // data is written into the file.
        if (S.type != 8)
            Out += S.bytes;
    }
    while (Out.size() % 8)
        Out += '\0';
    const qsizetype TableAt = Out.size();
    // The null entry, .shstrtab and one entry per given section: two sections give 4 entries.
    const int Count = int(Sections.size()) + 2;
    Out += QByteArray(Count * EntrySize, '\0');

    // Identification bytes: class 2 for 64-bit or 1 for 32-bit, data encoding 2 for big-endian or
    // 1 for little-endian, and version 1.
    Out.replace(0, 4, "\x7F" "ELF");
    Out[4] = char(Options.is64 ? 2 : 1);
    Out[5] = char(Big ? 2 : 1);
    Out[6] = 1;
    put(16, 1, 2);  // ET_REL
    if (Options.is64) {
        put(0x28, quint64(TableAt), 8);
        put(0x34, quint64(HeaderSize), 2);
        put(0x3A, quint64(EntrySize), 2);
        // Extended numbering writes a count of 0 and an index of 0xFFFF. The real count and the
        // .shstrtab index 1 go into section 0's size and link below.
        put(0x3C, Options.extendedNumbering ? 0 : quint64(Count), 2);
        put(0x3E, Options.extendedNumbering ? 0xFFFF : 1, 2);
    } else {
        put(0x20, quint64(TableAt), 4);
        put(0x28, quint64(HeaderSize), 2);
        put(0x2E, quint64(EntrySize), 2);
        put(0x30, Options.extendedNumbering ? 0 : quint64(Count), 2);
        put(0x32, Options.extendedNumbering ? 0xFFFF : 1, 2);
    }
    // Fills name, type, offset, size and link for entry Index; every other field of the entry
    // stays zero.
    const auto section = [&](int Index, quint32 Name, quint32 Type, quint64 Offset, quint64 Size, quint32 Link) {
        const qsizetype At = TableAt + qsizetype(Index) * EntrySize;
        put(At, Name, 4);
        put(At + 4, Type, 4);
        if (Options.is64) {
            put(At + 0x18, Offset, 8);
            put(At + 0x20, Size, 8);
            put(At + 0x28, Link, 4);
        } else {
            put(At + 0x10, Offset, 4);
            put(At + 0x14, Size, 4);
            put(At + 0x18, Link, 4);
        }
    };
    // Without extended numbering, entry 0 stays all zeros as the null section.
    if (Options.extendedNumbering)
        section(0, 0, 0, 0, quint64(Count), 1);
    // .shstrtab is entry 1, with type 3 (string table), matching the section-name index 1 written
    // in the header. The caller's sections follow from entry 2.
    section(1, 1, 3, quint64(NamesAt), quint64(Names.size()), 0);
    for (int I = 0; I < Sections.size(); ++I)
        section(I + 2, NameOffsets[I], Sections[I].type, quint64(Offsets[I]), quint64(Sections[I].bytes.size()), 0);
    return Out;
}

}  // namespace testfiles
