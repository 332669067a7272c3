/*
 * Folds a name to the form names are compared in, and hashes that folded form: ASCII letters are
 * lowered in place, and any other text goes through Unicode case folding.
 */
#include "ini/format/namefold.h"

namespace kestrane::ini {

quint32 FoldHash::ofFolded(QStringView Folded) noexcept
{
    FoldHash h;
    for (QChar c : Folded)
        h.add(c.unicode());
    return h.value();
}

QString foldName(QStringView Name)
{
    // Most names are ASCII, which folds without Unicode tables.
    QString out(Name.size(), Qt::Uninitialized);
    QChar *d = out.data();
    for (qsizetype i = 0; i < Name.size(); ++i) {
        const char16_t c = Name[i].unicode();
        // On the first non-ASCII unit the partly filled result is dropped, and the whole name is
        // folded again from the start.
        if (c >= 0x80)
            return Name.toString().toCaseFolded();
        d[i] = QChar(FoldHash::foldAscii(c));
    }
    return out;
}

} // namespace kestrane::ini
