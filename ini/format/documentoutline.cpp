// The outline: where the headers and entries of the bytes a save would write stand,
// found in one pass over those bytes as serialize() puts them out, line by line. The
// duplicates keep no bytes in that pass: only the lines whose name's key repeats in
// their section are read again, in a second pass, and their names compared there.
#include "ini/format/profiledocument_p.h"
#include "ini/format/bytescan.h"
#include "ini/format/lineformat.h"
#include "ini/format/profilerules.h"

#include <QHash>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace kestrane::ini {
namespace {

class OutlineWalk final : public BodyTarget {
public:
    OutlineWalk(const ProfileDocumentPrivate &Doc, const OutlineScope &Scope, bool Duplicates)
        : FDoc(Doc)
        , FScope(Scope)
        , FWantedName(foldName(trimmedName(Scope.section)))
        , FWantedKey(foldName(trimmedName(Scope.key)))
        , FDuplicates(Duplicates)
        // A character is one byte in Windows-1252 and its lead byte in UTF-8.
        , FMultiByte(Doc.codec() != BodyCodec::Windows1252)
    {
        FWanted = Duplicates || Scope.kind == OutlineScope::Every
            || (Scope.kind == OutlineScope::OneSection && FWantedName.isEmpty() && Scope.sectionCopy == 1);
    }

    bool write(const char *Data, qsizetype Size) override
    {
        qsizetype pos = 0;
        if (FAfterCR && Size > 0) {
            FAfterCR = false;
            pos = Data[0] == '\n' ? 1 : 0;
        }
        while (pos < Size) {
            if (!FWanted && FLine.isEmpty()) {
                // Lines of no interest are only counted, up to the next that may be a
                // header: the one that holds the next "[".
                pos = skipTo(Data, pos, Size);
                if (pos == Size)
                    break;
            }
            qsizetype end;
            if (FLine.isEmpty()) {
                // One scan finds the line's end and what it holds.
                const ScannedLine l = scanLine(Data, pos, Size);
                end = l.end;
                if (end == Size) { // the line goes on in the next piece
                    FLine.append(Data + pos, Size - pos);
                    break;
                }
                line(Data, l);
            } else {
                end = lineEndFrom(Data, pos, Size);
                FLine.append(Data + pos, end - pos);
                if (end == Size)
                    break;
                line(FLine.constData(), FLine.size());
                FLine.clear();
            }
            ++FLineNo;
            if (Data[end] == '\n') {
                pos = end + 1;
            } else if (end + 1 < Size) {
                pos = end + (Data[end + 1] == '\n' ? 2 : 1);
            } else { // a CRLF may span pieces
                FAfterCR = true;
                pos = Size;
            }
        }
        return true;
    }

    // Ends a pass over the bytes; true when the duplicates need a second one.
    bool endPass()
    {
        if (!FLine.isEmpty())
            line(FLine.constData(), FLine.size());
        FLine.clear();
        if (!FDuplicates || FReread)
            return false;
        endBlock();
        if (FCandidates.empty())
            return false;
        // The second pass reads the candidates' lines only.
        FReread = true;
        FWanted = true;
        FAfterCR = false;
        FLineNo = 1;
        FRead.reserve(FCandidates.size());
        return true;
    }

    DocumentOutline finish()
    {
        if (!FDuplicates)
            return std::move(FOut);
        repeatedEntries();
        // A header is repeated when its name stands again anywhere; the result in file
        // order.
        std::erase_if(FOut.headers, [&](const HeaderPlace &H) {
            return H.name.isEmpty() || FHeaderCopies.value(foldName(H.name)) < 2;
        });
        return std::move(FOut);
    }

private:
    // Counts the lines of [Pos, Size) that lie before the line of the next "[" and
    // returns where that line starts (Size when there is none: a line that goes on in
    // the next piece is kept in FLine).
    qsizetype skipTo(const char *Data, qsizetype Pos, qsizetype Size)
    {
        const void *hit = std::memchr(Data + Pos, '[', size_t(Size - Pos));
        const qsizetype bracket = hit ? static_cast<const char *>(hit) - Data : Size;
        qsizetype lineStart = bracket;
        while (lineStart > Pos && !isLineBreak(Data[lineStart - 1]))
            --lineStart;
        if (lineStart > Pos && lineStart < Size && Data[lineStart - 1] == '\r' && Data[lineStart] == '\n')
            ++lineStart; // a CRLF ends one line
        FLineNo += lineBreaks(Data + Pos, lineStart - Pos);
        if (bracket < Size)
            return lineStart;
        if (lineStart > Pos && Data[lineStart - 1] == '\r')
            FAfterCR = lineStart == Size;
        FLine.append(Data + lineStart, Size - lineStart);
        return Size;
    }

