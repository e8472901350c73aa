#include "app/programmer_app.h"

#include <cstdio>

#include "link/line_trace.h"

namespace kestro {

namespace {

constexpr char kUsage[] =
    "usage: kestro [--port PATH] [--trace] [FILE.flx]\n"
    "\n"
    "Loads firmware into a KQ-417T flash module.\n"
    "\n"
    "  FILE.flx         firmware file to load at start-up: the first argument\n"
    "                   that is not a switch (after \"--\" none is)\n"
    "  --port PATH      serial port of the module, also --port=PATH (default:\n"
    "                   found by its USB ids)\n"
    "  --trace          write every frame sent and received, with times, to\n"
    "                   standard error\n"
    "  -h, --help       show this text\n"
    "  --version        show the program's version\n"
    "\n"
    "Other switches are ignored. KESTRO_TRACE=FILE appends the trace to FILE\n"
    "instead.\n"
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

StartupOptions CProgrammerApp::ParseCommandLine(const QStringList& arguments) {
  static const QLatin1String kPortIs("--port=");
  StartupOptions options;
  bool switches = true;  // until "--"
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& arg = arguments.at(i);
    if (switches && arg.startsWith(QLatin1Char('-'))) {
      if (arg == QLatin1String("--")) {
        switches = false;
      } else if (arg == QLatin1String("--port")) {
        if (i + 1 < arguments.size()) options.port = arguments.at(++i);
      } else if (arg.startsWith(kPortIs)) {
        options.port = arg.mid(kPortIs.size());
      } else if (arg == QLatin1String("--trace")) {
        options.trace = true;
      }
      continue;  // any other switch is ignored
    }
    if (options.startupFile.isEmpty()) options.startupFile = arg;
  }
  return options;
}

int CProgrammerApp::InitInstance(const QStringList& arguments,
                                 const MainWindowRunner& runMainWindow) {
  const StartupOptions options = ParseCommandLine(arguments);
  QString traceError;
  if (!StartProgramTrace(options.trace, traceError))
    std::fprintf(stderr, "kestro: %s\n", traceError.toLocal8Bit().constData());
  return runMainWindow(options);
}

}  // namespace kestro
