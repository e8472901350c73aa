// Draws Kestro's button faces, the banner and the program icon, and writes them as PNG files
// into the directory named on the command line, the icons into its folder icons/. The PNG files
// are kept in the source tree; run this program (target regenerate-faces) after changing a
// picture or a caption here.

#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QTransform>
#include <cstdio>

namespace kestro {
namespace {

enum class Picture { OpenFolder, RedCross, ArrowRight, ArrowLeft, ArrowUp };

struct FaceDrawing {
  int resource;     // resource number; the file is face_<resource>.png
  Picture picture;  // the picture on the left
  bool crossedOut;  // a red prohibition sign over the picture (the cancel faces)
  const char* line1;
  const char* line2;  // empty for a one-line caption
};

// Every button face: its picture and its caption. This table is the only place they are named.
constexpr FaceDrawing kFaces[] = {
    {131, Picture::OpenFolder, false, "Open", "File"},
    {132, Picture::RedCross, false, "Exit", ""},
    {133, Picture::ArrowRight, false, "Transfer", "File"},
    {141, Picture::ArrowLeft, false, "Verify", "File"},
    {137, Picture::ArrowRight, true, "Cancel", "Transfer"},
    {142, Picture::ArrowLeft, true, "Cancel", "Verify"},
    {138, Picture::ArrowUp, false, "Upgrade", "Firmware"},
    {139, Picture::ArrowUp, true, "Cancel", "Upgrade"},
};

constexpr int kFaceWidth = 128;
constexpr int kFaceHeight = 32;
// The picture sits in a 32 x 28 box at the left; the caption fills the rest.
const QRect kPictureBox(2, 2, 32, 28);
const QRect kCaptionBox(38, 0, kFaceWidth - 38 - 2, kFaceHeight);
const QColor kCaptionColor(0x10, 0x10, 0x10);

constexpr int kBannerResource = 134;
constexpr int kBannerWidth = 261;
constexpr int kBannerHeight = 43;
const char* const kBannerText = "Flash Programmer";

// The program icon, drawn at each of these sizes into icons/kestro-<size>.png: the window
// uses them, and the installed package puts 48 px and up into the desktop's icon theme.
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};
const char* const kProgramName = "Kestro";

const QColor kLetteringYellow(0xFF, 0xFF, 0x00);
const QColor kLetteringBlack(0x00, 0x00, 0x00);

const QColor kOutline(0x20, 0x20, 0x20);
const QColor kArrowGreen(0x1E, 0xA8, 0x1E);
const QColor kArrowGreenEdge(0x0A, 0x5A, 0x0A);
const QColor kArrowBlue(0x1E, 0x5A, 0xE6);
const QColor kArrowBlueEdge(0x0A, 0x28, 0x78);
const QColor kSignRed(0xE0, 0x00, 0x00);
const QColor kSignRedEdge(0x70, 0x00, 0x00);
const QColor kFolderBack(0xC8, 0x96, 0x1E);
const QColor kFolderFront(0xFA, 0xD8, 0x5A);
const QColor kFolderEdge(0x5A, 0x40, 0x00);

QImage NewImage(int width, int height, const QColor& fill) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(fill);
  return image;
}

// A bold fixed-pitch font whose caption lines fit the given pixel height.
QFont CaptionFont(int pixelSize) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (!QFontInfo(font).fixedPitch()) {
    font = QFont(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
  }
  font.setPixelSize(pixelSize);
  font.setBold(true);
  font.setHintingPreference(QFont::PreferFullHinting);
  return font;
}

// A bold sans-serif font for the yellow lettering of the banner and the icons.
QFont LetteringFont(int pixelSize) {
  QFont font(QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelSize);
  font.setBold(true);
  return font;
}

// The largest lettering font, at most maxPixelSize, whose text fits into width x height.
QFont FittedLetteringFont(const QString& text, int width, int height, int maxPixelSize) {
  for (int size = maxPixelSize; size > 6; --size) {
    const QFont font = LetteringFont(size);
    const QFontMetrics metrics(font);
    const QRect ink = metrics.tightBoundingRect(text);
    if (ink.width() <= width && ink.height() <= height) return font;
  }
  return LetteringFont(6);
}

// Draws text so that its ink (not its line box) is centred in the rectangle.
void DrawCentredInk(QPainter& painter, const QRect& box, const QString& text) {
  const QFontMetrics metrics(painter.font());
  const QRect ink = metrics.tightBoundingRect(text);
  const int x = box.left() + (box.width() - ink.width()) / 2 - ink.left();
  const int y = box.top() + (box.height() - ink.height()) / 2 - ink.top();
  painter.drawText(x, y, text);
}

// An arrow pointing right, filling a square of the given side with its top-left at the origin.
QPolygonF RightArrow(qreal side) {
  const qreal s = side / 28.0;
  return QPolygonF({QPointF(2 * s, 10 * s), QPointF(14 * s, 10 * s), QPointF(14 * s, 3 * s),
                    QPointF(26 * s, 14 * s), QPointF(14 * s, 25 * s), QPointF(14 * s, 18 * s),
                    QPointF(2 * s, 18 * s)});
}

