/*
 * Each TIniFile call is passed to the one ProfileSession made in the constructor, so nothing
 * reaches the disk before UpdateFile. Reads go through run(), with CallNeeds saying whether the
 * call concerns one section and whether text must be decoded; the lambda then reads its answer
 * from the ProfileDocument. Writes and erases go to the session's edit methods, and UpdateFile
 * goes to its save.
 */
#include "ini/session/tinifile.h"

#include "ini/session/profilesession.h"

using namespace Qt::StringLiterals;
using kestrane::ini::CallNeeds;
using kestrane::ini::ProfileDocument;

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
    // Naming the section lets a streamed file be scanned for this section only. Section outlives
    // the call, so the pointer kept in CallNeeds stays valid.
    Strings = FSession->run(CallNeeds{.section = &Section}, [&](ProfileDocument &D) { return D.keyNames(Section); });
}

void TIniFile::ReadSectionValues(const QString &Section, QStringList &Strings)
{
    Strings =
        FSession->run(CallNeeds{.section = &Section}, [&](ProfileDocument &D) { return D.sectionValues(Section); });
}

QString TIniFile::ReadString(const QString &Section, const QString &Ident, const QString &Default)
{
    if (auto value =
            FSession->run(CallNeeds{.section = &Section}, [&](ProfileDocument &D) { return D.value(Section, Ident); }))
        return *value;
    // As the profile functions do: the default loses its trailing blanks.
    QStringView def = Default;
    // This drops one last character at a time while that character alone trims to nothing. For
    // example, "abc  " yields "abc", and an all-blank default yields an empty string.
    while (!def.isEmpty() && kestrane::ini::trimmedName(def.last(1)).isEmpty())
        def.chop(1);
    return def.toString();
}

QChar TIniFile::ValueQuote(const QString &Section, const QString &Ident)
{
    const auto quote =
        FSession->run(CallNeeds{.section = &Section}, [&](ProfileDocument &D) { return D.valueQuote(Section, Ident); });
    // A value with no quote gives a null QChar.
    return quote ? QChar::fromLatin1(*quote) : QChar();
}

void TIniFile::WriteString(const QString &Section, const QString &Ident, const QString &Value)
{
    FSession->writeString(Section, Ident, Value);
}

void TIniFile::EraseSection(const QString &Section)
{
    FSession->eraseSection(Section);
}

void TIniFile::UpdateFile()
{
    FSession->save();
}
