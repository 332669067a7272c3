#include "platform/ini/profiledocument.h"

#include <cstring>

namespace kestrane::ini {
namespace {

bool isLineBreak(char C) noexcept { return C == '\n' || C == '\r'; }

bool isAscii(const char *Data, qsizetype Size)
{
    for (qsizetype i = 0; i < Size; ++i) {
        if (static_cast<unsigned char>(Data[i]) >= 0x80)
            return false;
    }
    return true;
}

bool holdsLineBreakOrNul(QStringView Text)
{
    for (QChar c : Text) {
        if (c == u'\n' || c == u'\r' || c == u'\0')
            return true;
    }
    return false;
}

// The form names are compared in. Most names are ASCII, which folds to lower case
// without Unicode tables.
QString folded(QStringView Name)
{
    QString out(Name.size(), Qt::Uninitialized);
    QChar *d = out.data();
    for (qsizetype i = 0; i < Name.size(); ++i) {
        const char16_t c = Name[i].unicode();
        if (c >= 0x80)
            return Name.toString().toCaseFolded();
        d[i] = QChar(c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c);
    }
    return out;
}

// FNV-1a over the UTF-16 code units of a folded name.
quint64 hashFolded(QStringView Folded)
{
    quint64 h = 1469598103934665603ULL;
    for (QChar c : Folded)
        h = (h ^ c.unicode()) * 1099511628211ULL;
    return h;
}

// hashFolded of the folded name, without building it, for ASCII names.
std::optional<quint64> hashAsciiFolded(QByteArrayView Bytes)
{
    quint64 h = 1469598103934665603ULL;
    for (char b : Bytes) {
        const auto c = static_cast<unsigned char>(b);
        if (c >= 0x80)
            return std::nullopt;
        h = (h ^ (c >= 'A' && c <= 'Z' ? c + 32u : c)) * 1099511628211ULL;
    }
    return h;
}

// The first of equal names is the one that counts.
void addFirst(QHash<QString, qsizetype> &Index, QString Key, qsizetype Value)
{
    auto it = Index.find(Key);
    if (it == Index.end())
        Index.insert(std::move(Key), Value);
}

// [From, To) without the blanks at both ends.
void trimRange(const char *Body, qsizetype &From, qsizetype &To)
{
    while (From < To && isBlank(Body[From]))
        ++From;
    while (To > From && isBlank(Body[To - 1]))
        --To;
}

// A value without one pair of matching outer quotes.
void unquoteRange(const char *Body, qsizetype &From, qsizetype &To)
{
    if (To - From >= 2 && (Body[From] == '"' || Body[From] == '\'') && Body[To - 1] == Body[From]) {
        ++From;
        --To;
    }
}

// Remembers the last byte written, so that added lines can start on a line of their own.
class TrackingSink {
public:
    explicit TrackingSink(const ProfileDocument::Sink &Out) : FOut(Out) {}

