#include "ui/face_images.h"

#include <QString>

namespace kestro {

QIcon FaceIcon(int face) {
  return QIcon(QPixmap(QStringLiteral(":/res/face/%1").arg(face)));
}

QPixmap BannerImage() {
  return QPixmap(QStringLiteral(":/res/banner/134"));
}

QIcon ProgramIcon() {
  QIcon icon;
  icon.addPixmap(QPixmap(QStringLiteral(":/res/icon/128-32")));
  icon.addPixmap(QPixmap(QStringLiteral(":/res/icon/128-16")));
  return icon;
}

}  // namespace kestro
