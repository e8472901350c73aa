#include "app/baud_setting.h"

#include <QSettings>

#include "programming/number_text.h"

namespace kestro {

namespace {

constexpr char kOrganisation[] = "Veltrax - SELWA";
constexpr char kApplication[] = "Kestro";
constexpr char kKey[] = "Settings/Baud rate";
constexpr char kDefault[] = "19200";

}  // namespace

int ReadBaudSetting() {
  QSettings settings(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
  const QByteArray text = settings.value(kKey, QString::fromLatin1(kDefault)).toString().toUtf8();
  return static_cast<int>(LeadingInteger(text.constData(), static_cast<size_t>(text.size())));
}

void WriteBaudSetting(int baud) {
  QSettings settings(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
  settings.setValue(kKey, QString::number(baud));
}

}  // namespace kestro
