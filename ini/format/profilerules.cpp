/*
 * Applies the format's text rules with no file at hand: checkText and checkNewKey reject text that
 * would split a line or make a new key read as something else, trimmedName strips the blanks
 * isBlank accepts from both ends, and storedValue picks what a write stores so a read returns the
 * value unchanged, quoting it when needed.
 */
#include "ini/format/profilerules.h"

#include <QString>

namespace kestrane::ini {
namespace {

bool isBlankChar(QChar C)
{
    // Characters from U+0080 up are never blanks, so the narrowing cast sees only ASCII.
    return C.unicode() < 0x80 && isBlank(static_cast<char>(C.unicode()));
}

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

TextProblem checkNewKey(QStringView Key)
{
    const QStringView trimmedKey = trimmedName(Key);
    if (holdsLineBreakOrNul(trimmedKey))
        return TextProblem::LineBreakOrNul;
    if (trimmedKey.contains(u'='))
        return TextProblem::Equals;
    if (trimmedKey.startsWith(u'[') || trimmedKey.startsWith(u';') || trimmedKey.startsWith(u'#'))
        return TextProblem::LeadingMarker;
    return TextProblem::None;
}

std::optional<QString> storedValue(QStringView Value, QChar Quote, bool InlineComments)
{
    const auto isMark = [](QChar C) { return C == u'#' || C == u';'; };
    if (InlineComments) {
        // A mark after a blank would start a comment, between quotes or not.
        for (qsizetype i = 1; i < Value.size(); ++i) {
            // Starting at 1 skips position 0, which has no character before it; for "a ;b" the
            // check fails at i = 2, where Value[1] is a blank.
            if (isMark(Value[i]) && isBlankChar(Value[i - 1]))
                return std::nullopt;
        }
    }
    const auto quoted = [&](QChar Q) {
        QString text(Q);
        text.append(Value).append(Q);
        return text;
    };
    if (!Quote.isNull())
        return quoted(Quote);
    // A leading mark may follow the blanks after "=": between quotes it follows none.
    const bool keptAsIs = trimmedName(Value).size() == Value.size()
        && !(Value.size() >= 2 && (Value.front() == u'"' || Value.front() == u'\'') && Value.back() == Value.front())
        && !(InlineComments && !Value.isEmpty() && isMark(Value.front()));
    // For example, " x" is quoted because trimming would shorten it, and 'ab' standing between its
    // own quotes is quoted so a read keeps them.
    return keptAsIs ? Value.toString() : quoted(u'"');
}

QStringView trimmedName(QStringView Name)
{
    qsizetype from = 0, to = Name.size();
    while (from < to && isBlankChar(Name[from]))
        ++from;
    while (to > from && isBlankChar(Name[to - 1]))
        --to;
    return Name.sliced(from, to - from);
}

} // namespace kestrane::ini
