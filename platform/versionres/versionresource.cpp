/*
 * Finds the raw version block inside a PE or ELF file read through a ByteSource, without parsing
 * the block itself. locateVersionBlock dispatches on the magic bytes. For PE, PeImage::load reads
 * the headers and section table, then versionBlock walks the resource tree by type, name and
 * language and maps the chosen data entry to a file offset. For ELF, the section headers and their
 * name table are read and the section named VersionSectionName is taken. Both read the block
 * through readBlockAt, with counts already cut to MaxBlock.
 */
#include "platform/versionres/versionresource.h"

#include <QLocale>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <vector>

namespace kestrane::versionres {

namespace {

// A version block is at most 64 KiB (its wLength is 16 bits); more is never read.
constexpr quint64 MaxBlock = 0x10000;

quint16 le16(const QByteArray &B, qsizetype At) { return qFromLittleEndian<quint16>(B.constData() + At); }
quint32 le32(const QByteArray &B, qsizetype At) { return qFromLittleEndian<quint32>(B.constData() + At); }

// The block of Count bytes at Offset: absent when it lies outside the file, which is a
// cut or corrupt file; unreadable when the read itself fails.
LocateResult readBlockAt(const ByteSource &Source, quint64 Offset, quint64 Count)
{
    // An empty range, or one outside the source, returns the default result untouched; only a
    // failed read of bytes that lie inside the file becomes ReadFailed.
    LocateResult Result;
    if (Count == 0 || !Source.contains(Offset, Count))
        return Result;
    std::optional<QByteArray> Bytes = Source.read(Offset, Count);
    if (!Bytes) {
        Result.status = LocateResult::ReadFailed;
        return Result;
    }
    Result.status = LocateResult::Found;
    Result.block = std::move(*Bytes);
    return Result;
}

// ---- PE ------------------------------------------------------------------------------

constexpr quint32 RtVersion = 16;
constexpr quint32 VsVersionInfoId = 1;
// In a resource directory entry, this bit on the name marks a string name, and on the data marks a
// further directory rather than a leaf.
constexpr quint32 HighBit = 0x80000000u;

struct PeSection {
    quint32 virtualAddress = 0;
    quint32 virtualSize = 0;
    quint32 rawSize = 0;
    quint32 rawPointer = 0;
};

class PeImage {
public:
    explicit PeImage(const ByteSource &Source) : FSource(Source) {}

    bool load();
    LocateResult versionBlock(quint16 PreferredLanguage) const;

private:
    struct DirEntry {
        quint32 name = 0;
        quint32 data = 0;
    };

    std::optional<quint64> fileOffset(quint64 Rva, quint64 Count) const;
    std::optional<QByteArray> readRva(quint64 Rva, quint64 Count) const;
    std::optional<std::vector<DirEntry>> directory(quint32 Relative) const;
    std::optional<quint32> subdirectory(quint32 Relative, quint32 Id) const;

