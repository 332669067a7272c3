// Reader of a VS_VERSIONINFO block (the 32-bit, UTF-16 layout of PE version resources)
// held in memory.
//
// Every structure of the block is one node shape: wLength, wValueLength, wType, a
// NUL-terminated UTF-16LE key, the value and the children, each 4-byte aligned from the
// node start. query() finds an item by a backslash-separated path as VerQueryValueW
// does: empty components are skipped, each component is compared with the keys of the
// current node's children without regard to case, the first match wins, and the walk
// through the children stops at the parent's end or at a child whose wLength is 0.
//
// Every read is bounded by the node, its parents and the block; a malformed block reads
// as holding nothing, never past its bytes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace kestrane::versionres {

// One item found by a path. Offsets are relative to the block start.
struct VersionItem {
    qsizetype valueOffset = 0; // aligned value position, computed even when there is no value
    qsizetype nodeEnd = 0; // end of the node, bounded by its parents and the block
    quint16 valueLength = 0; // the stored wValueLength, unconverted (WCHARs or bytes)
    quint16 type = 0; // the stored wType: 1 text, 0 binary
};

class VersionBlock {
public:
    VersionBlock() = default;

    // Takes the bytes of a block. Bytes after the root's wLength are dropped; a root
    // wLength beyond the bytes is cut to them. A block too short for a root node, with a
    // root wLength of 0, or in the 16-bit layout (a key character where the 32-bit
    // layout has wType) is not valid and answers every query with nothing.
    explicit VersionBlock(const QByteArray &Data);

    [[nodiscard]] bool isValid() const noexcept { return !FData.isEmpty(); }
    [[nodiscard]] qsizetype size() const noexcept { return FData.size(); }
    [[nodiscard]] const QByteArray &data() const noexcept { return FData; }

    // The item at Path ("\\" or "" is the root), or nothing when the path does not lead
    // to one.
    [[nodiscard]] std::optional<VersionItem> query(QStringView Path) const;

    // The text of the item at Path, read as a String entry: empty when the stored
    // length is 0; otherwise cut at the first NUL, after wValueLength characters and at
    // the node's end, whichever comes first. wType is not consulted, since some
    // writers mark String entries as binary. Nothing when there is no such item.
    [[nodiscard]] std::optional<QString> text(QStringView Path) const;

    // The pairs of "\VarFileInfo\Translation", each low word language, high word code
    // page, as far as they lie inside their node. Empty when there is no table.
    [[nodiscard]] QList<quint32> translations() const;

private:
    QByteArray FData;
};

} // namespace kestrane::versionres
