/*
 * Checks that reject a section name, key or value no INI line can hold, and the trimming and
 * quoting rules for a stored value; each works on the text alone.
 */
#include "platform/ini/profilerules.h"

#include <QString>

namespace kestrane::ini {
namespace {

bool holdsLineBreakOrNul(QStringView Text)
{
    for (QChar c : Text) {
        if (c == u'\n' || c == u'\r' || c == u'\0')
            return true;
    }
    return false;
}

} // namespace

TextProblem checkText(QStringView Text)
{
    return holdsLineBreakOrNul(Text) ? TextProblem::LineBreakOrNul : TextProblem::None;
}

// The key is checked after trimming, so "  ;k" is refused as a leading marker.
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

// With no Quote, a value is wrapped in double quotes when blanks at either end would be trimmed,
// or when it already looks quoted: " a" and "'x'" get quotes, while "a b" and a lone quote
// character stay as they are.
QString storedValue(QStringView Value, QChar Quote)
{
    const auto quoted = [&](QChar Q) {
        QString text(Q);
        text.append(Value).append(Q);
        return text;
    };
    if (!Quote.isNull())
        return quoted(Quote);
    const bool keptAsIs = trimmedName(Value).size() == Value.size()
        && !(Value.size() >= 2 && (Value.front() == u'"' || Value.front() == u'\'') && Value.back() == Value.front());
    return keptAsIs ? Value.toString() : quoted(u'"');
}

QStringView trimmedName(QStringView Name)
{
    qsizetype from = 0, to = Name.size();
    // Only ASCII units can be blanks; any unit at or above 0x80 is kept before it is narrowed to
    // char.
    auto blank = [](QChar C) { return C.unicode() < 0x80 && isBlank(static_cast<char>(C.unicode())); };
    while (from < to && blank(Name[from]))
        ++from;
    while (to > from && blank(Name[to - 1]))
        --to;
    return Name.sliced(from, to - from);
}

} // namespace kestrane::ini
