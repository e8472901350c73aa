#include "app/baud_setting.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include "app/app_identity.h"
#include "programming/number_text.h"

namespace kestro {

namespace {

constexpr char kKey[] = "Settings/Baud rate";
constexpr char kDefault[] = "19200";

// A settings file that exists but is no regular file would hang or fail the
// reader (a FIFO blocks its opener until a writer comes).
bool Usable(const QString& path) {
  const QFileInfo info(path);
  return !info.exists() || info.isFile();
}

}  // namespace

QString SettingsFilePath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/%1/%2.conf")
             .arg(QString::fromLatin1(kOrganisationName), QString::fromLatin1(kApplicationName));
}

BaudSetting ReadBaudSetting() {
  BaudSetting result;
  result.file = SettingsFilePath();
  result.text = QString::fromLatin1(kDefault);
  result.fileRead = Usable(result.file);
  if (result.fileRead) {
    const QSettings settings(result.file, QSettings::IniFormat);
    const QVariant value = settings.value(kKey, result.text);
    // The settings format splits an unquoted value at its commas; joined
    // again, the value reads as the text that was stored.
    result.text = value.userType() == QMetaType::QStringList
                      ? value.toStringList().join(QLatin1Char(','))
                      : value.toString();
  }
  const QByteArray bytes = result.text.toUtf8();
  result.baud =
      static_cast<int>(LeadingInteger(bytes.constData(), static_cast<size_t>(bytes.size())));
  return result;
}

void WriteBaudSetting(int baud) {
  const QString path = SettingsFilePath();
  if (!Usable(path)) return;
  QSettings settings(path, QSettings::IniFormat);
  settings.setValue(kKey, QString::number(baud));
}

}  // namespace kestro
