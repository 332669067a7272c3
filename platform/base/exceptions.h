// The general failure class of the program and the INI-file failure.
//
// Every failure the program raises is an Exception; handlers catch it by that class
// and show Message() in the error box. what() and copying never throw: the UTF-8
// text is built once, in the constructor.
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

class Exception : public std::exception {
public:
    explicit Exception(const QString &Msg, int AHelpContext = 0);

    [[nodiscard]] const QString &Message() const noexcept { return FMessage; }
    [[nodiscard]] int HelpContext() const noexcept { return FHelpContext; }
    [[nodiscard]] const char *what() const noexcept override { return FWhat.constData(); }

private:
    QString FMessage;
    QByteArray FWhat;
    int FHelpContext = 0;
};

// Raised by TIniFile when the file cannot be read or written, or when a name or a
// value cannot be stored in it.
class EIniFileException : public Exception {
public:
    using Exception::Exception;
};
