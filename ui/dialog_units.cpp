/*
 * Measures the dialog font's average letter width and line height, the two scales for all unit
 * conversion.
 */
#include "ui/dialog_units.h"

#include <QFontMetrics>
#include <QString>

namespace kestro {

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  static const QString kAlphabet =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // For example, 364 px across the 52 letters gives (14 + 1) / 2 = 7.
  charWidth_ = (metrics.horizontalAdvance(kAlphabet) / 26 + 1) / 2;
  charHeight_ = metrics.height();
}

}  // namespace kestro
