/*
 * Finds the raw version block inside an executable, read through a ByteSource. locateVersionBlock
 * dispatches on the first bytes. For a PE image, it walks the resource directory's type, name and
 * language levels and maps the chosen data entry's RVA through the section table to a file offset.
 * For an ELF file, it scans the section headers for the section named kVersionSectionName. Both
 * paths end in readBlockAt, capped at 64 KiB, which tells a block outside the file (default
 * result) from a failed read (ReadFailed).
 */
#include "versionres/versionresource.h"

#include <QLocale>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <vector>

namespace kestrane::versionres {

namespace {

// A version block is at most 64 KiB (its wLength is 16 bits); more is never read.
constexpr quint64 kMaxBlock = 0x10000;

quint16 le16(const QByteArray &B, qsizetype At)
{
    return qFromLittleEndian<quint16>(B.constData() + At);
}
quint32 le32(const QByteArray &B, qsizetype At)
{
    return qFromLittleEndian<quint32>(B.constData() + At);
}

// The block of Count bytes at Offset: absent when it lies outside the file, which is a
// cut or corrupt file; unreadable when the read itself fails.
LocateResult readBlockAt(const ByteSource &Source, quint64 Offset, quint64 Count)
{
    // A default result means no block; a zero size or a range outside the file also ends here.
    LocateResult result;
    if (Count == 0 || !Source.contains(Offset, Count))
        return result;
    std::optional<QByteArray> bytes = Source.read(Offset, Count);
    // Only a failed read of an in-range span reports ReadFailed, which TVersionInfo turns into an
    // exception.
    if (!bytes) {
        result.status = LocateResult::ReadFailed;
        return result;
    }
    result.status = LocateResult::Found;
    result.block = std::move(*bytes);
    return result;
}

// ---- PE ------------------------------------------------------------------------------

constexpr quint32 kRtVersion = 16;
constexpr quint32 kVsVersionInfoId = 1;
// Set in a directory entry's name when it is a string name, and in its data when it leads to a
// subdirectory.
constexpr quint32 kHighBit = 0x80000000u;

struct PeSection {
    quint32 virtualAddress = 0;
    quint32 virtualSize = 0;
    quint32 rawSize = 0;
    quint32 rawPointer = 0;
};

class PeImage {
public:
    explicit PeImage(const ByteSource &Source)
        : FSource(Source)
    {
    }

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
    // e_lfanew, the NT header offset, lies at 0x3C of the 64-byte DOS header. The 24 bytes read
    // next are the PE signature and the file header, with the section count at 6 and the optional
    // header size at 20.
    const std::optional<QByteArray> dos = FSource.read(0, 0x40);
    if (!dos || !dos->startsWith("MZ"))
        return false;
    const quint64 ntOffset = le32(*dos, 0x3C);
    const std::optional<QByteArray> nt = FSource.read(ntOffset, 24);
    if (!nt || std::memcmp(nt->constData(), "PE\0\0", 4) != 0)
        return false;
    const quint16 sectionCount = le16(*nt, 6);
    const quint16 optionalSize = le16(*nt, 20);
    const quint64 optionalOffset = ntOffset + 24;
    const std::optional<QByteArray> optional = FSource.read(optionalOffset, optionalSize);
    if (!optional || optionalSize < 2)
        return false;

    qsizetype countAt = 0;
    qsizetype directoryAt = 0;
    // The optional header magic picks the layout: NumberOfRvaAndSizes is at 92 for PE32 and 108
    // for PE32+, with the data directories right after it.
    switch (le16(*optional, 0)) {
    case 0x10B:
        countAt = 92;
        directoryAt = 96;
        break; // PE32
    case 0x20B:
        countAt = 108;
        directoryAt = 112;
        break; // PE32+
    default:
        return false;
    }
    // Each data directory entry is 8 bytes (RVA, then size) and the resource table is entry 2, so
    // PE32 reads it at 112. More than 2 entries must be declared for it to exist.
    const qsizetype resourceAt = directoryAt + 2 * 8; // data directory entry 2
    if (optional->size() < resourceAt + 8 || le32(*optional, countAt) <= 2)
        return false;
    FResourceRva = le32(*optional, resourceAt);
    // An image without a resource table has no version block.
    if (FResourceRva == 0 || le32(*optional, resourceAt + 4) == 0)
        return false;

