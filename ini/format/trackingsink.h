// The one buffer between a document's serialize() and its target (a file is written
// straight from it).
#pragma once

#include "ini/format/bodysource.h"
#include "ini/format/lineformat.h"

#include <QByteArray>

namespace kestrane::ini {

// Remembers the last byte written, so that added lines can start on a line of their
// own, and gathers small pieces into blocks: a save of many edits makes few writes.
class TrackingSink {
public:
    explicit TrackingSink(BodyTarget &Out)
        : FOut(Out)
    {
        FBuffer.reserve(kBlock);
    }
    // Where the bytes go past this sink, once flushed.
    [[nodiscard]] BodyTarget &target() noexcept { return FOut; }

    bool write(const char *Data, qsizetype Size)
    {
        if (Size <= 0)
            return true;
        FLast = Data[Size - 1];
        FAny = true;
        if (Size >= kBlock)
            return flush() && FOut.write(Data, Size);
        if (FBuffer.size() + Size > kBlock && !flush())
            return false;
        FBuffer.append(Data, Size);
        return true;
    }
    bool write(const QByteArray &Bytes) { return write(Bytes.constData(), Bytes.size()); }
    // Bytes ending in Last went out past this sink, after all it was given.
    void copied(char Last)
    {
        Q_ASSERT(FBuffer.isEmpty());
        FLast = Last;
        FAny = true;
    }
    bool startLine(const QByteArray &Eol) { return !FAny || isLineBreak(FLast) ? true : write(Eol); }
    bool flush()
    {
        if (FBuffer.isEmpty())
            return true;
        const bool ok = FOut.write(FBuffer.constData(), FBuffer.size());
        FBuffer.resize(0); // keeps its room
        return ok;
    }

private:
    // Large enough that a file is written in few calls.
    static constexpr qsizetype kBlock = 256 * 1024;
    BodyTarget &FOut;
    QByteArray FBuffer;
    char FLast = '\n';
    bool FAny = false;
};

} // namespace kestrane::ini
