// kestro: the window.
#include <QApplication>

#include "app/programmer_app.h"
#include "ui/programmer_dlg.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  kestro::CProgrammerApp app;
  return app.InitInstance(QApplication::arguments(), [](const kestro::StartupOptions& options) {
    kestro::CProgrammerDlg dialog;
    dialog.m_startupFile = options.startupFile;
    dialog.m_portOption = options.port;
    dialog.OnInitDialog();
    dialog.exec();
  });
}
