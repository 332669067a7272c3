#include "ini/format/bodysource.h"
#include "ini/format/utf8.h"

#include <atomic>

namespace kestrane::ini {

namespace {
// Shorter stretches are cheaper through memory than the calls a copy in the kernel takes.
std::atomic<qsizetype> GDirectFrom{qsizetype(64) << 10};
} // namespace

std::optional<char> MemoryBody::copyTo(qsizetype From, qsizetype To, BodyTarget &Target)
{
    if (!Target.write(FBody + From, To - From))
        return std::nullopt;
    return FBody[To - 1];
}

std::optional<bool> MemoryBody::isUtf8()
{
    return isValidUtf8(FBody, FSize);
}

qsizetype directCopyFrom()
{
    return GDirectFrom.load(std::memory_order_relaxed);
}

void setDirectCopyFrom(qsizetype Bytes)
{
    GDirectFrom.store(Bytes, std::memory_order_relaxed);
}

} // namespace kestrane::ini