    // Line ends in Size bytes that end at a line's start: each LF, and each CR that no
    // LF follows.
    static qsizetype lineBreaks(const char *Data, qsizetype Size)
    {
        qsizetype count = std::count(Data, Data + Size, '\n');
        for (const char *cr = Data, *end = Data + Size;
             (cr = static_cast<const char *>(std::memchr(cr, '\r', size_t(end - cr)))) != nullptr; ++cr) {
            if (cr + 1 == end || cr[1] != '\n')
                ++count;
        }
        return count;
    }

    // Characters before At on the line Text, plus one.
    qsizetype column(const char *Text, qsizetype At) const
    {
        if (!FMultiByte)
            return At + 1;
        qsizetype chars = 0;
        for (qsizetype i = 0; i < At; ++i)
            chars += (quint8(Text[i]) & 0xC0) != 0x80;
        return chars + 1;
    }

    void line(const char *Text, qsizetype Size) { line(Text, scanLine(Text, 0, Size)); }

    // The line L of Text (its bytes from L.start, without its line break).
    void line(const char *Text, const ScannedLine &L)
    {
        if (FReread) {
            if (FRead.size() < FCandidates.size() && FCandidates[FRead.size()].line == FLineNo)
                reread(Text, L);
            return;
        }
        if (L.first < L.end && Text[L.first] == '[') {
            const char *open = Text + L.first + 1;
            if (const auto name = headerName(open, L.end - L.first - 1)) {
                header(FDoc.decodeBytes(open + name->first, name->second - name->first),
                       column(Text + L.start, L.first - L.start));
                return;
            }
        }
        if (!FWanted)
            return;
        if (const std::optional<Entry> e = lineEntry(Text, L, FDoc.rules().inlineComments); e && !e->bare())
            entry(Text, *e, L.start, L.end);
    }

    void header(QString Name, qsizetype Column)
    {
        if (FDuplicates)
            endBlock();
        const QString folded = foldName(Name);
        FSectionCopy = ++FHeaderCopies[folded];
        FWanted = FDuplicates || FScope.kind == OutlineScope::Every
            || (FScope.kind == OutlineScope::OneSection && !folded.isEmpty() && FSectionCopy == FScope.sectionCopy
                && folded == FWantedName);
        FKeyCopies.clear();
        FSection = Name;
        FOut.headers.push_back({std::move(Name), FLineNo, Column, FSectionCopy});
    }

    // The entry E of the line [LineStart, LineEnd) of Text.
    void entry(const char *Text, const Entry &E, qsizetype LineStart, qsizetype LineEnd)
    {
        const QByteArrayView key(Text + E.keyStart, E.keyEnd - E.keyStart);
        if (FDuplicates) {
            // Only the name's key until the section ends: the lines of the names that
            // may stand again are read again later.
            const quint64 k = nameKey(key, LineEnd - E.keyStart);
            const unsigned bit = seenBit(k);
            quint64 &word = FSeen[bit / 64];
            FMaybeRepeated |= (word >> (bit % 64)) & 1;
            word |= quint64(1) << (bit % 64);
            FBlock.push_back({k, FLineNo, column(Text + LineStart, E.keyStart - LineStart)});
            return;
        }
        QString name = FDoc.decodeBytes(key.data(), key.size());
        QString folded = foldName(name);
        if (!FWantedKey.isEmpty() && folded != FWantedKey)
            return;
        const qsizetype copy = ++FKeyCopies[std::move(folded)];
        FOut.entries.push_back({FSection, std::move(name), FDoc.readValue(Text + E.valStart, E.valEnd - E.valStart),
                                FLineNo, column(Text + LineStart, E.keyStart - LineStart), copy, FSectionCopy});
    }

