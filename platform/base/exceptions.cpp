/*
 * The UTF-8 copy is built once here, so what() only returns stored bytes.
 */
#include "platform/base/exceptions.h"

Exception::Exception(const QString &Msg, int AHelpContext)
    : FMessage(Msg)
    , FWhat(Msg.toUtf8())
    , FHelpContext(AHelpContext)
{
}