void DrawArrow(QPainter& painter, const QRect& box, qreal degrees, const QColor& fill,
               const QColor& edge) {
  constexpr qreal kSide = 28.0;
  const QPointF centre = QRectF(box).center();
  QTransform transform;
  transform.translate(centre.x(), centre.y());
  transform.rotate(degrees);
  transform.translate(-kSide / 2, -kSide / 2);
  const QPolygonF arrow = transform.map(RightArrow(kSide));

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(edge, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  painter.setBrush(fill);
  // Half-pixel offset puts the one-pixel outline of the straight edges on whole pixels.
  painter.drawPolygon(arrow.translated(0.5, 0.5));
  painter.restore();
}

void DrawOpenFolder(QPainter& painter, const QRect& box) {
  const QPointF o(box.left() + 0.5, box.top() + 0.5);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(kFolderEdge, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));

  // The back of the folder with its tab.
  const QPolygonF back({o + QPointF(2, 5), o + QPointF(10, 5), o + QPointF(12, 8),
                        o + QPointF(25, 8), o + QPointF(25, 24), o + QPointF(2, 24)});
  painter.setBrush(kFolderBack);
  painter.drawPolygon(back);

  // A sheet of paper sticking out of the folder.
  const QPolygonF paper(
      {o + QPointF(6, 11), o + QPointF(22, 11), o + QPointF(22, 16), o + QPointF(6, 16)});
  painter.setBrush(Qt::white);
  painter.drawPolygon(paper);

  // The open front flap, tilted towards the viewer.
  const QPolygonF front(
      {o + QPointF(2, 24), o + QPointF(8, 14), o + QPointF(30, 14), o + QPointF(25, 24)});
  painter.setBrush(kFolderFront);
  painter.drawPolygon(front);
  painter.restore();
}

void DrawRedCross(QPainter& painter, const QRect& box) {
  const QPointF c = QRectF(box).center();
  constexpr qreal kArm = 10.0;
  QPainterPath cross;
  cross.moveTo(c + QPointF(-kArm, -kArm));
  cross.lineTo(c + QPointF(kArm, kArm));
  cross.moveTo(c + QPointF(kArm, -kArm));
  cross.lineTo(c + QPointF(-kArm, kArm));

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(kSignRedEdge, 7.0, Qt::SolidLine, Qt::RoundCap));
  painter.drawPath(cross);
  painter.setPen(QPen(kSignRed, 5.0, Qt::SolidLine, Qt::RoundCap));
  painter.drawPath(cross);
  painter.restore();
}

// A red circle with a diagonal bar from upper left to lower right, over whatever is drawn.
void DrawProhibitionSign(QPainter& painter, const QRect& box) {
  const QPointF c = QRectF(box).center();
  constexpr qreal kRadius = 12.0;
  constexpr qreal kStroke = 3.0;
  const qreal bar = (kRadius - kStroke / 2) * 0.7071;

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(kSignRed, kStroke, Qt::SolidLine, Qt::FlatCap));
  painter.drawEllipse(c, kRadius, kRadius);
  painter.drawLine(c + QPointF(-bar, -bar), c + QPointF(bar, bar));
  painter.restore();
}

void DrawPicture(QPainter& painter, Picture picture) {
  switch (picture) {
    case Picture::OpenFolder:
      DrawOpenFolder(painter, kPictureBox);
      break;
    case Picture::RedCross:
      DrawRedCross(painter, kPictureBox);
      break;
    case Picture::ArrowRight:
      DrawArrow(painter, kPictureBox, 0, kArrowGreen, kArrowGreenEdge);
      break;
    case Picture::ArrowLeft:
      DrawArrow(painter, kPictureBox, 180, kArrowGreen, kArrowGreenEdge);
      break;
    case Picture::ArrowUp:
      DrawArrow(painter, kPictureBox, -90, kArrowBlue, kArrowBlueEdge);
      break;
  }
}

void DrawCaption(QPainter& painter, const FaceDrawing& face) {
  painter.setFont(CaptionFont(13));
  painter.setPen(kCaptionColor);
  const QString line1 = QString::fromLatin1(face.line1);
  const QString line2 = QString::fromLatin1(face.line2);
  if (line2.isEmpty()) {
    painter.drawText(kCaptionBox, Qt::AlignLeft | Qt::AlignVCenter, line1);
    return;
  }
  const QRect top(kCaptionBox.left(), 2, kCaptionBox.width(), 14);
  const QRect bottom(kCaptionBox.left(), 16, kCaptionBox.width(), 14);
  painter.drawText(top, Qt::AlignLeft | Qt::AlignVCenter, line1);
  painter.drawText(bottom, Qt::AlignLeft | Qt::AlignVCenter, line2);
}

// Faces and banner are drawn at `scale` times their size for screens of that device pixel
// ratio: the same strokes and lettering, drawn finer, never an enlarged copy.
QImage DrawFace(const FaceDrawing& face, int scale) {
  // Transparent background: the button's own colour shows through, and the style can grey
  // the face out cleanly when the button is disabled.
  QImage image = NewImage(kFaceWidth * scale, kFaceHeight * scale, Qt::transparent);
  QPainter painter(&image);
  painter.scale(scale, scale);
  DrawPicture(painter, face.picture);
  if (face.crossedOut) DrawProhibitionSign(painter, kPictureBox);
  DrawCaption(painter, face);
  return image;
}