    // What tells the names of a section apart at little cost: a name whose folded form
    // is at most 16 ASCII bytes by those bytes, any other by the hash of its folded
    // form. Equal names give equal keys; the lines of equal keys are read again and
    // their names compared. Readable: the bytes that may be read from Name's start.
    quint64 nameKey(QByteArrayView Name, qsizetype Readable) const
    {
        if (Name.size() <= 16) {
            if (const auto key = shortAsciiKey(Name.data(), Name.size(), Readable))
                return *key;
        }
        const QString folded = FDoc.foldedBytes(Name);
        if (folded.size() <= 16 && isAsciiText(folded)) { // such as the Kelvin sign's "k"
            char narrow[16];
            for (qsizetype i = 0; i < folded.size(); ++i)
                narrow[i] = char(folded[i].unicode());
            return *shortAsciiKey(narrow, folded.size(), 16);
        }
        return quint64(FoldHash::ofFolded(folded)) | (quint64(1) << 63);
    }

    // The key of Size (<= 16) bytes at Data that are all ASCII, folded, in 16 bytes;
    // nothing for other bytes.
    static std::optional<quint64> shortAsciiKey(const char *Data, qsizetype Size, qsizetype Readable)
    {
        alignas(16) unsigned char bytes[16] = {};
#ifdef __SSE2__
        __m128i x;
        if (Readable >= 16) {
            x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Data));
        } else {
            std::memcpy(bytes, Data, size_t(Size));
            x = _mm_load_si128(reinterpret_cast<const __m128i *>(bytes));
        }
        const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        x = _mm_and_si128(x, _mm_cmpgt_epi8(_mm_set1_epi8(char(Size)), index));
        if (_mm_movemask_epi8(x) != 0)
            return std::nullopt;
        const __m128i upper =
            _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(x, _mm_set1_epi8('Z' + 1)));
        _mm_store_si128(reinterpret_cast<__m128i *>(bytes), _mm_add_epi8(x, _mm_and_si128(upper, _mm_set1_epi8(0x20))));
#else
        Q_UNUSED(Readable);
        for (qsizetype i = 0; i < Size; ++i) {
            const auto c = static_cast<unsigned char>(Data[i]);
            if (c >= 0x80)
                return std::nullopt;
            bytes[i] = static_cast<unsigned char>(FoldHash::foldAscii(c));
        }
