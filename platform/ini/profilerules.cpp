#include "platform/ini/profilerules.h"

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
    auto blank = [](QChar C) { return C.unicode() < 0x80 && isBlank(static_cast<char>(C.unicode())); };
    while (from < to && blank(Name[from]))
        ++from;
    while (to > from && blank(Name[to - 1]))
        --to;
    return Name.sliced(from, to - from);
}

} // namespace kestrane::ini
