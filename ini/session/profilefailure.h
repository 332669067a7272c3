// A failure of the INI file layer with its kind and reason, so that a caller can tell
// failures apart and say why without reading the log. It is an EIniFileException: the window catches it
// and shows Message() as before.
#pragma once

#include "platform/base/exceptions.h"

namespace kestrane::ini {

enum class FailureKind {
    General, // none of the kinds below
    // The file cannot be read or is not text: permission denied, no regular file at the
    // path (where the session reports it), left incomplete by an interrupted save,
    // changed too often while read, UTF-16 without a byte-order mark for a write.
    Unreadable,
    Unencodable, // the file's encoding cannot hold a character of a name or value
    BadText, // a name or value the rules refuse
    LockTimeout, // another writer held the file too long; nothing was written
    WriteFailed, // the save failed; the file is as it was
    TooLarge, // the file does not fit in memory; nothing was written
};

// Message() is the window's sentence, which names the file; reason() says the same
// without the file's name, for a caller that names the file itself (the command line).
class EProfileFailure : public EIniFileException {
public:
    EProfileFailure(FailureKind Kind, const QString &Msg, const QString &Reason)
        : EIniFileException(Msg)
        , FKind(Kind)
        , FReason(Reason)
    {
    }
    [[nodiscard]] FailureKind kind() const noexcept { return FKind; }
    [[nodiscard]] const QString &reason() const noexcept { return FReason; }

private:
    FailureKind FKind;
    QString FReason;
};

} // namespace kestrane::ini
