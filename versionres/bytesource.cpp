#include "versionres/bytesource.h"

#include <QFileInfo>
#include <limits>

namespace kestrane::versionres {

namespace {

// No single read of the locators needs more; a larger count is a corrupt header.
constexpr quint64 kMaxRead = quint64(64) << 20;

} // namespace

std::optional<QByteArray> MemorySource::read(quint64 Offset, quint64 Count) const
{
    if (!contains(Offset, Count) || Count > kMaxRead)
        return std::nullopt;
    return FBytes.sliced(qsizetype(Offset), qsizetype(Count)).toByteArray();
}

FileSource::FileSource(const QString &FileName)
    : FFile(FileName)
{
    // Only regular files: a FIFO or a device could block or never end.
    if (FileName.isEmpty() || !QFileInfo(FileName).isFile())
        return;
    if (!FFile.open(QIODevice::ReadOnly))
        return;
    FSize = quint64(FFile.size());
}

std::optional<QByteArray> FileSource::read(quint64 Offset, quint64 Count) const
{
    if (!isOpen() || !contains(Offset, Count) || Count > kMaxRead
        || Offset > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    if (!FFile.seek(qint64(Offset)))
        return std::nullopt;
    QByteArray bytes = FFile.read(qint64(Count));
    if (quint64(bytes.size()) != Count)
        return std::nullopt;
    return bytes;
}

} // namespace kestrane::versionres
