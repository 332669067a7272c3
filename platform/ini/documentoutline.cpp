// The outline: where the headers and entries of the bytes a save would write stand,
// found in one pass over those bytes as serialize() puts them out, line by line.
#include "platform/ini/profiledocument_p.h"
#include "platform/ini/bytescan.h"
#include "platform/ini/lineformat.h"
#include "platform/ini/profilerules.h"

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

    DocumentOutline finish()
    {
        if (!FLine.isEmpty())
            line(FLine.constData(), FLine.size());
        if (!FDuplicates)
            return std::move(FOut);
        endBlock();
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
            // Kept raw until the section ends: only the names that stand again are
            // decoded then.
            FBlock.push_back({FDoc.hashBytes(key), FLineNo, column(Text, E.keyStart), qsizetype(FBlockBytes.size()),
                              key.size(), E.valEnd - E.valStart});
            FBlockBytes.insert(FBlockBytes.end(), key.begin(), key.end());
            FBlockBytes.insert(FBlockBytes.end(), Text + E.valStart, Text + E.valEnd);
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

    // Duplicates: the section's entries whose name stands twice in it.
    void endBlock()
    {
        // Most sections repeat no name: their hashes, sorted, show it at once.
        FHashes.clear();
        for (const RawEntry &e : FBlock)
            FHashes.push_back(e.hash);
        std::sort(FHashes.begin(), FHashes.end());
        if (std::adjacent_find(FHashes.cbegin(), FHashes.cend()) != FHashes.cend())
            repeatedEntries();
        FBlock.clear();
        FBlockBytes.clear();
    }

    // The entries of a section whose hashes repeat: those whose name stands twice.
    void repeatedEntries()
    {
        QHash<QString, qsizetype> copies;
        std::vector<std::pair<QString, const RawEntry *>> candidates;
        for (const RawEntry &e : FBlock) {
            const auto [from, to] = std::equal_range(FHashes.cbegin(), FHashes.cend(), e.hash);
            if (to - from < 2)
                continue;
            QString name = FDoc.decodeBytes(FBlockBytes.data() + e.at, e.keySize);
            ++copies[foldName(name)];
            candidates.emplace_back(std::move(name), &e);
        }
        QHash<QString, qsizetype> seen;
        for (auto &[name, e] : candidates) {
            const QString folded = foldName(name);
            if (copies.value(folded) < 2)
                continue;
            const char *value = FBlockBytes.data() + e->at + e->keySize;
            FOut.entries.push_back({FSection, std::move(name), FDoc.readValue(value, e->valueSize), e->line, e->column,
                                    ++seen[folded], FSectionCopy});
        }
    }

    struct RawEntry {
        quint32 hash;
        qsizetype line, column, at, keySize, valueSize;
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
    std::vector<char> FBlockBytes; // their key and value bytes
    std::vector<quint32> FHashes; // their names' hashes, sorted
    DocumentOutline FOut;
};

} // namespace

DocumentOutline outlineOf(const ProfileDocumentPrivate &Document, const OutlineScope &Scope, bool Duplicates)
{
    OutlineWalk walk(Document, Scope, Duplicates);
    if (!Document.serialize(walk))
        throw BodyChanged{};
    return walk.finish();
}

} // namespace kestrane::ini