    // Section headers follow the optional header, 40 bytes each, with VirtualSize, VirtualAddress,
    // SizeOfRawData and PointerToRawData at 8, 12, 16 and 20.
    const std::optional<QByteArray> table = FSource.read(optionalOffset + optionalSize, quint64(sectionCount) * 40);
    if (!table)
        return false;
    for (qsizetype at = 0; at < table->size(); at += 40)
        FSections.push_back(
            {le32(*table, at + 12), le32(*table, at + 8), le32(*table, at + 16), le32(*table, at + 20)});
    return true;
}

std::optional<quint64> PeImage::fileOffset(quint64 Rva, quint64 Count) const
{
    for (const PeSection &s : FSections) {
        // A section is matched over the larger of its virtual and raw sizes, but the requested
        // bytes must lie inside its raw data. With VirtualAddress 0x1000, virtual size 0x800, and
        // raw size 0x600 at file offset 0x400, RVA 0x1100 with Count 0x10 maps to 0x500. RVA
        // 0x1700 matches that section yet lies past its raw data, so it gives nothing.
        const quint64 span = std::max(s.virtualSize, s.rawSize);
        if (Rva < s.virtualAddress || Rva - s.virtualAddress >= span)
            continue;
        const quint64 within = Rva - s.virtualAddress;
        if (within > s.rawSize || Count > s.rawSize - within)
            return std::nullopt;
        return quint64(s.rawPointer) + within;
    }
    return std::nullopt;
}

std::optional<QByteArray> PeImage::readRva(quint64 Rva, quint64 Count) const
{
    const std::optional<quint64> offset = fileOffset(Rva, Count);
    if (!offset)
        return std::nullopt;
    return FSource.read(*offset, Count);
}

// The entries of the resource directory at Relative (an offset from the resource root).
std::optional<std::vector<PeImage::DirEntry>> PeImage::directory(quint32 Relative) const
{
    const quint64 rva = quint64(FResourceRva) + Relative;
    const std::optional<QByteArray> header = readRva(rva, 16);
    if (!header)
        return std::nullopt;
    // A directory header is 16 bytes, with the named-entry count at 12 and the id-entry count at
    // 14; 8-byte entries of both kinds follow it.
    const quint64 count = quint64(le16(*header, 12)) + le16(*header, 14);
    const std::optional<QByteArray> entries = readRva(rva + 16, count * 8);
    if (!entries)
        return std::nullopt;
    std::vector<DirEntry> result;
    for (qsizetype at = 0; at < entries->size(); at += 8)
        result.push_back({le32(*entries, at), le32(*entries, at + 4)});
    return result;
}

// The subdirectory that the numbered entry Id of the directory at Relative leads to.
std::optional<quint32> PeImage::subdirectory(quint32 Relative, quint32 Id) const
{
    const std::optional<std::vector<DirEntry>> entries = directory(Relative);
    if (!entries)
        return std::nullopt;
    for (const DirEntry &e : *entries) {
        // Named entries carry the high bit in name, so only numbered entries can equal Id. The
        // first match decides: a leaf there gives nothing, and a subdirectory gives its offset
        // with the flag bit cleared.
        if (e.name == Id)
            return (e.data & kHighBit) ? std::optional<quint32>(e.data & ~kHighBit) : std::nullopt;
    }
    return std::nullopt;
}

LocateResult PeImage::versionBlock(quint16 PreferredLanguage) const
{
    // Three fixed levels (type, name, language), so a directory pointing back at itself
    // cannot make the walk loop.
    const std::optional<quint32> names = subdirectory(0, kRtVersion);
    const std::optional<quint32> languages = names ? subdirectory(*names, kVsVersionInfoId) : std::nullopt;
    const std::optional<std::vector<DirEntry>> entries = languages ? directory(*languages) : std::nullopt;
    if (!entries)
        return {};

    std::vector<DirEntry> leaves;
    for (const DirEntry &e : *entries) {
        // Only numbered languages that point at data entries are candidates.
        if (!(e.name & kHighBit) && !(e.data & kHighBit))
            leaves.push_back(e);
    }
    if (leaves.empty())
        return {};
    const auto pick = [&leaves](auto Matches) { return std::find_if(leaves.begin(), leaves.end(), Matches); };
    // The preference order is language-neutral 0, then the exact preferred id, then the same
    // primary language in the low 10 bits (0x0807 finds 0x0407), then kEnglishUs, and else the
    // first leaf.
    auto chosen = pick([](const DirEntry &E) { return E.name == 0; });
    if (chosen == leaves.end())
        chosen = pick([&](const DirEntry &E) { return E.name == PreferredLanguage; });
    if (chosen == leaves.end())
        chosen = pick([&](const DirEntry &E) { return (E.name & 0x3FF) == (PreferredLanguage & 0x3FFu); });
    if (chosen == leaves.end())
        chosen = pick([](const DirEntry &E) { return E.name == kEnglishUs; });
    if (chosen == leaves.end())
        chosen = leaves.begin();

    // The data entry holds the block's RVA at 0 and its size at 4. Unlike directory offsets, that
    // RVA is not relative to the resource root.
    const std::optional<QByteArray> data = readRva(quint64(FResourceRva) + chosen->data, 16);
    if (!data)
        return {};
    // Sizes above 64 KiB are cut to it; a size of 0 reaches readBlockAt and gives a default
    // result.
    const quint64 count = std::min<quint64>(le32(*data, 4), kMaxBlock);
    const std::optional<quint64> offset = fileOffset(le32(*data, 0), count);
    if (!offset)
        return {};
    return readBlockAt(FSource, *offset, count);
}

// ---- ELF -----------------------------------------------------------------------------

class ElfReader {
public:
    ElfReader(const QByteArray &Bytes, bool BigEndian)
        : FBytes(Bytes)
        , FBig(BigEndian)
    {
    }

