#include "resources/artwork.h"

#include <QString>

using namespace Qt::StringLiterals;

namespace kestrane::resources {

QIcon ApplicationIcon()
{
    QIcon Icon;
    for (const int Size : {16, 32, 48, 64, 128, 256})
        Icon.addFile(u":/kestrane/icons/kestrane-%1.png"_s.arg(Size), QSize(Size, Size));
    return Icon;
}

QPixmap InformationPicture()
{
    return QPixmap(u":/kestrane/pictures/information.png"_s);
}

QPixmap Logo()
{
    return QPixmap(u":/kestrane/pictures/logo.png"_s);
}

} // namespace kestrane::resources
