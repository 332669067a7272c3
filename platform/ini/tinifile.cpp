#include "platform/ini/tinifile.h"

#include "platform/ini/profiledocument.h"
#include "platform/ini/profilefile.h"

#include <QDir>
#include <QFileInfo>

namespace kestrane::ini {

// What one TIniFile holds once it has read its file.
class ProfileSession {
public:
    FileContent content;
    std::unique_ptr<ProfileDocument> document;
    bool writable = false; // checked at the first write call
};

} // namespace kestrane::ini

using kestrane::ini::EditStatus;
using kestrane::ini::ProfileSession;

namespace {

QString absoluteName(const QString &FileName)
{
    if (FileName.isEmpty())
        return FileName;
    return QDir::current().absoluteFilePath(FileName);
}

QString charName(char32_t C)
{
    return QStringLiteral("\"%1\" (U+%2)")
        .arg(QString::fromUcs4(&C, 1),
             QString::number(uint(C), 16).toUpper().rightJustified(4, u'0'));
}

QString encodingOf(const ProfileSession &Session)
{
    switch (Session.document->codec()) {
    case kestrane::ini::BodyCodec::Windows1252:
        return QStringLiteral("Windows-1252");
    case kestrane::ini::BodyCodec::Wtf8:
        return kestrane::ini::encodingName(Session.content.encoding);
    default:
        return QStringLiteral("UTF-8");
    }
}

void checkWritable(ProfileSession &Session, const QString &FileName)
{
    if (Session.writable)
        return;
    if (!kestrane::ini::canWriteProfileFile(absoluteName(FileName), nullptr))
        throw EIniFileException(QStringLiteral("Unable to write to %1").arg(FileName));
    Session.writable = true;
}

} // namespace

TIniFile::TIniFile(const QString &FileName) : FFileName(FileName) {}

TIniFile::~TIniFile() = default;

ProfileSession &TIniFile::Session()
{
    if (FSession)
        return *FSession;
    auto session = std::make_unique<ProfileSession>();
    QString error;
    if (!kestrane::ini::readProfileFile(absoluteName(FFileName), session->content, &error))
        throw EIniFileException(QStringLiteral("Unable to read %1: %2").arg(FFileName, error));
    session->document = std::make_unique<kestrane::ini::ProfileDocument>(
        session->content.body, session->content.bodySize,
        kestrane::ini::bodyCodec(session->content.encoding));
    FSession = std::move(session);
    return *FSession;
}

void TIniFile::ReadSections(QStringList &Strings)
{
    Strings = Session().document->sectionNames();
}

void TIniFile::ReadSection(const QString &Section, QStringList &Strings)
{
    Strings = Session().document->keyNames(Section);
}

void TIniFile::ReadSectionValues(const QString &Section, QStringList &Strings)
{
    Strings = Session().document->sectionValues(Section);
}

QString TIniFile::ReadString(const QString &Section, const QString &Ident, const QString &Default)
{
    if (auto value = Session().document->value(Section, Ident))
        return *value;
    // As the profile functions do: the default loses its trailing blanks.
    QStringView def = Default;
    while (!def.isEmpty() && kestrane::ini::trimmedName(def.last(1)).isEmpty())
        def.chop(1);
    return def.toString();
}

void TIniFile::WriteString(const QString &Section, const QString &Ident, const QString &Value)
{
    ProfileSession &session = Session();
    checkWritable(session, FFileName);
    char32_t bad = 0;
    switch (session.document->writeString(Section, Ident, Value, &bad)) {
    case EditStatus::Ok:
        return;
    case EditStatus::BadSection:
        throw EIniFileException(
            QStringLiteral("The section name \"%1\" cannot be written to %2: it holds a line "
                           "break or a NUL character")
                .arg(Section, FFileName));
    case EditStatus::BadKey:
        throw EIniFileException(
            QStringLiteral("The key name \"%1\" cannot be written to %2: a key name cannot "
                           "begin with \"[\", \";\" or \"#\", nor hold \"=\", a line break or "
                           "a NUL character")
                .arg(Ident, FFileName));
    case EditStatus::BadValue:
        throw EIniFileException(
            QStringLiteral("The value of \"%1\" cannot be written to %2: it holds a line "
                           "break or a NUL character")
                .arg(Ident, FFileName));
    case EditStatus::BracketValue:
        throw EIniFileException(
            QStringLiteral("The value of \"%1\" cannot be written to %2: with \"]\" in it, the "
                           "line of a key that begins with \"[\" would read as a section header")
                .arg(Ident, FFileName));
    case EditStatus::Unencodable:
        throw EIniFileException(
            QStringLiteral("%1 is a %2 file, which cannot hold the character %3")
                .arg(FFileName, encodingOf(session), charName(bad)));
    }
}

void TIniFile::EraseSection(const QString &Section)
{
    ProfileSession &session = Session();
    checkWritable(session, FFileName);
    session.document->eraseSection(Section);
}

void TIniFile::UpdateFile()
{
    if (!FSession || !FSession->document->isModified())
        return;
    const auto &document = *FSession->document;
    const bool ok = kestrane::ini::writeProfileFile(
        absoluteName(FFileName), FSession->content,
        [&](const kestrane::ini::ByteSink &Out) { return document.serialize(Out); }, nullptr);
    if (!ok)
        throw EIniFileException(QStringLiteral("Unable to write to %1").arg(FFileName));
    // The file on disk now holds every change: start from it again on further use.
    FSession.reset();
}