QImage DrawBanner(int scale) {
  QImage image = NewImage(kBannerWidth * scale, kBannerHeight * scale, kLetteringBlack);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.scale(scale, scale);
  const QString text = QString::fromLatin1(kBannerText);
  const QRect box(0, 0, kBannerWidth, kBannerHeight);
  const QRect inner = box.adjusted(6, 5, -6, -5);
  painter.setFont(FittedLetteringFont(text, inner.width(), inner.height(), 40));
  painter.setPen(kLetteringYellow);
  DrawCentredInk(painter, box, text);
  return image;
}

// The program icon at the small sizes: the initial over the full name at 32 px, the initial
// alone below that, on a black square.
QImage DrawSmallIcon(int size) {
  QImage image = NewImage(size, size, kLetteringBlack);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setPen(kLetteringYellow);
  const QString name = QString::fromLatin1(kProgramName);
  const QString initial = name.left(1);
  if (size < 32) {
    painter.setFont(LetteringFont(size - 1));
    DrawCentredInk(painter, image.rect(), initial);
    return image;
  }
  painter.setFont(LetteringFont(19));
  DrawCentredInk(painter, QRect(0, 1, 32, 20), initial);
  painter.setFont(FittedLetteringFont(name, 31, 9, 10));
  DrawCentredInk(painter, QRect(0, 22, 32, 9), name);
  return image;
}

// The program icon from 48 px up, drawn at each size: a black tile with rounded corners and a
// yellow rim, the initial large, the full name beneath it.
QImage DrawLargeIcon(int size) {
  QImage image = NewImage(size, size, Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);

  const qreal margin = size / 16.0;
  const qreal rim = qMax<qreal>(1.0, size / 48.0);
  const QRectF tile(margin, margin, size - 2 * margin, size - 2 * margin);
  painter.setPen(QPen(kLetteringYellow, rim));
  painter.setBrush(kLetteringBlack);
  const QRectF inside = tile.adjusted(rim / 2, rim / 2, -rim / 2, -rim / 2);
  painter.drawRoundedRect(inside, size / 8.0, size / 8.0);

  const QString name = QString::fromLatin1(kProgramName);
  const QRect inner = tile.adjusted(2 * rim, 2 * rim, -2 * rim, -2 * rim).toAlignedRect();
  const int nameHeight = inner.height() * 22 / 100;
  const int gap = inner.height() * 4 / 100;
  const QRect initialBox(inner.left(), inner.top(), inner.width(),
                         inner.height() - nameHeight - gap);
  const QRect nameBox(inner.left() + inner.width() / 12, inner.bottom() + 1 - nameHeight,
                      inner.width() - inner.width() / 6, nameHeight);
  painter.setPen(kLetteringYellow);
  painter.setFont(
      FittedLetteringFont(name.left(1), initialBox.width(), initialBox.height() * 85 / 100, size));
  DrawCentredInk(painter, initialBox, name.left(1));
  painter.setFont(FittedLetteringFont(name, nameBox.width(), nameBox.height() * 80 / 100, size));
  DrawCentredInk(painter, nameBox, name);
  return image;
}

QImage DrawIcon(int size) {
  return size < 48 ? DrawSmallIcon(size) : DrawLargeIcon(size);
}

bool Save(const QImage& image, const QDir& dir, const QString& name) {
  const QString path = dir.filePath(name);
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "kestro-face-generator: cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

int Run(const QString& outputDir) {
  const QDir dir(outputDir);
  if (!dir.exists()) {
    std::fprintf(stderr, "kestro-face-generator: no such directory: %s\n", qPrintable(outputDir));
    return 1;
  }
  bool ok = true;
  // "@2x": the same picture for screens of device pixel ratio 2.
  for (const int scale : {1, 2}) {
    const QString suffix = scale == 1 ? QString() : QStringLiteral("@2x");
    for (const FaceDrawing& face : kFaces) {
      ok = Save(DrawFace(face, scale), dir,
                QStringLiteral("face_%1%2.png").arg(face.resource).arg(suffix)) &&
           ok;
    }
    ok = Save(DrawBanner(scale), dir,
              QStringLiteral("banner_%1%2.png").arg(kBannerResource).arg(suffix)) &&
         ok;
  }
  const QString iconFolder = QStringLiteral("icons");
  if (!dir.mkpath(iconFolder)) {
    std::fprintf(stderr, "kestro-face-generator: cannot make %s\n",
                 qPrintable(dir.filePath(iconFolder)));
    return 1;
  }
  const QDir icons(dir.filePath(iconFolder));
  for (const int size : kIconSizes) {
    ok = Save(DrawIcon(size), icons, QStringLiteral("kestro-%1.png").arg(size)) && ok;
  }
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace kestro

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestro-face-generator OUTPUT_DIR\n");
    return 2;
  }
  // Drawing needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  return kestro::Run(QString::fromLocal8Bit(argv[1]));
}
