/*
 * Builds the modal About box from the program's version constants and the module identity held by
 * the programmer. Every control is laid out in dialog units of the parent's font, so the
 * fixed-size window scales with that font. The version strings are computed once in the
 * constructor and kept in public fields; the three value labels show them and carry object names,
 * so they can be found by name. When the module id is zero, both module versions read as the
 * unknown text instead of numbers.
 */
#include "ui/about_dlg.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "app/app_identity.h"
#include "kestro/version.h"
#include "programming/module_programmer.h"
#include "ui/dialog_units.h"
#include "ui/face_images.h"

namespace kestro {

namespace {

constexpr char kUnknown[] = "Unknown";

}  // namespace

QString ProgramVersionText() {
  // The minor number is zero-padded to two digits, so major 4 with minor 0 gives "4.00", and minor
  // 5 gives "4.05" rather than "4.5".
  return QStringLiteral("%1.%2").arg(kVersionMajor).arg(kVersionMinor, 2, 10, QLatin1Char('0'));
}

AboutDlg::AboutDlg(const ModuleProgrammer& programmer, QWidget* parent) : QDialog(parent) {
  programVersion_ = ProgramVersionText();
  const ModuleIdentity& identity = programmer.Identity();
  // A zero module id is taken to mean there is no identify reply, so neither the firmware nor the
  // map value is shown.
  if (identity.moduleId != 0) {
    // Two decimals, so a firmware version of 1.5 is shown as "1.50".
    firmwareVersionText_ = QString::asprintf("%.2f", identity.firmwareVersion);
    // The map version is shown as the single Latin-1 character its code stands for, not as a
    // number.
    mapVersionText_ = QString(QChar::fromLatin1(static_cast<char>(identity.mapVersion)));
  } else {
    firmwareVersionText_ = QString::fromLatin1(kUnknown);
    mapVersionText_ = QString::fromLatin1(kUnknown);
  }

  const QString name = QString::fromLatin1(kApplicationName);
  setWindowTitle(QStringLiteral("About %1").arg(name));
  // The font comes from the parent before the dialog units are measured, so the box keeps the main
  // window's proportions.
  if (parent) setFont(parent->font());
  const DialogUnits du(font());
  setFixedSize(du.X(208), du.Y(109));

  auto label = [&](const QString& text, int x, int y, int w, int h,
                   const char* objectName = nullptr) {
    auto* l = new QLabel(text, this);
    l->setGeometry(du.Rect(x, y, w, h));
    // Plain text, so a version string is never read as markup.
    l->setTextFormat(Qt::PlainText);
    if (objectName) l->setObjectName(QString::fromLatin1(objectName));
    return l;
  };
  auto* icon = new QLabel(this);
  icon->setGeometry(du.Rect(11, 15, 21, 20));
  icon->setPixmap(ProgramIcon().pixmap(32, 32));
  label(name, 40, 10, 26, 8);
  label(QStringLiteral("Flash programmer for the KQ-417T"), 40, 21, 120, 8);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setGeometry(du.Rect(151, 7, 50, 14));
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  label(QString::fromLatin1(kOrganisationName), 40, 32, 80, 8);
  label(programVersion_, 125, 61, 73, 8, "programVersion");
  auto* group = new QGroupBox(QStringLiteral("Version Info"), this);
  group->setGeometry(du.Rect(7, 47, 194, 55));
  // The group box is created after some of the labels inside its frame, so it is lowered to stop
  // it covering them.
  group->lower();
  label(QStringLiteral("%1 Version:").arg(name), 15, 61, 53, 8);
  label(QStringLiteral("KQ-417T Memory Map Version:"), 15, 74, 100, 8);
  label(QStringLiteral("KQ-417T Firmware Version:"), 15, 87, 87, 8);
  label(mapVersionText_, 125, 74, 73, 8, "mapVersion");
  label(firmwareVersionText_, 125, 87, 73, 8, "firmwareVersion");
}

}  // namespace kestro
