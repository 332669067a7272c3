// The program's own pictures, compiled into it: the application icon in every size,
// the About button's picture and the logo of the About box.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace kestrane::resources {

// The application icon, 16 to 256 pixels.
[[nodiscard]] QIcon applicationIcon();

// The pictures come in twice their size as well; on a screen scaled by 1.5 or more
// they have that many pixels (device pixel ratio 2) at the same size in the layout.

// 18 x 18: a white letter "i" on a blue disc; transparent around the disc.
[[nodiscard]] QPixmap informationPicture();

// 200 x 24, opaque: the icon beside the product's name on a flat background colour,
// the colour of its bottom-left pixel.
[[nodiscard]] QPixmap logo();

} // namespace kestrane::resources
