// kestro: the window.
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "app/baud_setting.h"
#include "app/cancel_signals.h"
#include "app/programmer_app.h"
#include "ui/about_dlg.h"
#include "ui/programmer_dlg.h"
#include "ui/station_window.h"

namespace {

// What the toolkit says while it looks for a display is held back: when none
// can be opened, one line says so instead of the toolkit's abort.
std::vector<std::pair<QtMsgType, QString>> g_heldMessages;

void HoldMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtFatalMsg) {
    g_heldMessages.emplace_back(type, message);
    return;
  }
  const QByteArray display = qgetenv("DISPLAY");
  const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
  if (display.isEmpty() && wayland.isEmpty()) {
    std::fputs(
        "kestro: no display to open a window on (DISPLAY is not set); kestro-cli works "
        "without one\n",
        stderr);
  } else {
    std::fprintf(stderr,
                 "kestro: cannot open a window on display %s; kestro-cli works without one\n",
                 (display.isEmpty() ? wayland : display).constData());
  }
  std::fflush(stderr);
  _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i)
    arguments << QString::fromLocal8Bit(argv[i]);
  switch (kestro::ProgrammerApp::FindTerminalRequest(arguments)) {
    case kestro::ProgrammerApp::TerminalRequest::kHelp:
      std::fputs(kestro::ProgrammerApp::UsageText(), stdout);
      return 0;
    case kestro::ProgrammerApp::TerminalRequest::kVersion:
      std::printf("kestro %s\n", kestro::ProgramVersionText().toLatin1().constData());
      return 0;
    case kestro::ProgrammerApp::TerminalRequest::kNone:
      break;
  }

  const QtMessageHandler previous = qInstallMessageHandler(HoldMessage);
  QApplication application(argc, argv);
  // Matches the window to its desktop entry and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("com.veltrax.kestro"));
  // Numbers are written with a point whatever the user's locale.
  std::setlocale(LC_NUMERIC, "C");
  qInstallMessageHandler(previous);
  for (const auto& [type, message] : g_heldMessages) {
    qt_message_output(type, QMessageLogContext(), message);
  }
  g_heldMessages.clear();

  kestro::ProgrammerApp app;
  return app.InitInstance(QApplication::arguments(), [](const kestro::StartupOptions& options) {
    if (options.station) {
      kestro::StationWindowOptions station;
      station.file = options.startupFile;
      station.portsDir = options.portsDir;
      station.logPath =
          options.logPath.isEmpty() ? kestro::DefaultStationLogPath() : options.logPath;
      station.baud = kestro::ReadBaudSetting().baud;
      kestro::StationWindow window(station);
      // A logout, a shutdown or Ctrl-C in the terminal closes the window as
      // its close button does: the units under way are cancelled and logged,
      // their ports released; then the exit status is 128 + the signal.
      int signal = 0;
      const kestro::CancelSignals cancelSignals([&](int s) {
        if (signal == 0) signal = s;
        window.CloseForSignal(QLatin1String(kestro::SignalName(s)));
      });
      window.show();
      // Given a file, the station is hands-free from the start.
      if (!station.file.isEmpty()) window.StartStation();
      const int status = QApplication::exec();
      return signal != 0 ? 128 + signal : status;
    }
    kestro::ProgrammerDlg dialog;
    dialog.SetStartupFile(options.startupFile);
    dialog.SetPortOption(options.port);
    dialog.OnInitDialog();
    dialog.exec();
    return 0;
  });
}
