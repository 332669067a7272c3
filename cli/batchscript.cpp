/*
 * Turns a batch script's bytes into numbered lists of fields. The bytes are decoded as UTF-8 and
 * cut at each LF, with a trailing CR dropped. Blank lines and lines starting with # are skipped.
 * splitLine splits each remaining line, and the first line it rejects ends the whole run with that
 * line's number and reason.
 */
#include "cli/batchscript.h"

#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace kestrane::cli {

namespace {

// Only space and tab separate fields; any other character, other whitespace included, stays inside
// the field.
bool isFieldBlank(QChar C)
{
    return C == u' ' || C == u'\t';
}

// The digit's value 0 to 15, or -1 for anything else.
int hexDigit(QChar C)
{
    const char16_t u = C.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The fields of one line, or the reason it cannot be split.
std::variant<QStringList, QString> splitLine(QStringView Line)
{
    QStringList fields;
    qsizetype i = 0;
    const qsizetype n = Line.size();
    while (true) {
        while (i < n && isFieldBlank(Line[i]))
            ++i;
        // Trailing blanks add no field; an empty quote such as '' still yields one empty field.
        if (i == n)
            return fields;
        QString field;
        while (i < n && !isFieldBlank(Line[i])) {
            const QChar c = Line[i];
            if (c == u'\'') {
                // Single quotes copy everything up to the next ' as it is, blanks and backslashes
                // included: a'b c'd gives one field "ab cd".
                const qsizetype close = Line.indexOf(u'\'', i + 1);
                if (close < 0)
                    return u"a ' quote is not closed"_s;
                field += Line.sliced(i + 1, close - i - 1);
                i = close + 1;
            } else if (c == u'"') {
                ++i;
                while (true) {
                    if (i == n)
                        return u"a \" quote is not closed"_s;
                    const QChar q = Line[i++];
                    if (q == u'"')
                        break;
                    if (q != u'\\') {
                        field += q;
                        continue;
                    }
                    // A backslash as the line's last character counts as an unclosed quote.
                    if (i == n)
                        return u"a \" quote is not closed"_s;
                    const QChar e = Line[i++];
                    switch (e.unicode()) {
                    case u'n':
                        field += u'\n';
                        break;
                    case u't':
                        field += u'\t';
                        break;
                    case u'r':
                        field += u'\r';
                        break;
                    case u'0':
                        field += QChar(u'\0');
                        break;
                    case u'\\':
                    case u'"':
                    case u'\'':
                        field += e;
                        break;
                    case u'x': {
                        const int hi = i < n ? hexDigit(Line[i]) : -1;
                        const int lo = i + 1 < n ? hexDigit(Line[i + 1]) : -1;
                        if (hi < 0 || lo < 0)
                            return u"\\x needs two hexadecimal digits"_s;
                        // \x41 gives 4*16+1 = 65, "A"; two digits reach only code units up to
                        // 0xFF.
                        field += QChar(char16_t(hi * 16 + lo));
                        i += 2;
                        break;
                    }
                    default:
                        return u"unknown escape \\%1"_s.arg(e);
                    }
                }
            } else {
                field += c;
                ++i;
            }
        }
        fields << field;
    }
}

} // namespace

std::variant<QList<ScriptLine>, ScriptError> splitScript(const QByteArray &Script)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(Script);
    if (decoder.hasError())
        return ScriptError{0, u"the script is not UTF-8 text"_s};
    QList<ScriptLine> lines;
    qsizetype number = 0;
    for (QStringView line : QStringView(text).split(u'\n')) {
        ++number;
        // Only a CR directly before the LF goes; a CR elsewhere stays in the line.
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QStringView content = line.trimmed();
        // A # counts as a comment only as the first non-blank character; later on a line it is
        // ordinary text.
        if (content.isEmpty() || content.startsWith(u'#'))
            continue;
        // The untrimmed line is split; splitLine skips leading blanks itself.
        auto fields = splitLine(line);
        if (auto *reason = std::get_if<QString>(&fields))
            return ScriptError{number, *reason};
        lines.append(ScriptLine{number, std::get<QStringList>(std::move(fields))});
    }
    return lines;
}

} // namespace kestrane::cli
