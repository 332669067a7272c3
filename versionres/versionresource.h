// Finding the version-information block of an executable: the RT_VERSION resource of a
// PE file (32- or 64-bit) or the version section of an ELF file (32- or 64-bit, either
// byte order), which our build writes into our own executable.
//
// A file that is neither, or whose headers are cut short, inconsistent or point
// outside the file, holds no block. The block's own contents are not checked here; see
// VersionBlock.
#pragma once

#include "versionres/bytesource.h"

#include <QByteArray>
#include <QString>

namespace kestrane::versionres {

// Name of the ELF section that carries the block, byte for byte as in a PE resource.
inline constexpr char kVersionSectionName[] = ".vs_versioninfo";

// Resource language used when the caller names none: US English.
inline constexpr quint16 kEnglishUs = 0x0409;

struct LocateResult {
    enum Status {
        NoBlock, // no version block (also: unreadable or malformed headers)
        Found, // Block holds the block's bytes
        ReadFailed, // the block was located but its bytes could not be read
    };
    Status status = NoBlock;
    QByteArray block;
};

// The PE resource of type 16, ID 1. Of several resource languages it takes the neutral
// one (0), else PreferredLanguage, else one of the same primary language, else US
// English, else the first listed.
[[nodiscard]] LocateResult locatePeVersionBlock(const ByteSource &Source, quint16 PreferredLanguage = kEnglishUs);

// The ELF section named kVersionSectionName.
[[nodiscard]] LocateResult locateElfVersionBlock(const ByteSource &Source);

// Either of the above, chosen by the file's signature ("MZ" or "\x7F" "ELF").
[[nodiscard]] LocateResult locateVersionBlock(const ByteSource &Source, quint16 PreferredLanguage = kEnglishUs);

// The block of the file FileName. A file that does not exist, is not a regular file or
// cannot be opened holds no block.
[[nodiscard]] LocateResult readVersionBlock(const QString &FileName, quint16 PreferredLanguage = kEnglishUs);

} // namespace kestrane::versionres