    const ByteSource &FSource;
    std::vector<PeSection> FSections;
    quint32 FResourceRva = 0;
};

bool PeImage::load()
{
    const std::optional<QByteArray> Dos = FSource.read(0, 0x40);
    if (!Dos || !Dos->startsWith("MZ"))
        return false;
    // The DOS header keeps the offset of the NT headers at 0x3C. The 24 bytes read there are the
    // four-byte signature and the 20-byte file header, with the section count at 6 and the
    // optional-header size at 20.
    const quint64 NtOffset = le32(*Dos, 0x3C);
    const std::optional<QByteArray> Nt = FSource.read(NtOffset, 24);
    if (!Nt || std::memcmp(Nt->constData(), "PE\0\0", 4) != 0)
        return false;
    const quint16 SectionCount = le16(*Nt, 6);
    const quint16 OptionalSize = le16(*Nt, 20);
    const quint64 OptionalOffset = NtOffset + 24;
    const std::optional<QByteArray> Optional = FSource.read(OptionalOffset, OptionalSize);
    if (!Optional || OptionalSize < 2)
        return false;

    qsizetype CountAt = 0;
    qsizetype DirectoryAt = 0;
    // The optional header's magic decides where the data-directory count and the directories sit.
    // The resource entry is directory 2, 16 bytes further on, so PE32 reads it at 112 and PE32+ at
    // 128. A count of 2 or less means that entry is absent.
    switch (le16(*Optional, 0)) {
    case 0x10B: CountAt = 92; DirectoryAt = 96; break;    // PE32
    case 0x20B: CountAt = 108; DirectoryAt = 112; break;  // PE32+
    default: return false;
    }
    const qsizetype ResourceAt = DirectoryAt + 2 * 8;  // data directory entry 2
    if (Optional->size() < ResourceAt + 8 || le32(*Optional, CountAt) <= 2)
        return false;
    FResourceRva = le32(*Optional, ResourceAt);
    if (FResourceRva == 0 || le32(*Optional, ResourceAt + 4) == 0)
        return false;

    // The section table follows the optional header, at 40 bytes per section, with virtual size at
    // 8, virtual address at 12, raw size at 16 and raw pointer at 20.
    const std::optional<QByteArray> Table =
        FSource.read(OptionalOffset + OptionalSize, quint64(SectionCount) * 40);
    if (!Table)
        return false;
    for (qsizetype At = 0; At < Table->size(); At += 40)
        FSections.push_back({le32(*Table, At + 12), le32(*Table, At + 8), le32(*Table, At + 16),
                             le32(*Table, At + 20)});
    return true;
}

std::optional<quint64> PeImage::fileOffset(quint64 Rva, quint64 Count) const
{
    for (const PeSection &S : FSections) {
        // A section is matched by the larger of its virtual and raw sizes, but the bytes must lie
        // in its raw part. Example: address 0x1000, virtual size 0x2000, raw size 0x800, raw
        // pointer 0x400. RVA 0x1100 with 16 bytes maps to 0x500, while RVA 0x1900 lies past the
        // raw data and gives nothing; no other section is tried.
        const quint64 Span = std::max(S.virtualSize, S.rawSize);
        if (Rva < S.virtualAddress || Rva - S.virtualAddress >= Span)
            continue;
        const quint64 Within = Rva - S.virtualAddress;
        if (Within > S.rawSize || Count > S.rawSize - Within)
            return std::nullopt;
        return quint64(S.rawPointer) + Within;
    }
    return std::nullopt;
}

std::optional<QByteArray> PeImage::readRva(quint64 Rva, quint64 Count) const
{
    const std::optional<quint64> Offset = fileOffset(Rva, Count);
    if (!Offset)
        return std::nullopt;
    return FSource.read(*Offset, Count);
}

// The entries of the resource directory at Relative (an offset from the resource root).
std::optional<std::vector<PeImage::DirEntry>> PeImage::directory(quint32 Relative) const
{
    const quint64 Rva = quint64(FResourceRva) + Relative;
    const std::optional<QByteArray> Header = readRva(Rva, 16);
    if (!Header)
        return std::nullopt;
    // A directory header is 16 bytes, with its two entry counts at 12 and 14; the 8-byte entries
    // follow it.
    const quint64 Count = quint64(le16(*Header, 12)) + le16(*Header, 14);
    const std::optional<QByteArray> Entries = readRva(Rva + 16, Count * 8);
    if (!Entries)
        return std::nullopt;
    std::vector<DirEntry> Result;
    for (qsizetype At = 0; At < Entries->size(); At += 8)
        Result.push_back({le32(*Entries, At), le32(*Entries, At + 4)});
    return Result;
}

// The subdirectory that the numbered entry Id of the directory at Relative leads to.
std::optional<quint32> PeImage::subdirectory(quint32 Relative, quint32 Id) const
{
    const std::optional<std::vector<DirEntry>> Entries = directory(Relative);
    if (!Entries)
        return std::nullopt;
    for (const DirEntry &E : *Entries) {
        // Named entries carry the high bit, so they never equal a small Id. A match whose data
        // lacks the high bit is a leaf, not a directory, and ends the search with nothing.
        if (E.name == Id)
            return (E.data & HighBit) ? std::optional<quint32>(E.data & ~HighBit) : std::nullopt;
    }
    return std::nullopt;
}

LocateResult PeImage::versionBlock(quint16 PreferredLanguage) const
{
    // Three fixed levels (type, name, language), so a directory pointing back at itself
    // cannot make the walk loop.
    const std::optional<quint32> Names = subdirectory(0, RtVersion);
    const std::optional<quint32> Languages = Names ? subdirectory(*Names, VsVersionInfoId) : std::nullopt;
    const std::optional<std::vector<DirEntry>> Entries =
        Languages ? directory(*Languages) : std::nullopt;
    if (!Entries)
        return {};

    std::vector<DirEntry> Leaves;
    for (const DirEntry &E : *Entries) {
        // Only numbered language entries that point at data, not at a further directory, are
        // candidates.
        if (!(E.name & HighBit) && !(E.data & HighBit))
            Leaves.push_back(E);
    }
    if (Leaves.empty())
        return {};
    const auto Pick = [&Leaves](auto Matches) {
        return std::find_if(Leaves.begin(), Leaves.end(), Matches);
    };
    // Preference order: language 0, then PreferredLanguage exactly, then the same low 10 bits,
    // then EnglishUs, then the first leaf. Example: with leaves 0x0416 and 0x0409 and
    // PreferredLanguage 0x0816, there is no exact match, but both 0x0816 & 0x3FF and 0x0416 &
    // 0x3FF give 0x016, so 0x0416 is chosen.
    auto Chosen = Pick([](const DirEntry &E) { return E.name == 0; });
    if (Chosen == Leaves.end())
        Chosen = Pick([&](const DirEntry &E) { return E.name == PreferredLanguage; });
    if (Chosen == Leaves.end())
        Chosen = Pick([&](const DirEntry &E) { return (E.name & 0x3FF) == (PreferredLanguage & 0x3FFu); });
    if (Chosen == Leaves.end())
        Chosen = Pick([](const DirEntry &E) { return E.name == EnglishUs; });
    if (Chosen == Leaves.end())
        Chosen = Leaves.begin();

    // The leaf's data entry sits relative to the resource root. Its first field is the block's
    // RVA, mapped through the sections like any other, and its second is the size, cut to
    // MaxBlock.
    const std::optional<QByteArray> Data = readRva(quint64(FResourceRva) + Chosen->data, 16);
    if (!Data)
        return {};
    const quint64 Count = std::min<quint64>(le32(*Data, 4), MaxBlock);
    const std::optional<quint64> Offset = fileOffset(le32(*Data, 0), Count);
    if (!Offset)
        return {};
    return readBlockAt(FSource, *Offset, Count);
}

// ---- ELF -----------------------------------------------------------------------------

class ElfReader {
public:
    // Holds a reference to Bytes, which must outlive the reader; BigEndian sets the byte order for
    // every read.
    ElfReader(const QByteArray &Bytes, bool BigEndian) : FBytes(Bytes), FBig(BigEndian) {}

