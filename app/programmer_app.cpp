/*
 * Answers the windowed program's command line in two passes. A first scan looks only for help and
 * version requests, which are answered on the terminal before any window exists. ParseCommandLine
 * then turns the arguments into StartupOptions. InitInstance parses, starts the trace and hands
 * the options to the caller's runner, whose status becomes the program's. Both passes stop
 * treating arguments as switches at "--" and step over the value after --port, --ports-dir or
 * --log.
 */
#include "app/programmer_app.h"

#include <cstdio>

#include "link/line_trace.h"

namespace kestro {

namespace {

constexpr char kUsage[] =
    "usage: kestro [--port PATH] [--trace] [FILE.flx]\n"
    "       kestro --station [--ports-dir DIR] [--log FILE] [--trace] [FILE.flx]\n"
    "\n"
    "Loads firmware into a KQ-417T flash module.\n"
    "\n"
    "  FILE.flx         firmware file to load at start-up: the first argument\n"
    "                   that is not a switch (after \"--\" none is)\n"
    "  --port PATH      serial port of the module, also --port=PATH (default:\n"
    "                   found by its USB ids)\n"
    "  --trace          write every frame sent and received, with times, to\n"
    "                   standard error\n"
    "  --station        the production station: every module plugged in is\n"
    "                   programmed, each unit logged\n"
    "  --ports-dir DIR  station: the modules are the entries of DIR, links to\n"
    "                   their ports (default: found by their USB ids)\n"
    "  --log FILE       station: the results log, one JSON line per unit\n"
    "                   (default: units.log in Kestro's data folder)\n"
    "  -h, --help       show this text\n"
    "  --version        show the program's version\n"
    "\n"
    "Other switches are ignored. KESTRO_TRACE=FILE appends the trace to FILE\n"
    "instead.\n"
    "kestro-cli does the same work without a window.\n";

}  // namespace

ProgrammerApp::TerminalRequest ProgrammerApp::FindTerminalRequest(const QStringList& arguments) {
  // Index 0 is the program's name. The value after a valued switch is skipped, so "kestro --log
  // --help" takes "--help" as the log's name and returns kNone. The "--port=PATH" form needs no
  // skip.
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& arg = arguments.at(i);
    if (arg == QLatin1String("--")) break;
    if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) return TerminalRequest::kHelp;
    if (arg == QLatin1String("--version")) return TerminalRequest::kVersion;
    // Their values are no switches.
    if (arg == QLatin1String("--port") || arg == QLatin1String("--ports-dir") ||
        arg == QLatin1String("--log")) {
      ++i;
    }
  }
  return TerminalRequest::kNone;
}

const char* ProgrammerApp::UsageText() {
  return kUsage;
}

StartupOptions ProgrammerApp::ParseCommandLine(const QStringList& arguments) {
  StartupOptions options;
  // A switch that takes a value: "--name VALUE" or "--name=VALUE".
  auto valued = [&](const QString& arg, const char* name, qsizetype& i, QString& value) {
    const QLatin1String n(name);
    if (arg == n) {
      // A bare name given as the last argument leaves the value empty but still counts as taken. A
      // switch given twice keeps its later value.
      if (i + 1 < arguments.size()) value = arguments.at(++i);
      return true;
    }
    // The '=' keeps a longer switch such as "--portx" from matching. For "--port=/dev/ttyS0",
    // mid(7) skips the 6-letter name and the '=' and gives "/dev/ttyS0".
    if (arg.startsWith(n + QLatin1Char('='))) {
      value = arg.mid(n.size() + 1);
      return true;
    }
    return false;
  };
  bool switches = true;  // until "--"
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& arg = arguments.at(i);
    // A lone "-" also counts as a switch and is ignored. After "--", every argument is a candidate
    // file, even one that starts with '-'.
    if (switches && arg.startsWith(QLatin1Char('-'))) {
      if (arg == QLatin1String("--")) {
        switches = false;
      } else if (valued(arg, "--port", i, options.port) ||
                 valued(arg, "--ports-dir", i, options.portsDir) ||
                 valued(arg, "--log", i, options.logPath)) {
        // the value is taken
      } else if (arg == QLatin1String("--trace")) {
        options.trace = true;
      } else if (arg == QLatin1String("--station")) {
        options.station = true;
      }
      continue;  // any other switch is ignored
    }
    // Only the first file counts; later ones are dropped without notice.
    if (options.startupFile.isEmpty()) options.startupFile = arg;
  }
  return options;
}

int ProgrammerApp::InitInstance(const QStringList& arguments,
                                const MainWindowRunner& runMainWindow) {
  const StartupOptions options = ParseCommandLine(arguments);
  QString traceError;
  // A trace that cannot start is reported, but the window still runs.
  if (!StartProgramTrace(options.trace, traceError))
    std::fprintf(stderr, "kestro: %s\n", traceError.toLocal8Bit().constData());
  return runMainWindow(options);
}

}  // namespace kestro
