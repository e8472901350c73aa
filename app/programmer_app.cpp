#include "app/programmer_app.h"

#include <QCommandLineParser>
#include <cstdio>

namespace kestro {

bool CProgrammerApp::ParseCommandLine(const QStringList& arguments, StartupOptions& options,
                                      QString& error) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Loads firmware into a KQ-417T flash module."));
  const QCommandLineOption port(QStringLiteral("port"),
                                QStringLiteral("Serial port of the module (default: found by "
                                               "its USB ids)."),
                                QStringLiteral("PATH"));
  parser.addOption(port);
  parser.addPositionalArgument(QStringLiteral("FILE.flx"),
                               QStringLiteral("Firmware file to load at start-up."));
  if (!parser.parse(arguments)) {
    error = parser.errorText();
    return false;
  }
  const QStringList files = parser.positionalArguments();
  options.startupFile = files.isEmpty() ? QString() : files.front();
  options.port = parser.value(port);
  return true;
}

int CProgrammerApp::InitInstance(const QStringList& arguments,
                                 const MainWindowRunner& runMainWindow) {
  StartupOptions options;
  QString error;
  if (!ParseCommandLine(arguments, options, error)) {
    std::fprintf(stderr, "kestro: %s\nusage: kestro [--port PATH] [FILE.flx]\n",
                 error.toLocal8Bit().constData());
    return 2;
  }
  runMainWindow(options);
  return 0;
}

}  // namespace kestro
