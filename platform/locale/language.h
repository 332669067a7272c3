// The user's interface language, as the desktop reports it through QLocale.
#pragma once

#include <QString>
#include <QtGlobal>

namespace kestrane::locale {

// The English name of the user's first interface language ("Portuguese", "Spanish",
// "English"), from QLocale's list of UI languages: LANGUAGE first, then LC_ALL,
// LC_MESSAGES and LANG on Unix. The C and POSIX locales, and a locale Qt does not
// know, give "English", the language of their messages. Empty when the system names
// no language at all.
[[nodiscard]] QString userLanguageName();

// The same for one locale name such as "pt_BR" or "pt-BR".
[[nodiscard]] QString LanguageName(const QString &LocaleName);

// The Windows language identifier of the user's first interface language (primary
// language in the low 10 bits, sublanguage above), for choosing among the translations
// of a version resource. Common languages only; every other, and a system that names
// no language, gives US English (0x0409).
[[nodiscard]] quint16 windowsLanguageId();

} // namespace kestrane::locale
