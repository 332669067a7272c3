#include "platform/ini/bodysource.h"

#include <atomic>

namespace kestrane::ini {

namespace {
// Shorter stretches are cheaper through memory than the calls a copy in the kernel takes.
std::atomic<qsizetype> directFrom{qsizetype(64) << 10};
} // namespace

qsizetype directCopyFrom()
{
    return directFrom.load(std::memory_order_relaxed);
}

void setDirectCopyFrom(qsizetype Bytes)
{
    directFrom.store(Bytes, std::memory_order_relaxed);
}

} // namespace kestrane::ini
