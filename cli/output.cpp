/*
 * Formats records for standard output and buffers them. Plain and sh records go into a byte
 * buffer, each ended by a newline or NUL, and the buffer is written once it reaches 64 KiB. JSON
 * items are instead collected as objects and emitted only by finish, as one object or as an array
 * depending on the Shape. The destructor flushes the buffer but does not call finish, so a JSON
 * document appears only after finish.
 */
#include "cli/output.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace kestrane::cli {

namespace {

constexpr qsizetype kFlushAt = 1 << 16;

bool isIdentifierChar(QChar C, bool First)
{
    const char16_t u = C.unicode();
    // Only ASCII counts here: letters and _ are allowed anywhere, and digits only after the first
    // character.
    return u == u'_' || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (!First && u >= u'0' && u <= u'9');
}

} // namespace

QString shellQuoted(const QString &Text)
{
    QString out = Text;
    // For it's the result is 'it'\''s': the quoting closes, an escaped quote follows, and quoting
    // opens again.
    out.replace(u'\'', u"'\\''"_s);
    return u'\'' + out + u'\'';
}

QString shellName(const QString &Name)
{
    QString out;
    out.reserve(Name.size() + 1);
    for (const QChar c : Name)
        out += isIdentifierChar(c, false) ? c : u'_';
    // For example, "1st-key" becomes "1st_key" in the loop and then "_1st_key" here, and an empty
    // name becomes "_".
    if (out.isEmpty() || !isIdentifierChar(out.front(), true))
        out.prepend(u'_');
    return out;
}

Output::Output(QIODevice &Out, Format OutFormat, bool Nul, Shape OutShape)
    : FOut(Out)
    , FFormat(OutFormat)
    , FNul(Nul)
    , FShape(OutShape)
{
}

Output::~Output()
{
    flush();
}

void Output::value(const Item &Entry)
{
    keyValue(Entry, Entry.value);
}

void Output::entry(const Item &Entry)
{
    keyValue(Entry, Entry.key + u'=' + Entry.value);
}

void Output::keyValue(const Item &Key, const QString &Plain)
{
    Item entry = Key;
    // Set to true so that the JSON object carries the key field even when the caller built the
    // Item without it.
    entry.isKey = true;
    switch (FFormat) {
    case Format::Plain:
        record(Plain.toUtf8());
        break;
    case Format::Sh:
        record((shellName(entry.key) + u'=' + shellQuoted(entry.value)).toUtf8());
        break;
    case Format::Json:
        object(entry, {}, true, nullptr);
        break;
    }
}

void Output::name(const Item &Name)
{
    const QString &text = Name.isKey ? Name.key : Name.section;
    switch (FFormat) {
    case Format::Plain:
        record(text.toUtf8());
        break;
    case Format::Sh:
        record(shellQuoted(text).toUtf8());
        break;
    case Format::Json:
        object(Name, {}, false, nullptr);
        break;
    }
}

void Output::duplicate(const Item &Copy)
{
    const bool section = !Copy.isKey;
    const QString kind = section ? u"section"_s : u"key"_s;
    QStringList fields{kind, Copy.section};
    if (!section)
        fields << Copy.key;
    // Plain fields, in order: kind, section, the key (for keys only), line, occurrence.
    fields << QString::number(Copy.line) << QString::number(Copy.occurrence);
    fieldsRecord(std::move(fields), Copy, kind, false, nullptr);
}

void Output::difference(const QString &Kind, const Item &Changed, const QString *Old)
{
    Item key = Changed;
    key.isKey = true;
    QStringList fields{Kind, key.section, key.key};
    if (Old)
        fields << *Old;
    fields << key.value;
    fieldsRecord(std::move(fields), key, Kind, true, Old);
}

void Output::fieldsRecord(QStringList Fields, const Item &Item, const QString &Kind, bool WithValue, const QString *Old)
{
    switch (FFormat) {
    case Format::Plain:
        record(Fields.join(u'\t').toUtf8());
        break;
    case Format::Sh:
        for (QString &f : Fields)
            f = shellQuoted(f);
        record(Fields.join(u' ').toUtf8());
        break;
    case Format::Json:
        object(Item, Kind, WithValue, Old);
        break;
    }
}

void Output::raw(const QByteArray &Bytes)
{
    FBuffer += Bytes;
    if (FBuffer.size() >= kFlushAt)
        flush();
}

void Output::record(const QByteArray &Bytes)
{
    FBuffer += Bytes;
    FBuffer += FNul ? '\0' : '\n';
    if (FBuffer.size() >= kFlushAt)
        flush();
}

void Output::object(const Item &Item, const QString &Kind, bool WithValue, const QString *Old)
{
    QJsonObject o;
    if (!Kind.isEmpty())
        o.insert(u"kind"_s, Kind);
    o.insert(u"section"_s, Item.section);
    if (Item.isKey)
        o.insert(u"key"_s, Item.key);
    if (Old)
        o.insert(u"old"_s, *Old);
    if (WithValue)
        o.insert(u"value"_s, Item.value);
    if (Item.line > 0) {
        o.insert(u"line"_s, Item.line);
        o.insert(u"column"_s, Item.column);
    }
    if (Item.occurrence > 0)
        o.insert(u"occurrence"_s, Item.occurrence);
    if (Item.sectionOccurrence > 0)
        o.insert(u"sectionOccurrence"_s, Item.sectionOccurrence);
    FObjects.append(o);
}

void Output::finish()
{
    // A second call does nothing, so the document is written at most once.
    if (FFinished)
        return;
    FFinished = true;
    // With Edits no document is written at all. With Single, an array is still written unless
    // exactly one object was collected, so zero results give [].
    if (FFormat == Format::Json && FShape != Shape::Edits) {
        const QJsonDocument document = FShape == Shape::Single && FObjects.size() == 1
            ? QJsonDocument(FObjects.first().toObject())
            : QJsonDocument(FObjects);
        FBuffer += document.toJson(QJsonDocument::Compact);
        FBuffer += FNul ? '\0' : '\n';
    }
    flush();
}

void Output::flush()
{
    if (!FBuffer.isEmpty()) {
        FOut.write(FBuffer);
        FBuffer.clear();
    }
}

} // namespace kestrane::cli
