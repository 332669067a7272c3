#include "resources/artwork.h"

#include <QGuiApplication>
#include <QString>

using namespace Qt::StringLiterals;

namespace kestrane::resources {

QIcon applicationIcon()
{
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(u":/kestrane/icons/kestrane-%1.png"_s.arg(size), QSize(size, size));
    return icon;
}

namespace {

// The picture Name for the application's device pixel ratio: its own pixels at 1, its
// "@2x" pixels at 2, scaled smoothly from these in between.
QPixmap picture(const QString &Name, QSize Size)
{
    QIcon sizes;
    sizes.addFile(u":/kestrane/pictures/%1.png"_s.arg(Name), Size);
    sizes.addFile(u":/kestrane/pictures/%1@2x.png"_s.arg(Name), Size * 2);
    return sizes.pixmap(Size, qGuiApp ? qGuiApp->devicePixelRatio() : 1.0);
}

} // namespace

QPixmap informationPicture()
{
    return picture(u"information"_s, QSize(18, 18));
}

QPixmap logo()
{
    return picture(u"logo"_s, QSize(200, 24));
}

} // namespace kestrane::resources