    quint16 u16(qsizetype At) const
    {
        // The byte order chosen from e_ident applies to every field. FBytes is held by reference,
        // so it must outlive the reader.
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

// Holds sh_name (an offset into the name table), sh_type, sh_offset, sh_size and sh_link of one
// section header.
struct ElfSection {
    quint32 name = 0;
    quint32 type = 0;
    quint64 offset = 0;
    quint64 size = 0;
    quint32 link = 0;
};

// A section of this type occupies no bytes in the file.
constexpr quint32 kShtNobits = 8;
// An e_shstrndx of this value means the name-table index is stored in section 0.
constexpr quint16 kShnXindex = 0xFFFF;

} // namespace

LocateResult locatePeVersionBlock(const ByteSource &Source, quint16 PreferredLanguage)
{
    PeImage image(Source);
    if (!image.load())
        return {};
    return image.versionBlock(PreferredLanguage);
}

LocateResult locateElfVersionBlock(const ByteSource &Source)
{
    const std::optional<QByteArray> ident = Source.read(0, 16);
    if (!ident
        || !ident->startsWith("\x7F"
                              "ELF"))
        return {};
    const char elfClass = ident->at(4);
    const char order = ident->at(5);
    // e_ident[4] is the class (1 for 32-bit, 2 for 64-bit) and e_ident[5] the byte order (1
    // little, 2 big).
    if ((elfClass != 1 && elfClass != 2) || (order != 1 && order != 2))
        return {};
    const bool is64 = elfClass == 2;
    const bool big = order == 2;

    const std::optional<QByteArray> header = Source.read(0, is64 ? 64 : 52);
    if (!header)
        return {};
    const ElfReader h(*header, big);
    // e_shoff, e_shentsize, e_shnum and e_shstrndx sit at different offsets in the 32-bit and
    // 64-bit headers.
    const quint64 tableOffset = is64 ? h.u64(0x28) : h.u32(0x20);
    const quint16 entrySize = h.u16(is64 ? 0x3A : 0x2E);
    quint64 count = h.u16(is64 ? 0x3C : 0x30);
    quint64 namesIndex = h.u16(is64 ? 0x3E : 0x32);
    // Entries must be at least the standard section header size so that every field section()
    // reads lies inside its entry.
    if (tableOffset == 0 || entrySize < (is64 ? 64 : 40))
        return {};

    const auto section = [&](const QByteArray &Table, quint64 Index) {
        const ElfReader r(Table, big);
        const auto at = qsizetype(Index * entrySize);
        ElfSection s;
        s.name = r.u32(at);
        s.type = r.u32(at + 4);
        s.offset = is64 ? r.u64(at + 0x18) : r.u32(at + 0x10);
        s.size = is64 ? r.u64(at + 0x20) : r.u32(at + 0x14);
        s.link = r.u32(at + (is64 ? 0x28 : 0x18));
        return s;
    };

    // Extended numbering: section 0 holds the real count and name-table index.
    if (count == 0 || namesIndex == kShnXindex) {
        const std::optional<QByteArray> first = Source.read(tableOffset, entrySize);
        if (!first)
            return {};
        const ElfSection zero = section(*first, 0);
        // An e_shnum of 0 means the count is in section 0's sh_size, and an e_shstrndx of 0xFFFF
        // means the index is in its sh_link.
        if (count == 0)
            count = zero.size;
        if (namesIndex == kShnXindex)
            namesIndex = zero.link;
    }
    // Bounding count by the file size over the entry size keeps count * entrySize from overflowing
    // and rejects tables that could not fit in the file.
    if (count == 0 || namesIndex >= count || count > Source.size() / entrySize)
        return {};
    const std::optional<QByteArray> table = Source.read(tableOffset, count * entrySize);
    if (!table)
        return {};

    const ElfSection nameTable = section(*table, namesIndex);
    if (nameTable.type == kShtNobits)
        return {};
    const std::optional<QByteArray> names = Source.read(nameTable.offset, nameTable.size);
    if (!names)
        return {};

    // Including the terminating NUL turns startsWith into an exact match, so a longer name that
    // begins with kVersionSectionName is skipped.
    const QByteArrayView wanted(kVersionSectionName, sizeof kVersionSectionName); // with its NUL
    for (quint64 i = 0; i < count; ++i) {
        const ElfSection s = section(*table, i);
        if (s.name >= quint64(names->size()) || !QByteArrayView(*names).sliced(s.name).startsWith(wanted))
            continue;
        // The first section with the name decides, even when it has no file bytes.
        if (s.type == kShtNobits)
            return {};
        return readBlockAt(Source, s.offset, std::min(s.size, kMaxBlock));
    }
    return {};
}

LocateResult locateVersionBlock(const ByteSource &Source, quint16 PreferredLanguage)
{
    // Files shorter than 4 bytes, or of any other format, give a default result.
    const std::optional<QByteArray> magic = Source.read(0, 4);
    if (!magic)
        return {};
    if (magic->startsWith("MZ"))
        return locatePeVersionBlock(Source, PreferredLanguage);
    if (magic->startsWith("\x7F"
                          "ELF"))
        return locateElfVersionBlock(Source);
    return {};
}

LocateResult readVersionBlock(const QString &FileName, quint16 PreferredLanguage)
{
    const FileSource source(FileName);
    // A missing or non-regular file gives a default result rather than ReadFailed, so TVersionInfo
    // treats it as a file without a block.
    if (!source.isOpen())
        return {};
    return locateVersionBlock(source, PreferredLanguage);
}

} // namespace kestrane::versionres
