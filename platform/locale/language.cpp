#include "platform/locale/language.h"

#include <QLocale>
#include <QStringList>

namespace kestrane::locale {

QString LanguageName(const QString &LocaleName)
{
    const QLocale::Language Language = QLocale(LocaleName).language();
    if (Language == QLocale::C || Language == QLocale::AnyLanguage)
        return QLocale::languageToString(QLocale::English);
    return QLocale::languageToString(Language);
}

QString UserLanguageName()
{
    const QStringList Languages = QLocale::system().uiLanguages();
    if (Languages.isEmpty() || Languages.first().isEmpty())
        return {};
    return LanguageName(Languages.first());
}

} // namespace kestrane::locale
