// The outline: where the headers and entries of the bytes a save would write stand,
// found in one pass over those bytes as serialize() puts them out, line by line. The
// duplicates keep no bytes in that pass: only the lines whose name's hash repeats in
// their section are read again, in a second pass, and their names compared there.
#include "ini/format/profiledocument_p.h"
#include "ini/format/bytescan.h"
#include "ini/format/lineformat.h"
#include "ini/format/profilerules.h"

#include <QHash>

#include <algorithm>
#include <cstring>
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
            const qsizetype end = lineEndFrom(Data, pos, Size);
            if (end == Size) { // the line goes on in the next piece
                FLine.append(Data + pos, Size - pos);
                break;
            }
            if (FLine.isEmpty()) {
                line(Data + pos, end - pos);
            } else {
                FLine.append(Data + pos, end - pos);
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

    void line(const char *Text, qsizetype Size)
    {
        if (FReread) {
            if (FRead.size() < FCandidates.size() && FCandidates[FRead.size()].line == FLineNo)
                reread(Text, Size);
            return;
        }
        qsizetype first = 0;
        while (first < Size && isBlank(Text[first]))
            ++first;
        if (first < Size && Text[first] == '[') {
            if (const auto name = headerName(Text + first + 1, Size - first - 1)) {
                header(FDoc.decodeBytes(Text + first + 1 + name->first, name->second - name->first),
                       column(Text, first));
                return;
            }
        }
        if (!FWanted || first == Size)
            return;
        scanEntries(Text, 0, Size, FDoc.FRules.inlineComments, [&](const Entry &E) {
            if (!E.bare())
                entry(Text, E);
            return false;
        });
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

    void entry(const char *Text, const Entry &E)
    {
        const QByteArrayView key(Text + E.keyStart, E.keyEnd - E.keyStart);
        if (FDuplicates) {
            // Only the hash until the section ends: the lines of the names that may
            // stand again are read again later.
            FBlock.push_back({FDoc.hashBytes(key), FLineNo, column(Text, E.keyStart)});
            return;
        }
        QString name = FDoc.decodeBytes(key.data(), key.size());
        QString folded = foldName(name);
        if (!FWantedKey.isEmpty() && folded != FWantedKey)
            return;
        const qsizetype copy = ++FKeyCopies[std::move(folded)];
        FOut.entries.push_back({FSection, std::move(name), FDoc.readValue(Text + E.valStart, E.valEnd - E.valStart),
                                FLineNo, column(Text, E.keyStart), copy, FSectionCopy});
    }

    // Duplicates: the section's entries whose names' hashes repeat are the candidates.
    void endBlock()
    {
        // Most sections repeat no name: their hashes, sorted, show it at once.
        FHashes.clear();
        for (const RawEntry &e : FBlock)
            FHashes.push_back(e.hash);
        std::sort(FHashes.begin(), FHashes.end());
        if (std::adjacent_find(FHashes.cbegin(), FHashes.cend()) != FHashes.cend()) {
            const qsizetype header = qsizetype(FOut.headers.size()) - 1; // -1: above the first header
            for (const RawEntry &e : FBlock) {
                const auto [from, to] = std::equal_range(FHashes.cbegin(), FHashes.cend(), e.hash);
                if (to - from >= 2)
                    FCandidates.push_back({e.line, e.column, header});
            }
        }
        FBlock.clear();
    }

    // The second pass: the name and value of a candidate's line.
    void reread(const char *Text, qsizetype Size)
    {
        scanEntries(Text, 0, Size, FDoc.FRules.inlineComments, [&](const Entry &E) {
            if (E.bare())
                return true;
            FRead.emplace_back(FDoc.decodeBytes(Text + E.keyStart, E.keyEnd - E.keyStart),
                               FDoc.readValue(Text + E.valStart, E.valEnd - E.valStart));
            return false;
        });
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
        quint32 hash;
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
    std::vector<quint32> FHashes; // their names' hashes, sorted
    std::vector<Candidate> FCandidates; // the entries whose hash repeats, in file order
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
