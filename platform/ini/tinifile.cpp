/*
 * Gives the TIniFile calls their behaviour by running each one as a function on the
 * ProfileDocument of a ProfileSession made for the file name. Each call tells the session through
 * CallNeeds whether it writes, whether it needs the file's text encoding, and which section it
 * touches. Writes and erasures report what they did back to the session from inside the same run,
 * and UpdateFile asks the session to save.
 */
#include "platform/ini/tinifile.h"

#include "platform/ini/profilesession.h"

#include <algorithm>

using namespace Qt::StringLiterals;
using kestrane::ini::CallNeeds;
using kestrane::ini::EditStatus;
using kestrane::ini::ProfileDocument;

namespace {

bool isAscii(const QString &Text)
{
    // Checks every UTF-16 unit; empty text counts as ASCII.
    return std::all_of(Text.cbegin(), Text.cend(), [](QChar C) { return C.unicode() < 0x80; });
}

} // namespace

TIniFile::TIniFile(const QString &FileName)
    : FFileName(FileName)
    , FSession(std::make_unique<kestrane::ini::ProfileSession>(FileName))
{
}

TIniFile::~TIniFile() = default;

void TIniFile::ReadSections(QStringList &Strings)
{
    // Names are ASCII as a rule: a file is checked for UTF-8 only if one is not.
    Strings = FSession->run(CallNeeds{.decodesText = false}, [](ProfileDocument &D) { return D.sectionNames(); });
}

void TIniFile::ReadSection(const QString &Section, QStringList &Strings)
{
    // Naming the section lets the session limit the call to that section.
    Strings = FSession->run(CallNeeds{.section = &Section}, [&](ProfileDocument &D) { return D.keyNames(Section); });
}

void TIniFile::ReadSectionValues(const QString &Section, QStringList &Strings)
{
    Strings =
        FSession->run(CallNeeds{.section = &Section}, [&](ProfileDocument &D) { return D.sectionValues(Section); });
}

QString TIniFile::ReadString(const QString &Section, const QString &Ident, const QString &Default)
{
    // An absent value yields an empty optional, which falls through to the default below.
    if (auto value =
            FSession->run(CallNeeds{.section = &Section}, [&](ProfileDocument &D) { return D.value(Section, Ident); }))
        return *value;
    // As the profile functions do: the default loses its trailing blanks.
    QStringView def = Default;
    // Chops one unit at a time while trimmedName finds it blank; e.g. "abc  " becomes "abc" and an
    // all-blank default becomes empty.
    while (!def.isEmpty() && kestrane::ini::trimmedName(def.last(1)).isEmpty())
        def.chop(1);
    return def.toString();
}

QChar TIniFile::ValueQuote(const QString &Section, const QString &Ident)
{
    const auto quote =
        FSession->run(CallNeeds{.section = &Section}, [&](ProfileDocument &D) { return D.valueQuote(Section, Ident); });
    // A missing quote gives a null QChar.
    return quote ? QChar::fromLatin1(*quote) : QChar();
}

void TIniFile::WriteString(const QString &Section, const QString &Ident, const QString &Value)
{
    // Text that is all ASCII is stored without a look at the file's encoding.
    const CallNeeds needs{.writes = true,
                          .decodesText = !isAscii(Section) || !isAscii(Ident) || !isAscii(Value),
                          .section = &Section};
    FSession->run(needs, [&](ProfileDocument &D) {
        // writeString may fill bad; it is passed on to the session as it stands.
        char32_t bad = 0;
        const EditStatus status = D.writeString(Section, Ident, Value, &bad);
        // Reported inside the run, after the edit, so the session records the write during the
        // same call.
        FSession->wrote(status, bad, Section, Ident, Value);
    });
}

void TIniFile::EraseSection(const QString &Section)
{
    const CallNeeds needs{.writes = true, .decodesText = !isAscii(Section), .section = &Section};
    FSession->run(needs, [&](ProfileDocument &D) {
        D.eraseSection(Section);
        FSession->erased(Section);
    });
}

void TIniFile::UpdateFile()
{
    FSession->save();
}