#endif
        quint64 low, high;
        std::memcpy(&low, bytes, 8);
        std::memcpy(&high, bytes + 8, 8);
        // Mixed into 63 bits; names hold no NUL, so the zeros after one tell its size.
        const quint64 h = (low * 0x9E3779B97F4A7C15ULL) ^ ((high + 0x632BE59BD9B4E019ULL) * 0xC2B2AE3D27D4EB4FULL);
        return (h ^ (h >> 31)) & ~(quint64(1) << 63);
    }

    // The bit of FSeen that stands for a name's key.
    static unsigned seenBit(quint64 Key)
    {
        return unsigned(Key ^ (Key >> 32)) & (kSeenBits - 1);
    }

    // Duplicates: the section's entries whose names' keys repeat are the candidates.
    void endBlock()
    {
        // Most sections repeat no name: each key set a bit of its own, and nothing more
        // is looked at. Else the keys, sorted, show which repeat.
        if (FBlock.size() > FSeen.size())
            std::fill(FSeen.begin(), FSeen.end(), 0);
        else
            for (const RawEntry &e : FBlock)
                FSeen[seenBit(e.key) / 64] = 0;
        if (!std::exchange(FMaybeRepeated, false)) {
            FBlock.clear();
            return;
        }
        FNameKeys.clear();
        for (const RawEntry &e : FBlock)
            FNameKeys.push_back(e.key);
        std::sort(FNameKeys.begin(), FNameKeys.end());
        if (std::adjacent_find(FNameKeys.cbegin(), FNameKeys.cend()) != FNameKeys.cend()) {
            const qsizetype header = qsizetype(FOut.headers.size()) - 1; // -1: above the first header
            for (const RawEntry &e : FBlock) {
                const auto [from, to] = std::equal_range(FNameKeys.cbegin(), FNameKeys.cend(), e.key);
                if (to - from >= 2)
                    FCandidates.push_back({e.line, e.column, header});
            }
        }
        FBlock.clear();
    }

    // The second pass: the name and value of a candidate's line.
    void reread(const char *Text, const ScannedLine &L)
    {
        if (const std::optional<Entry> e = lineEntry(Text, L, FDoc.rules().inlineComments); e && !e->bare())
            FRead.emplace_back(FDoc.decodeBytes(Text + e->keyStart, e->keyEnd - e->keyStart),
                               FDoc.readValue(Text + e->valStart, e->valEnd - e->valStart));
        Q_ASSERT(FRead.size() == FCandidates.size() || FCandidates[FRead.size()].line > FLineNo);
    }

    // The candidates whose name stands twice in their section, in file order.
    void repeatedEntries()
    {
        if (FRead.size() != FCandidates.size())
            throw BodyChanged{}; // the second pass did not find the first one's lines
        for (size_t from = 0; from < FCandidates.size();) {
            size_t to = from;
            while (to < FCandidates.size() && FCandidates[to].header == FCandidates[from].header)
                ++to;
            QHash<QString, qsizetype> copies;
            for (size_t i = from; i < to; ++i)
                ++copies[foldName(FRead[i].first)];
            const qsizetype header = FCandidates[from].header;
            const QString section = header < 0 ? QString() : FOut.headers[size_t(header)].name;
            const qsizetype sectionCopy = header < 0 ? 1 : FOut.headers[size_t(header)].occurrence;
            QHash<QString, qsizetype> seen;
            for (size_t i = from; i < to; ++i) {
                const QString folded = foldName(FRead[i].first);
                if (copies.value(folded) < 2)
                    continue;
                FOut.entries.push_back({section, std::move(FRead[i].first), std::move(FRead[i].second),
                                        FCandidates[i].line, FCandidates[i].column, ++seen[folded], sectionCopy});
            }
            from = to;
        }
    }

    struct RawEntry {
        quint64 key;
        qsizetype line, column;
    };
    struct Candidate {
        qsizetype line, column;
        qsizetype header; // its section's index in FOut.headers
    };

    const ProfileDocumentPrivate &FDoc;
    const OutlineScope &FScope;
    const QString FWantedName, FWantedKey;
    const bool FDuplicates;
    const bool FMultiByte;
    bool FWanted = false;
    QByteArray FLine; // a line that spans pieces
    bool FAfterCR = false;
    qsizetype FLineNo = 1;
    QHash<QString, qsizetype> FHeaderCopies, FKeyCopies;
    QString FSection;
    qsizetype FSectionCopy = 1;
    std::vector<RawEntry> FBlock; // the entries of the section at hand, for duplicates
    static constexpr unsigned kSeenBits = 1u << 16;
    std::vector<quint64> FSeen = std::vector<quint64>(kSeenBits / 64); // a bit per key seen in it
    bool FMaybeRepeated = false; // a key's bit was set already
    std::vector<quint64> FNameKeys; // their names' keys, sorted
    std::vector<Candidate> FCandidates; // the entries whose key repeats, in file order
    std::vector<std::pair<QString, QString>> FRead; // their names and values, read again
    bool FReread = false;
    DocumentOutline FOut;
};

} // namespace

DocumentOutline outlineOf(const ProfileDocumentPrivate &Document, const OutlineScope &Scope, bool Duplicates)
{
    OutlineWalk walk(Document, Scope, Duplicates);
    do {
        if (!Document.serialize(walk))
            throw BodyChanged{};
    } while (walk.endPass());
    return walk.finish();
}

} // namespace kestrane::ini
