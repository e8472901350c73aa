/*
 * Runs the station command: it turns the command options into station options, loads the firmware
 * file and hands both to a StationEngine. The engine's callbacks feed a StationConsole and, with
 * --json, write one JSON line per finished unit. The Qt event loop runs until the engine reports
 * it has finished, which quits the app; a signal asks the engine to stop first. The exit status is
 * then chosen in this order: no module when no unit ever appeared and no signal came, then
 * kCliExitSignalBase plus the first signal, then success only when nothing failed, was cancelled,
 * missed the log or lost its JSON line.
 */
#include "cli/station_command.h"

#include <unistd.h>

#include <QTimer>
#include <cstdio>

#include "app/cancel_signals.h"
#include "base/terminal_text.h"
#include "cli/baud_choice.h"
#include "cli/commands.h"
#include "cli/event_loop_app.h"
#include "cli/json_line.h"
#include "cli/station_console.h"
#include "link/line_trace.h"
#include "station/station_engine.h"

namespace kestro {

namespace {

constexpr int kRedrawPeriodMs = 100;

}  // namespace

int RunStationCommand(const CommandOptions& options) {
  QCoreApplication& app = EventLoopApp();
  StationOptions station;
  station.watch = options.watch;
  station.portsDir = options.portsDir;
  station.logPath = options.logPath;
  station.flashTimeoutMs = options.flashTimeoutMs;
  // A baud of zero or less means there is none to use, so the station ends with the no-module
  // status before the file is loaded.
  station.baud = ChooseBaud(options);
  if (station.baud <= 0) return kCliExitNoModule;
  QString traceError;
  // A trace that cannot start is only reported; the station goes on without it.
  if (!StartProgramTrace(options.trace, traceError)) {
    std::fprintf(stderr, "kestro-cli: %s\n", EscapeForTerminal(traceError.toStdString()).c_str());
  }
  StationFile file;
  // front() relies on the caller having made sure a FILE argument was given; on refusal, the
  // file's own File and Checksum texts say why.
  if (!LoadStationFile(options.positional.front(), file)) {
    std::fprintf(stderr, "File: %s\nChecksum: %s\n", EscapeForTerminal(file.fileText).c_str(),
                 EscapeForTerminal(file.checksumText).c_str());
    return kCliExitFileRefused;
  }

  // Standard output carries the units' JSON lines with --json; the rest then
  // goes to standard error.
  FILE* out = options.json ? stderr : stdout;
  // Quiet wins. Otherwise a terminal on the chosen stream gets live lines redrawn in place, and
  // anything else (a pipe, a file) gets one line per event.
  const StationConsole::Mode mode = options.quiet              ? StationConsole::Mode::kQuiet
                                    : isatty(fileno(out)) == 1 ? StationConsole::Mode::kLive
                                                               : StationConsole::Mode::kEvents;
  StationConsole console(mode, out, file);
  int lostJsonLines = 0;  // units whose JSON line did not reach standard output
  StationEngine::Callbacks callbacks;
  callbacks.onStarted = [&](const UnitView& unit) { console.Started(unit); };
  callbacks.onStatus = [&](const UnitView& unit) { console.Status(unit); };
  callbacks.onUnplugged = [&](const UnitView& unit) { console.Unplugged(unit); };
  // The unit's console line comes first, then its JSON result; each failed write counts toward the
  // exit status.
  callbacks.onDone = [&](const UnitView& unit, const QJsonObject& result) {
    console.Done(unit);
    std::string error;
    if (options.json && !WriteJsonLine(result, error)) {
      // Said once; the summary's exit status tells of every unit.
      if (lostJsonLines++ == 0)
        console.Message("kestro-cli: a JSON result could not be written to standard output: " +
                        error);
    }
  };
  callbacks.onLogError = [&](const QString& error) {
    console.Message("kestro-cli: " + error.toStdString());
  };
  // Without --watch a missing ports folder ends the station: why, for the
  // last line.
  QString missingFolder;
  callbacks.onPortsFolder = [&](const PortsNotice& notice) {
    // With --watch the notice is shown like any other; without it only the reason is kept, for the
    // final message.
    if (!options.watch && notice.kind == PortsNotice::Kind::kFolderMissing) {
      missingFolder = notice.reason;
      return;
    }
    console.PortsFolder(notice, station.portsDir);
  };
  // The engine's end quits the event loop, so app.exec() below returns.
  callbacks.onFinished = [&] { app.quit(); };
  StationEngine engine(station, std::move(file), callbacks);

  int signal = 0;
  // Only the first signal is kept for the exit status, but every signal still tells the engine to
  // stop, passing the signal's name.
  CancelSignals cancelSignals([&](int s) {
    if (signal == 0) signal = s;
    engine.Stop(QLatin1String(SignalName(s)));
  });
  QString error;
  // The cancel signals are installed before the engine starts, so a signal during start-up already
  // reaches it.
  if (!engine.Start(error)) {
    std::fprintf(stderr, "kestro-cli: %s\n", EscapeForTerminal(error.toStdString()).c_str());
    return kCliExitBadUsage;
  }
  QTimer redraw;
  // Only live mode redraws, every kRedrawPeriodMs; the other modes print as events come or at the
  // end.
  if (mode == StationConsole::Mode::kLive) {
    QObject::connect(&redraw, &QTimer::timeout, [&] { console.Render(engine); });
    redraw.start(kRedrawPeriodMs);
  }
  // The engine can finish inside Start, and a quit() sent before exec() would be lost, so the loop
  // is entered only while the engine is still running.
  if (!engine.Finished()) app.exec();
  redraw.stop();

  const bool none = engine.Units().empty();
  // No unit at all, without a signal, means no module was ever reached. The message depends on the
  // case: no ports folder given (serial port search), the folder missing, or a folder with no
  // port.
  if (none && signal == 0) {
    console.Message(station.portsDir.isEmpty()
                        ? "kestro-cli: no KQ-417T module found; `kestro-cli ports` lists the "
                          "serial ports"
                    : !missingFolder.isEmpty()
                        ? "kestro-cli: no ports folder " + station.portsDir.toStdString() + ": " +
                              missingFolder.toStdString()
                        : "kestro-cli: no port in " + station.portsDir.toStdString());
    return kCliExitNoModule;
  }
  // The summary is printed even after a signal, ahead of the line that names it.
  console.Summary(engine);
  if (signal != 0) {
    std::fprintf(stderr, "kestro-cli: stopped by %s\n", SignalName(signal));
    return kCliExitSignalBase + signal;
  }
  // Example: 3 passed, 0 failed, 0 cancelled and no log errors, but one JSON line lost, still
  // gives the session-failed status.
  const bool allPassed = engine.Failed() == 0 && engine.Cancelled() == 0 &&
                         engine.LogErrors() == 0 && lostJsonLines == 0;
  return allPassed ? kCliExitOk : kCliExitSessionFailed;
}

}  // namespace kestro
