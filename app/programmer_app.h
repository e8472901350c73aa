// The application: reads the command line and runs the main window until it
// ends; the program then ends.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace kestro {

// What the command line asks for: `kestro [--port PATH] [--trace] [FILE.flx]`,
// or the station: `kestro --station [--ports-dir DIR] [--log FILE] [FILE.flx]`.
struct StartupOptions {
  QString startupFile;   // the first argument that is not a switch; empty if none
  QString port;          // empty: the module's port is found by its USB ids
  bool trace = false;    // the link's trace to standard error
  bool station = false;  // the station window instead of the single-module window
  QString portsDir;      // station: a folder of links to the modules' ports
  QString logPath;       // station: the results log; empty: the default one
};

class ProgrammerApp {
 public:
  // Runs the main window modally; returns the program's exit status.
  using MainWindowRunner = std::function<int(const StartupOptions&)>;

  // A request that is answered on the terminal, before any window or display.
  enum class TerminalRequest { kNone, kHelp, kVersion };
  static TerminalRequest FindTerminalRequest(const QStringList& arguments);
  // The text printed for --help.
  static const char* UsageText();

  // Parses `arguments` (the program's name first). The file is the first
  // argument that is not a switch (after "--" none is); --port takes the next
  // argument or the text after "--port="; switches it does not know are
  // ignored.
  static StartupOptions ParseCommandLine(const QStringList& arguments);

  // Parses the command line, starts the trace it or KESTRO_TRACE asks for (a
  // trace file that cannot be opened is said on standard error, and the window
  // runs without a trace), and runs the main window modally. Returns the
  // runner's exit status.
  int InitInstance(const QStringList& arguments, const MainWindowRunner& runMainWindow);
};

}  // namespace kestro