    quint16 u16(qsizetype At) const
    {
        return FBig ? qFromBigEndian<quint16>(FBytes.constData() + At) : le16(FBytes, At);
    }
    quint32 u32(qsizetype At) const
    {
        return FBig ? qFromBigEndian<quint32>(FBytes.constData() + At) : le32(FBytes, At);
    }
    quint64 u64(qsizetype At) const
    {
        return FBig ? qFromBigEndian<quint64>(FBytes.constData() + At)
                    : qFromLittleEndian<quint64>(FBytes.constData() + At);
    }

private:
    const QByteArray &FBytes;
    bool FBig;
};

struct ElfSection {
    quint32 name = 0;
    quint32 type = 0;
    quint64 offset = 0;
    quint64 size = 0;
    quint32 link = 0;
};

constexpr quint32 ShtNobits = 8;
constexpr quint16 ShnXindex = 0xFFFF;

}  // namespace

LocateResult locatePeVersionBlock(const ByteSource &Source, quint16 PreferredLanguage)
{
    PeImage Image(Source);
    if (!Image.load())
        return {};
    return Image.versionBlock(PreferredLanguage);
}

LocateResult locateElfVersionBlock(const ByteSource &Source)
{
    // Byte 4 of the identification is the class (1 for 32-bit, 2 for 64-bit) and byte 5 is the
    // byte order (1 little, 2 big); any other value is refused.
    const std::optional<QByteArray> Ident = Source.read(0, 16);
    if (!Ident || !Ident->startsWith("\x7F" "ELF"))
        return {};
    const char Class = Ident->at(4);
    const char Order = Ident->at(5);
    if ((Class != 1 && Class != 2) || (Order != 1 && Order != 2))
        return {};
    const bool Is64 = Class == 2;
    const bool Big = Order == 2;

    const std::optional<QByteArray> Header = Source.read(0, Is64 ? 64 : 52);
    if (!Header)
        return {};
    const ElfReader H(*Header, Big);
    // The table offset, entry size, entry count and name-table index sit at different places in
    // the 64-byte and 52-byte headers. An entry size below the layout's minimum would let the
    // field reads in Section run past one entry.
    const quint64 TableOffset = Is64 ? H.u64(0x28) : H.u32(0x20);
    const quint16 EntrySize = H.u16(Is64 ? 0x3A : 0x2E);
    quint64 Count = H.u16(Is64 ? 0x3C : 0x30);
    quint64 NamesIndex = H.u16(Is64 ? 0x3E : 0x32);
    if (TableOffset == 0 || EntrySize < (Is64 ? 64 : 40))
        return {};

    const auto Section = [&](const QByteArray &Table, quint64 Index) {
        const ElfReader R(Table, Big);
        const auto At = qsizetype(Index * EntrySize);
        ElfSection S;
        S.name = R.u32(At);
        S.type = R.u32(At + 4);
        S.offset = Is64 ? R.u64(At + 0x18) : R.u32(At + 0x10);
        S.size = Is64 ? R.u64(At + 0x20) : R.u32(At + 0x14);
        S.link = R.u32(At + (Is64 ? 0x28 : 0x18));
        return S;
    };

    // Extended numbering: section 0 holds the real count and name-table index.
    if (Count == 0 || NamesIndex == ShnXindex) {
        const std::optional<QByteArray> First = Source.read(TableOffset, EntrySize);
        if (!First)
            return {};
        const ElfSection Zero = Section(*First, 0);
        if (Count == 0)
            Count = Zero.size;
        if (NamesIndex == ShnXindex)
            NamesIndex = Zero.link;
    }
    // Count may not exceed what the file could hold at EntrySize bytes each, which bounds the
    // table read; the name-table index must name one of the sections.
    if (Count == 0 || NamesIndex >= Count || Count > Source.size() / EntrySize)
        return {};
    const std::optional<QByteArray> Table = Source.read(TableOffset, Count * EntrySize);
    if (!Table)
        return {};

    const ElfSection NameTable = Section(*Table, NamesIndex);
    // A NOBITS section takes no file space, so its offset and size describe no bytes to read.
    if (NameTable.type == ShtNobits)
        return {};
    const std::optional<QByteArray> Names = Source.read(NameTable.offset, NameTable.size);
    if (!Names)
        return {};

    // Matching with the terminating NUL makes this an exact name match, so a name that only begins
    // with VersionSectionName is skipped. The first match decides, even when it is NOBITS.
    const QByteArrayView Wanted(VersionSectionName, sizeof VersionSectionName);  // with its NUL
    for (quint64 I = 0; I < Count; ++I) {
        const ElfSection S = Section(*Table, I);
        if (S.name >= quint64(Names->size())
            || !QByteArrayView(*Names).sliced(S.name).startsWith(Wanted))
            continue;
        if (S.type == ShtNobits)
            return {};
        return readBlockAt(Source, S.offset, std::min(S.size, MaxBlock));
    }
    return {};
}

LocateResult locateVersionBlock(const ByteSource &Source, quint16 PreferredLanguage)
{
    // Only the magic chooses the format; any other file gives the default, empty result.
    const std::optional<QByteArray> Magic = Source.read(0, 4);
    if (!Magic)
        return {};
    if (Magic->startsWith("MZ"))
        return locatePeVersionBlock(Source, PreferredLanguage);
    if (Magic->startsWith("\x7F" "ELF"))
        return locateElfVersionBlock(Source);
    return {};
}

LocateResult readVersionBlock(const QString &FileName, quint16 PreferredLanguage)
{
    const FileSource Source(FileName);
    if (!Source.isOpen())
        return {};
    return locateVersionBlock(Source, PreferredLanguage);
}

}  // namespace kestrane::versionres
