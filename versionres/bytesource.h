// Random access to the bytes of a file or of a buffer, for the locators that find a
// version block inside an executable without loading the whole file.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <optional>

namespace kestrane::versionres {

class ByteSource {
public:
    virtual ~ByteSource() = default;

    [[nodiscard]] virtual quint64 size() const = 0;

    // Exactly Count bytes at Offset. Nothing when any of them lies outside size() or the
    // read fails.
    [[nodiscard]] virtual std::optional<QByteArray> read(quint64 Offset, quint64 Count) const = 0;

    // True when [Offset, Offset + Count) lies inside size(), without overflow.
    [[nodiscard]] bool contains(quint64 Offset, quint64 Count) const
    {
        const quint64 total = size();
        return Offset <= total && Count <= total - Offset;
    }
};

// A view of bytes owned by the caller, which must outlive the source.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(QByteArrayView Bytes)
        : FBytes(Bytes)
    {
    }

    [[nodiscard]] quint64 size() const override { return quint64(FBytes.size()); }
    [[nodiscard]] std::optional<QByteArray> read(quint64 Offset, quint64 Count) const override;

private:
    QByteArrayView FBytes;
};

// A file opened for reading; isOpen() is false when it could not be opened or is not a
// regular file.
class FileSource final : public ByteSource {
public:
    explicit FileSource(const QString &FileName);

    [[nodiscard]] bool isOpen() const { return FFile.isOpen(); }
    [[nodiscard]] quint64 size() const override { return FSize; }
    [[nodiscard]] std::optional<QByteArray> read(quint64 Offset, quint64 Count) const override;

private:
    mutable QFile FFile;
    quint64 FSize = 0;
};

} // namespace kestrane::versionres
