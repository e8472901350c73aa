// The About box: the program's version and the module's firmware and
// memory-map versions from its last identify reply.
#pragma once

#include <QDialog>
#include <QString>

namespace kestro {

class ModuleProgrammer;

class AboutDlg : public QDialog {
 public:
  AboutDlg(const ModuleProgrammer& programmer, QWidget* parent = nullptr);

  QString programVersion_;
  QString firmwareVersionText_;
  QString mapVersionText_;
};

// The program's version as shown: "4.00".
QString ProgramVersionText();

}  // namespace kestro
