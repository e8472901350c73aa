#include "app/programmer_app.h"

#include <QCommandLineParser>
#include <cstdio>

namespace kestro {

namespace {

constexpr char kUsage[] =
    "usage: kestro [--port PATH] [FILE.flx]\n"
    "\n"
    "Loads firmware into a KQ-417T flash module.\n"
    "\n"
    "  FILE.flx      firmware file to load at start-up\n"
    "  --port PATH   serial port of the module (default: found by its USB ids)\n"
    "  -h, --help    show this text\n"
    "  --version     show the program's version\n"
    "\n"
    "kestro-cli does the same work without a window.\n";

}  // namespace

CProgrammerApp::TerminalRequest CProgrammerApp::FindTerminalRequest(const QStringList& arguments) {
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& arg = arguments.at(i);
    if (arg == QLatin1String("--")) break;
    if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) return TerminalRequest::kHelp;
    if (arg == QLatin1String("--version")) return TerminalRequest::kVersion;
    if (arg == QLatin1String("--port")) ++i;  // its value is no switch
  }
  return TerminalRequest::kNone;
}

const char* CProgrammerApp::UsageText() {
  return kUsage;
}

bool CProgrammerApp::ParseCommandLine(const QStringList& arguments, StartupOptions& options,
                                      QString& error) {
  QCommandLineParser parser;
  const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("PATH"));
  parser.addOption(port);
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
  return runMainWindow(options);
}

}  // namespace kestro
