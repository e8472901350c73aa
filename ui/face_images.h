// The pictures of the window: button faces by resource number, the banner and
// the program icon, from the compiled-in resources.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace kestro {

constexpr int kFaceWidth = 128;
constexpr int kFaceHeight = 32;
constexpr int kBannerWidth = 261;
constexpr int kBannerHeight = 43;

// Each drawn for device pixel ratios 1 and 2; the icon from 16 to 256 px.
QIcon FaceIcon(int face);
QPixmap BannerImage(qreal devicePixelRatio);
QIcon ProgramIcon();

}  // namespace kestro
