// Writer of VS_VERSIONINFO blocks in the layout Windows resource compilers produce:
// text lengths in WCHARs including the terminating NUL, every node 4-byte aligned, a
// parent's wLength ending with its last child.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <array>
#include <optional>

namespace kestrane::versionres {

struct VersionStringTable {
    QString name; // e.g. "040904B0"
    QList<QPair<QString, QString>> entries; // key, value, in file order
};

struct VersionBlockContents {
    std::array<quint16, 4> fileVersion{}; // major, minor, build, revision
    std::array<quint16, 4> productVersion{};
    QList<VersionStringTable> tables;
    QList<quint32> translations; // low word language, high word code page
};

// The block, or nothing when it would not fit a 16-bit wLength.
[[nodiscard]] std::optional<QByteArray> writeVersionBlock(const VersionBlockContents &Contents);

} // namespace kestrane::versionres
