// The body: the document made over it, its headers' names, its sections put in place
// from a source, and its bytes copied out. The small accessors are inline in the
// private header.
#include "ini/format/profiledocument_p.h"
#include "ini/format/bytescan.h"
#include "ini/format/lineformat.h"
#include "ini/format/trackingsink.h"

#include <algorithm>
#include <iterator>

namespace kestrane::ini {

ProfileDocumentPrivate::ProfileDocumentPrivate(const char *Body, qsizetype Size, BodyCodec Codec, BodyScanState &&Scan,
                                               BodySource &Source, std::unique_ptr<BodySource> Owned)
    : FBody(Body)
    , FSize(Size)
    , FSource(&Source)
    , FOwnSource(std::move(Owned))
    , FNames(std::move(Scan.names))
    , FNameBase(Scan.inPlace ? Body : FNames.data())
    , FNameLine(Scan.inPlace ? ~qsizetype(0) : 0)
    , FEol(std::move(Scan.eol))
    , FCodec(Codec)
    , FHeaders(std::move(Scan.headers))
    , FNameUnits(Scan.nameUnits)
{
    Q_ASSERT(!Scan.failed && (Scan.done || (!Scan.openHeader && Scan.offset == Size)));
    if (Scan.utf8) // it saw every byte: a scan that checks never stops early
        FResolved = Scan.utf8->finish() ? BodyCodec::Utf8 : BodyCodec::Windows1252;
}

std::pair<qsizetype, qsizetype> ProfileDocumentPrivate::wideName(qsizetype Index) const
{
    const HeaderRecord &h = FHeaders[Index];
    // Found again from the line, by the rule the scan found it by.
    qsizetype bracket = h.line;
    while (FBody[bracket] != '[')
        ++bracket;
    const qsizetype text = bracket + 1;
    const auto name = headerName(FBody + text, lineEndFrom(FBody, text, FSize) - text);
    Q_ASSERT(name);
    return {text + name->first, text + name->second};
}

QString ProfileDocumentPrivate::sectionName(qsizetype Index) const
{
    if (Index >= headerCount())
        return FTouched.at(Index).newName;
    const QByteArrayView name = nameBytes(Index);
    return decodeBytes(name.data(), name.size());
}

void ProfileDocumentPrivate::load(qsizetype Index)
{
    const qsizetype from = lineStart(Index), to = bodyEnd(Index);
    if (from == to)
        return;
    if (!FSource->load(from, to))
        throw BodyChanged{};
    FLoaded[from] = to;
    // The bytes must still be the section that was scanned: its header, and the line
    // break that the next header follows. The source checked the file's version; this
    // also catches a rewrite within one tick of the clock.
    if (Index + 1 < headerCount() && !isLineBreak(FBody[to - 1]))
        throw BodyChanged{};
    if (Index == 0)
        return;
    qsizetype bracket = from;
    while (bracket < to && isBlank(FBody[bracket]))
        ++bracket;
    if (bracket == to || FBody[bracket] != '[')
        throw BodyChanged{};
    const qsizetype end = lineEndFrom(FBody, bracket + 1, to);
    const auto name = headerName(FBody + bracket + 1, end - bracket - 1);
    if (!name || QByteArrayView(FBody + bracket + 1 + name->first, name->second - name->first) != nameBytes(Index))
        throw BodyChanged{};
}

bool ProfileDocumentPrivate::copyBody(qsizetype From, qsizetype To, TrackingSink &Out) const
{
    qsizetype pos = From;
    while (pos < To) {
        auto next = FLoaded.upper_bound(pos);
        if (next != FLoaded.begin()) {
            const auto loaded = std::prev(next);
            if (pos < loaded->second) {
                const qsizetype end = std::min(To, loaded->second);
                if (!Out.write(FBody + pos, end - pos))
                    return false;
                pos = end;
                continue;
            }
        }
        const qsizetype end = next == FLoaded.end() ? To : std::min(To, next->first);
        if (!Out.flush())
            return false;
        const std::optional<char> last = FSource->copyTo(pos, end, Out.target());
        if (!last)
            return false;
        Out.copied(*last);
        pos = end;
    }
    return true;
}

} // namespace kestrane::ini
