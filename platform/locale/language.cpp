/*
 * Turns the first entry of QLocale's system UI-language list into an English language name or a
 * Windows language identifier. userLanguageName and windowsLanguageId both read that entry through
 * firstUiLanguage, so they judge the same language. LanguageName does the name lookup for any
 * locale string and reports the C locale and unknown locales as English.
 */
#include "platform/locale/language.h"

#include <QLocale>
#include <QStringList>

namespace kestrane::locale {
namespace {

// The locale name of the user's first interface language; empty when there is none.
QString firstUiLanguage()
{
    // uiLanguages lists the preferred languages in order; only the first is used, and the rest are
    // never tried as fallbacks.
    const QStringList languages = QLocale::system().uiLanguages();
    return languages.isEmpty() ? QString() : languages.first();
}

} // namespace

QString LanguageName(const QString &LocaleName)
{
    // A name QLocale cannot parse gives the C locale, whose language is C; that and AnyLanguage
    // both come back as "English" rather than "C". Example: "pt_BR" gives Portuguese, so
    // "Portuguese".
    const QLocale::Language language = QLocale(LocaleName).language();
    if (language == QLocale::C || language == QLocale::AnyLanguage)
        return QLocale::languageToString(QLocale::English);
    return QLocale::languageToString(language);
}

QString userLanguageName()
{
    const QString first = firstUiLanguage();
    if (first.isEmpty())
        return {};
    return LanguageName(first);
}

quint16 windowsLanguageId()
{
    struct Entry {
        QLocale::Language language;
        QLocale::Territory territory; // AnyTerritory: the language's default sublanguage
        quint16 id;
    };
    // Windows language identifiers: primary language in the low 10 bits, sublanguage
    // above. Common languages only; others fall back to US English.
    static constexpr Entry kTable[] = {
        {QLocale::English, QLocale::UnitedKingdom, 0x0809},
        {QLocale::Portuguese, QLocale::Portugal, 0x0816},
        {QLocale::Chinese, QLocale::China, 0x0804},
        {QLocale::Arabic, QLocale::AnyTerritory, 0x0401},
        {QLocale::Catalan, QLocale::AnyTerritory, 0x0403},
        {QLocale::Chinese, QLocale::AnyTerritory, 0x0404},
        {QLocale::Czech, QLocale::AnyTerritory, 0x0405},
        {QLocale::Danish, QLocale::AnyTerritory, 0x0406},
        {QLocale::German, QLocale::AnyTerritory, 0x0407},
        {QLocale::Greek, QLocale::AnyTerritory, 0x0408},
        {QLocale::English, QLocale::AnyTerritory, 0x0409},
        {QLocale::Spanish, QLocale::AnyTerritory, 0x0C0A},
        {QLocale::Finnish, QLocale::AnyTerritory, 0x040B},
        {QLocale::French, QLocale::AnyTerritory, 0x040C},
        {QLocale::Hebrew, QLocale::AnyTerritory, 0x040D},
        {QLocale::Hungarian, QLocale::AnyTerritory, 0x040E},
        {QLocale::Italian, QLocale::AnyTerritory, 0x0410},
        {QLocale::Japanese, QLocale::AnyTerritory, 0x0411},
        {QLocale::Korean, QLocale::AnyTerritory, 0x0412},
        {QLocale::Dutch, QLocale::AnyTerritory, 0x0413},
        {QLocale::NorwegianBokmal, QLocale::AnyTerritory, 0x0414},
        {QLocale::Polish, QLocale::AnyTerritory, 0x0415},
        {QLocale::Portuguese, QLocale::AnyTerritory, 0x0416},
        {QLocale::Romanian, QLocale::AnyTerritory, 0x0418},
        {QLocale::Russian, QLocale::AnyTerritory, 0x0419},
        {QLocale::Slovak, QLocale::AnyTerritory, 0x041B},
        {QLocale::Swedish, QLocale::AnyTerritory, 0x041D},
        {QLocale::Turkish, QLocale::AnyTerritory, 0x041F},
        {QLocale::Ukrainian, QLocale::AnyTerritory, 0x0422},
    };
    constexpr quint16 kEnglishUs = 0x0409;
    const QString name = firstUiLanguage();
    if (name.isEmpty())
        return kEnglishUs;
    const QLocale first(name);
    // The first matching row wins, so rows with a specific territory must come before that
    // language's AnyTerritory row. Example: pt-BR misses the Portugal row, then matches Portuguese
    // with AnyTerritory and gives 0x0416; en-GB matches its own row and gives 0x0809 before the US
    // row is reached.
    for (const Entry &e : kTable) {
        if (e.language == first.language()
            && (e.territory == QLocale::AnyTerritory || e.territory == first.territory()))
            return e.id;
    }
    return kEnglishUs;
}

} // namespace kestrane::locale
