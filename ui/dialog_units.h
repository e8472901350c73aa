// Converts dialog-template units into pixels through the dialog font's average
// character size, so that the window keeps its proportions under any font.
#pragma once

#include <QFont>
#include <QRect>

namespace kestro {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);

  // A horizontal unit is a quarter of the average character width, a vertical
  // unit an eighth of the character height.
  int X(int units) const { return (units * charWidth_ + 2) / 4; }
  int Y(int units) const { return (units * charHeight_ + 4) / 8; }
  QRect Rect(int x, int y, int width, int height) const {
    return QRect(X(x), Y(y), X(width), Y(height));
  }

 private:
  int charWidth_;
  int charHeight_;
};

}  // namespace kestro
