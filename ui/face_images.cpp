/*
 * Loads the window's pictures from compiled-in resources. Each face and the banner pair a ratio-1
 * drawing with an optional "@2x" drawing, and the program icon gathers seven fixed sizes.
 */
#include "ui/face_images.h"

#include <QString>

namespace kestro {

namespace {

// A picture and its "@2x" drawing, for screens of device pixel ratio 2.
QIcon WithDoubleSize(const QString& resource) {
  QIcon icon;
  icon.addPixmap(QPixmap(resource));
  QPixmap twice(resource + QStringLiteral("@2x"));
  // The @2x drawing is optional; when it is absent, the icon keeps only the ratio-1 picture.
  if (!twice.isNull()) {
    twice.setDevicePixelRatio(2);
    icon.addPixmap(twice);
  }
  return icon;
}

}  // namespace

QIcon FaceIcon(int face) {
  return WithDoubleSize(QStringLiteral(":/res/face/%1").arg(face));
}

QPixmap BannerImage(qreal devicePixelRatio) {
  // The pixmap is asked for at the banner's logical size, and the ratio picks which of the two
  // drawings is used.
  return WithDoubleSize(QStringLiteral(":/res/banner/134"))
      .pixmap(QSize(kBannerWidth, kBannerHeight), devicePixelRatio);
}

QIcon ProgramIcon() {
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    icon.addPixmap(QPixmap(QStringLiteral(":/res/icon/kestro-%1").arg(size)));
  }
  return icon;
}

}  // namespace kestro
