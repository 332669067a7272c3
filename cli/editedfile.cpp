#include "cli/editedfile.h"

using namespace Qt::StringLiterals;

namespace kestrane::cli {

// The copies Reach names, the first where it names none.
ini::Copy copyOf(const Reach &R)
{
    return {std::max<qsizetype>(R.sectionOccurrence, 1), std::max<qsizetype>(R.occurrence, 1)};
}

// What a call on Section needs: a later copy is found among all the file's headers.
ini::CallNeeds needsFor(const QString &Section, qsizetype SectionCopy)
{
    return ini::CallNeeds{.section = SectionCopy == 1 ? &Section : nullptr};
}

QString noSection(const QString &Section, qsizetype Copy)
{
    return Copy > 1 ? u"no copy %1 of section \"%2\""_s.arg(Copy).arg(Section) : u"no section \"%1\""_s.arg(Section);
}

QString noKey(const QString &Key, qsizetype Copy, const QString &Section, const QString &Kind)
{
    return Copy > 1 ? u"no copy %1 of %2 \"%3\" in section \"%4\""_s.arg(Copy).arg(Kind, Key, Section)
                    : u"no %1 \"%2\" in section \"%3\""_s.arg(Kind, Key, Section);
}

} // namespace kestrane::cli
