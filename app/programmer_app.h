// The application: reads the command line and runs the main window until it
// ends; the program then ends.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace kestro {

// What the command line asks for: `kestro [--port PATH] [FILE.flx]`.
struct StartupOptions {
  QString startupFile;  // the first argument that is not an option; empty if none
  QString port;         // empty: the module's port is found by its USB ids
};

class CProgrammerApp {
 public:
  // Runs the main window modally; returns the program's exit status.
  using MainWindowRunner = std::function<int(const StartupOptions&)>;

  // A request that is answered on the terminal, before any window or display.
  enum class TerminalRequest { kNone, kHelp, kVersion };
  static TerminalRequest FindTerminalRequest(const QStringList& arguments);
  // The text printed for --help.
  static const char* UsageText();

  // Parses `arguments` (the program's name first). False, with `error` set, on
  // bad usage.
  static bool ParseCommandLine(const QStringList& arguments, StartupOptions& options,
                               QString& error);

  // Parses the command line and runs the main window modally. Returns the
  // program's exit status: the runner's, or 2 on bad usage.
  int InitInstance(const QStringList& arguments, const MainWindowRunner& runMainWindow);
};

}  // namespace kestro