    bool write(const char *Data, qsizetype Size)
    {
        if (Size <= 0)
            return true;
        FLast = Data[Size - 1];
        FAny = true;
        return FOut(Data, Size);
    }
    bool write(const QByteArray &Bytes) { return write(Bytes.constData(), Bytes.size()); }
    bool startLine(const QByteArray &Eol)
    {
        return !FAny || isLineBreak(FLast) ? true : write(Eol);
    }

private:
    const ProfileDocument::Sink &FOut;
    char FLast = '\n';
    bool FAny = false;
};

} // namespace

TextProblem checkText(QStringView Text)
{
    return holdsLineBreakOrNul(Text) ? TextProblem::LineBreakOrNul : TextProblem::None;
}

TextProblem checkNewKey(QStringView Key)
{
    const QStringView key = trimmedName(Key);
    if (holdsLineBreakOrNul(key))
        return TextProblem::LineBreakOrNul;
    if (key.contains(u'='))
        return TextProblem::Equals;
    if (key.startsWith(u'[') || key.startsWith(u';') || key.startsWith(u'#'))
        return TextProblem::LeadingMarker;
    return TextProblem::None;
}

QStringView trimmedName(QStringView Name)
{
    qsizetype from = 0, to = Name.size();
    auto blank = [](QChar c) {
        return c.unicode() < 0x80 && isBlank(static_cast<char>(c.unicode()));
    };
    while (from < to && blank(Name[from]))
        ++from;
    while (to > from && blank(Name[to - 1]))
        --to;
    return Name.sliced(from, to - from);
}

ProfileDocument::ProfileDocument(const char *Body, qsizetype Size, BodyCodec Codec)
    : FBody(Body), FSize(Size), FCodec(Codec)
{
    scanHeaders();
}

void ProfileDocument::scanHeaders()
{
    SectionData nameless;
    nameless.lineStart = 0;
    nameless.bodyStart = 0;
    nameless.nameless = true;
    FSections.push_back(std::move(nameless));

    qsizetype pos = 0;
    while (pos < FSize) {
        // Headers are rare: look only at each "[", and keep those that open a line.
        const void *hit = std::memchr(FBody + pos, '[', static_cast<size_t>(FSize - pos));
        if (!hit)
            break;
        const qsizetype bracket = static_cast<const char *>(hit) - FBody;
        qsizetype lineStart = bracket;
        while (lineStart > 0 && isBlank(FBody[lineStart - 1]))
            --lineStart;
        if (lineStart > 0 && !isLineBreak(FBody[lineStart - 1])) {
            pos = bracket + 1;
            continue;
        }
        qsizetype end = bracket + 1, close = -1;
        bool content = true; // a NUL ends the line's content
        for (; end < FSize && !isLineBreak(FBody[end]); ++end) {
            if (FBody[end] == '\0')
                content = false;
            else if (content && FBody[end] == ']')
                close = end;
        }
        qsizetype next = end;
        if (end < FSize)
            next = (FBody[end] == '\r' && end + 1 < FSize && FBody[end + 1] == '\n') ? end + 2 : end + 1;
        pos = next;
        if (close < 0)
            continue;
        FSections.back().bodyEnd = lineStart;
        SectionData s;
        s.lineStart = lineStart;
        s.bodyStart = next;
        s.nameStart = bracket + 1;
        s.nameEnd = close;
        trimRange(FBody, s.nameStart, s.nameEnd);
        FSections.push_back(std::move(s));
    }
    FSections.back().bodyEnd = FSize;
}

QString ProfileDocument::decode(qsizetype From, qsizetype To) const
{
    return decodeBytes(FBody + From, To - From);
}

QString ProfileDocument::sectionName(const SectionData &S) const
{
    if (S.lineStart < 0)
        return S.newName;
    return decode(S.nameStart, S.nameEnd);
}

ProfileDocument::SectionData *ProfileDocument::findSection(QStringView Name)
{
    // A save writes many keys of one section: remember the last name asked for.
    if (FLastIndex >= 0 && Name == FLastName)
        return &FSections[size_t(FLastIndex)];
    const QString wanted = folded(trimmedName(Name));
    qsizetype found = -1;
    if (!FIndexBuilt && !FLookedUp) {
        // One look-up (opening a section) is cheaper as a scan than building the index.
        FLookedUp = true;
        for (qsizetype i = 0; i < qsizetype(FSections.size()) && found < 0; ++i) {
            const SectionData &s = FSections[size_t(i)];
            if (s.erased)
                continue;
            const bool same = s.lineStart < 0
                                  ? folded(s.newName) == wanted
                                  : sameKey(QByteArrayView(FBody + s.nameStart, s.nameEnd - s.nameStart), wanted);
            if (same)
                found = i;
        }
    } else {
        if (!FIndexBuilt) {
            FSectionIndex.clear();
            FSectionIndex.reserve(qsizetype(FSections.size()));
            for (qsizetype i = 0; i < qsizetype(FSections.size()); ++i) {
                const SectionData &s = FSections[size_t(i)];
                if (!s.erased)
                    addFirst(FSectionIndex, folded(sectionName(s)), i);
            }
            FIndexBuilt = true;
        }
        found = FSectionIndex.value(wanted, -1);
    }
    if (found < 0)
        return nullptr;
    FLastName = Name.toString();
    FLastIndex = found;
    return &FSections[size_t(found)];
}

void ProfileDocument::parseEntries(SectionData &S) const
{
    if (S.parsed)
        return;
    S.parsed = true;
    if (S.lineStart < 0)
        return;
    qsizetype pos = S.bodyStart;
    const qsizetype stop = S.bodyEnd;
    while (pos < stop) {
        const qsizetype lineStart = pos;
        qsizetype end = pos, eq = -1, nul = -1;
        for (; end < stop; ++end) {
            const char c = FBody[end];
            if (isLineBreak(c))
                break;
            if (c == '\0') {
                if (nul < 0)
                    nul = end;
            } else if (c == '=' && eq < 0 && nul < 0) {
                eq = end;
            }
        }
        pos = end;
        if (end < stop)
            pos = (FBody[end] == '\r' && end + 1 < stop && FBody[end + 1] == '\n') ? end + 2 : end + 1;
        if (eq < 0)
            continue;
        const qsizetype contentEnd = nul >= 0 ? nul : end;
        qsizetype first = lineStart;
        while (first < eq && isBlank(FBody[first]))
            ++first;
        if (FBody[first] == ';' || FBody[first] == '#')
            continue;
        Entry e{first, eq, eq + 1, contentEnd, pos};
        trimRange(FBody, e.keyStart, e.keyEnd);
        trimRange(FBody, e.valStart, e.valEnd);
        if (e.valStart == e.valEnd)
            e.valStart = e.valEnd = contentEnd; // a value typed later goes after the blanks
        S.entries.push_back(std::move(e));
    }
}

QByteArrayView ProfileDocument::keyBytes(const SectionData &S, qsizetype Key) const
{
    if (Key < 0)
        return S.added[size_t(-Key - 1)].key;
    const Entry &e = S.entries[size_t(Key)];
    return QByteArrayView(FBody + e.keyStart, e.keyEnd - e.keyStart);
}

namespace {

qsizetype slotKey(qsizetype Slot) { return Slot > 0 ? Slot - 1 : Slot; }

} // namespace

BodyCodec ProfileDocument::codec() const
{
    // Whether a file without a mark is UTF-8 takes a look at all of it: done only
    // when text that is not ASCII has to be decoded or encoded, where it matters.
    if (!FResolved)
        FResolved = FCodec != BodyCodec::Utf8OrWindows1252 ? FCodec
                    : isValidUtf8(FBody, FSize)          ? BodyCodec::Utf8
                                                         : BodyCodec::Windows1252;
    return *FResolved;
}

QString ProfileDocument::decodeBytes(const char *Data, qsizetype Size) const
{
    if (isAscii(Data, Size))
        return QString::fromLatin1(Data, Size);
    return decodeText(codec(), Data, Size);
}

void ProfileDocument::appendDecoded(const char *Data, qsizetype Size, QString &Out) const
{
    appendText(isAscii(Data, Size) ? BodyCodec::Windows1252 : codec(), Data, Size, Out);
}

std::optional<QByteArray> ProfileDocument::encode(QStringView Text, char32_t *BadChar) const
{
    bool ascii = true;
    for (QChar c : Text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        return Text.toLatin1();
    return encodeText(codec(), Text, BadChar);
}

QString ProfileDocument::foldedKey(QByteArrayView Bytes) const
{
    QString out(Bytes.size(), Qt::Uninitialized);
    QChar *d = out.data();
    for (qsizetype i = 0; i < Bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(Bytes[i]);
        if (c >= 0x80)
            return decodeText(codec(), Bytes.data(), Bytes.size()).toCaseFolded();
        d[i] = QChar(c >= 'A' && c <= 'Z' ? char16_t(c + 32) : char16_t(c));
    }
    return out;
}

quint64 ProfileDocument::keyHash(QByteArrayView Bytes) const
{
    if (const auto h = hashAsciiFolded(Bytes))
        return *h;
    return hashFolded(foldedKey(Bytes));
}

bool ProfileDocument::sameKey(QByteArrayView Bytes, QStringView Folded) const
{
    if (hashAsciiFolded(Bytes)) {
        if (Bytes.size() != Folded.size())
            return false;
        for (qsizetype i = 0; i < Bytes.size(); ++i) {
            const auto c = static_cast<unsigned char>(Bytes[i]);
            if ((c >= 'A' && c <= 'Z' ? c + 32u : c) != Folded[i].unicode())
                return false;
        }
        return true;
    }
    return foldedKey(Bytes) == Folded;
}

qsizetype ProfileDocument::insertKey(SectionData &S, qsizetype Key) const
{
    if ((S.keyCount + 1) * 2 > qsizetype(S.keySlots.size())) {
        // Grow, and place every key again; the first of equal keys stays first.
        size_t size = 16;
        while (size < size_t(S.keyCount + 1) * 4)
            size *= 2;
        S.keySlots.assign(size, {});
        S.keyCount = 0;
        for (qsizetype i = 0; i < qsizetype(S.entries.size()) && i != Key; ++i)
            insertKey(S, i);
        for (qsizetype j = 0; j < qsizetype(S.added.size()) && -j - 1 != Key && Key < 0; ++j)
            insertKey(S, -j - 1);
    }
    const QByteArrayView bytes = keyBytes(S, Key);
    const auto hash = quint32(keyHash(bytes));
    const size_t mask = S.keySlots.size() - 1;
    size_t i = hash & mask;
    QString folded; // built only when another key has the same hash
    for (; S.keySlots[i].key != 0; i = (i + 1) & mask) {
        if (S.keySlots[i].hash != hash)
            continue;
        if (folded.isNull())
            folded = foldedKey(bytes);
        const qsizetype listed = slotKey(S.keySlots[i].key);
        if (sameKey(keyBytes(S, listed), folded))
            return listed;
    }
    S.keySlots[i] = {qint32(Key >= 0 ? Key + 1 : Key), hash};
    ++S.keyCount;
    return Key;
}

void ProfileDocument::buildKeys(SectionData &S) const
{
    if (S.keysBuilt)
        return;
    parseEntries(S);
    S.keysBuilt = true;
    size_t size = 16; // room for all, so that building never grows the table
    while (size < (S.entries.size() + S.added.size()) * 2 + 2)
        size *= 2;
    S.keySlots.assign(size, {});
    for (qsizetype i = 0; i < qsizetype(S.entries.size()); ++i) {
        if (const qsizetype first = insertKey(S, i); first != i)
            S.repeats.emplace_back(i, first);
    }
    for (qsizetype j = 0; j < qsizetype(S.added.size()); ++j)
        insertKey(S, -j - 1);
}

std::optional<qsizetype> ProfileDocument::findKey(SectionData &S, QStringView Key) const
{
    buildKeys(S);
    if (S.keySlots.empty())
        return std::nullopt;
    const QString name = folded(trimmedName(Key));
    const auto hash = quint32(hashFolded(name));
    const size_t mask = S.keySlots.size() - 1;
    for (size_t i = hash & mask; S.keySlots[i].key != 0; i = (i + 1) & mask) {
        if (S.keySlots[i].hash != hash)
            continue;
        const qsizetype k = slotKey(S.keySlots[i].key);
        if (sameKey(keyBytes(S, k), name))
            return k;
    }
    return std::nullopt;
}

QString ProfileDocument::readValue(const char *Raw, qsizetype Size) const
{
    qsizetype from = 0, to = Size;
    trimRange(Raw, from, to);
    unquoteRange(Raw, from, to);
    return decodeBytes(Raw + from, to - from);
}

QStringList ProfileDocument::sectionNames() const
{
    QStringList names;
    for (const SectionData &s : FSections) {
        if (s.nameless || s.erased)
            continue;
        QString name = sectionName(s);
        if (!name.isEmpty())
            names.append(std::move(name));
    }
    return names;
}

QStringList ProfileDocument::keyNames(QStringView Section)
{
    QStringList keys;
    auto *s = findSection(Section);
    if (!s)
        return keys;
    parseEntries(*s);
    keys.reserve(qsizetype(s->entries.size() + s->added.size()));
    for (const Entry &e : s->entries)
        keys.append(decode(e.keyStart, e.keyEnd));
    for (const Added &a : s->added)
        keys.append(decodeBytes(a.key.constData(), a.key.size()));
    return keys;
}

QStringList ProfileDocument::sectionValues(QStringView Section)
{
    QStringList lines;
    auto *s = findSection(Section);
    if (!s)
        return lines;
    buildKeys(*s);
    lines.reserve(qsizetype(s->entries.size() + s->added.size()));
    auto repeat = s->repeats.cbegin();
    for (qsizetype i = 0; i < qsizetype(s->entries.size()); ++i) {
        const Entry &e = s->entries[size_t(i)];
        // A key that stands twice reads, both times, as its first entry does.
        if (repeat != s->repeats.cend() && repeat->first == i) {
            lines.append(decode(e.keyStart, e.keyEnd) + u'=' + entryValue(*s, repeat->second));
            ++repeat;
            continue;
        }
        if (e.newValue >= 0) {
            const QByteArray &raw = s->newValues[size_t(e.newValue)];
            lines.append(decode(e.keyStart, e.keyEnd) + u'=' + readValue(raw.constData(), raw.size()));
            continue;
        }
        // One allocation a line: the hot path of opening a large section.
        qsizetype from = e.valStart, to = e.valEnd;
        unquoteRange(FBody, from, to);
        QString line;
        line.reserve(e.keyEnd - e.keyStart + 1 + to - from);
        appendDecoded(FBody + e.keyStart, e.keyEnd - e.keyStart, line);
        line += u'=';
        appendDecoded(FBody + from, to - from, line);
        lines.append(std::move(line));
    }
    for (const Added &a : s->added) {
        lines.append(decodeBytes(a.key.constData(), a.key.size()) + u'='
                     + readValue(a.value.constData(), a.value.size()));
    }
    return lines;
}

std::optional<QString> ProfileDocument::value(QStringView Section, QStringView Key)
{
    auto *s = findSection(Section);
    if (!s)
        return std::nullopt;
    const auto k = findKey(*s, Key);
    if (!k)
        return std::nullopt;
    return entryValue(*s, *k);
}

QString ProfileDocument::entryValue(const SectionData &S, qsizetype Key) const
{
    if (Key < 0) {
        const Added &a = S.added[size_t(-Key - 1)];
        return readValue(a.value.constData(), a.value.size());
    }
    const Entry &e = S.entries[size_t(Key)];
    if (e.newValue >= 0) {
        const QByteArray &raw = S.newValues[size_t(e.newValue)];
        return readValue(raw.constData(), raw.size());
    }
    return readValue(FBody + e.valStart, e.valEnd - e.valStart);
}

void ProfileDocument::setNewValue(SectionData &S, Entry &E, QByteArray Raw)
{
    if (E.newValue < 0) {
        E.newValue = qint32(S.newValues.size());
        S.newValues.push_back(std::move(Raw));
    } else {
        S.newValues[size_t(E.newValue)] = std::move(Raw);
    }
}

EditStatus ProfileDocument::writeString(QStringView Section, QStringView Key, QStringView Value,
                                        char32_t *BadChar)
{
    const QStringView section = trimmedName(Section), key = trimmedName(Key);
    if (checkText(section) != TextProblem::None)
        return EditStatus::BadSection;
    if (checkText(key) != TextProblem::None)
        return EditStatus::BadKey;
    if (checkText(Value) != TextProblem::None)
        return EditStatus::BadValue;
    auto value = encode(Value, BadChar);
    if (!value)
        return EditStatus::Unencodable;

    qsizetype sectionIndex = -1;
    if (auto *s = findSection(section)) {
        sectionIndex = s - FSections.data();
        if (const auto k = findKey(*s, key)) {
            // Equal to what a read yields: leave the line as it is, quotes and all.
            if (entryValue(*s, *k) == Value)
                return EditStatus::Ok;
            if (key.startsWith(u'[') && Value.contains(u']'))
                return EditStatus::BracketValue;
            if (*k < 0)
                s->added[size_t(-*k - 1)].value = std::move(*value);
            else
                setNewValue(*s, s->entries[size_t(*k)], std::move(*value));
            FModified = true;
            return EditStatus::Ok;
        }
    }

    // A new line: its key must read back as the same key.
    if (checkNewKey(key) != TextProblem::None)
        return EditStatus::BadKey;
    auto keyText = encode(key, BadChar);
    if (!keyText)
        return EditStatus::Unencodable;
    if (sectionIndex < 0) {
        if (!encode(section, BadChar))
            return EditStatus::Unencodable;
        SectionData added;
        added.newName = section.toString();
        added.parsed = true;
        sectionIndex = qsizetype(FSections.size());
        FSections.push_back(std::move(added));
        if (FIndexBuilt)
            addFirst(FSectionIndex, folded(section), sectionIndex);
    }
    SectionData &s = FSections[size_t(sectionIndex)];
    s.added.push_back({std::move(*keyText), std::move(*value)});
    if (s.keysBuilt)
        insertKey(s, -qsizetype(s.added.size()));
    FModified = true;
    return EditStatus::Ok;
}

void ProfileDocument::eraseSection(QStringView Section)
{
    auto *s = findSection(Section);
    if (!s)
        return;
    parseEntries(*s);
    s->erased = true;
    FIndexBuilt = false;
    FLastIndex = -1;
    const bool removesText = s->lineStart >= 0 && (!s->nameless || !s->entries.empty());
    if (removesText || !s->added.empty())
        FModified = true;
}

QByteArray ProfileDocument::lineBreak() const
{
    const char *end = FBody + FSize;
    for (const char *p = FBody; p < end; ++p) {
        if (*p == '\n')
            return QByteArrayLiteral("\n");
        if (*p == '\r')
            return (p + 1 < end && p[1] == '\n') ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\r");
    }
    return QByteArrayLiteral("\n");
}

bool ProfileDocument::serialize(const Sink &Out) const
{
    TrackingSink out(Out);
    const QByteArray eol = lineBreak();
    auto writeAdded = [&](const std::vector<Added> &Lines) {
        if (Lines.empty())
            return true;
        QByteArray text;
        for (const Added &a : Lines)
            text += a.key + '=' + a.value + eol;
        return out.startLine(eol) && out.write(text);
    };

    qsizetype pos = 0;
    auto copyTo = [&](qsizetype To) {
        const bool ok = out.write(FBody + pos, To - pos);
        pos = To;
        return ok;
    };
    for (const SectionData &s : FSections) {
        if (s.lineStart < 0)
            continue;
        if (s.erased) {
            const qsizetype to = s.entries.empty() ? s.bodyStart : s.entries.back().nextLine;
            if (!copyTo(s.lineStart))
                return false;
            pos = to;
            continue;
        }
        for (const Entry &e : s.entries) {
            if (e.newValue < 0)
                continue;
            if (!copyTo(e.valStart) || !out.write(s.newValues[size_t(e.newValue)]))
                return false;
            pos = e.valEnd;
        }
        if (!s.added.empty()) {
            const qsizetype at = s.entries.empty() ? s.bodyStart : s.entries.back().nextLine;
            if (!copyTo(at) || !writeAdded(s.added))
                return false;
        }
    }
    if (!copyTo(FSize))
        return false;

    for (const SectionData &s : FSections) {
        if (s.lineStart >= 0 || s.erased)
            continue;
        const QByteArray header = '[' + *encode(s.newName, nullptr) + ']' + eol;
        if (!out.startLine(eol) || !out.write(header) || !writeAdded(s.added))
            return false;
    }
    return true;
}

} // namespace kestrane::ini
