// The pictures of the window: button faces by resource number, the banner and
// the program icon, from the compiled-in resources.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace kestro {

constexpr int kFaceWidth = 128;
constexpr int kFaceHeight = 32;

QIcon FaceIcon(int face);
QPixmap BannerImage();
QIcon ProgramIcon();

}  // namespace kestro
