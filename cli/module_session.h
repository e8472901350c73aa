// What the module commands share: the session object with its terminal front
// end, the choice of port, the start-up probe, Ctrl-C as the cancel button,
// and the end of a command: its exit status, summary and JSON result.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <memory>

#include "app/cancel_signals.h"
#include "cli/command_options.h"
#include "cli/terminal_host.h"
#include "programming/module_programmer.h"
#include "results/unit_result.h"

namespace kestro {

// A module command's session object with its terminal front end. From its
// construction to its end, SIGINT, SIGTERM and SIGHUP cancel: a session under
// way as its cancel button would, the probe by failing its exchange. A second
// signal of the same kind ends the program at once.
class ModuleSession {
 public:
  // `command` names the command in results ("program").
  ModuleSession(const CommandOptions& options, const char* command);
  ~ModuleSession();

  ModuleProgrammer& Programmer() { return programmer_; }
  UnitResult& Result() { return result_; }
  // Where status texts and people's output go: standard output, or standard
  // error when standard output carries the JSON result.
  FILE* Out() const { return options_.json ? stderr : stdout; }
  // False when there is no baud to use (the stored one is not a positive
  // number, and none was given); the reason is on standard error.
  bool Ready() const { return baud_ > 0; }
  // True once a signal has asked the command to stop.
  bool Cancelled() const { return signal_ != 0; }

  // Loads `path` as the window's Open File does; on failure its File and
  // Checksum texts go to standard error. False when the file was refused.
  bool LoadFile(const std::string& path);
  // Chooses the port: --port or KESTRO_PORT (a path, a serial number or a USB
  // location), else the one port with the module's USB ids, and says which
  // was taken. False, with the reason on standard error, when the choice is
  // not clear (several modules, or none with that serial number or location).
  bool ChoosePort();
  // Probes the module on the chosen port as the window does at start-up.
  void Probe();
  // Says on standard error why the port could not be opened, once per cause.
  void ReportOpenFailure();
  // Presses a session button (OnTransferVerify, OnFlash) and returns when its
  // session has ended; nothing when a signal came first.
  void Press(void (ModuleProgrammer::*button)());

  // The line after a transfer or verify session: bytes written and read back,
  // the time and the effective line rate.
  void PrintTransferSummary();
  // Ends the command: the final status when quiet, the JSON result when asked
  // for, and the exit status: 0 when it succeeded, else 128 + the signal that
  // cancelled it (said on standard error), else 4 when no module could be
  // reached, else 1 (the session failed).
  int Finish(bool succeeded);
  // Ends a command whose file was refused (exit status 3).
  int FinishRefusedFile();

 private:
  void OnSignal(int signal);
  int ExitStatus(bool succeeded) const;
  int End(const std::string& status, bool succeeded, int exitStatus);

  QString reportedOpenError_;

  const CommandOptions options_;
  QString port_;  // as chosen; empty: found by the probe
  TerminalHost host_;
  ModuleProgrammer programmer_;
  UnitResult result_;
  const int baud_;
  bool portChoiceFailed_ = false;
  std::unique_ptr<CancelSignals> interrupt_;
  void (ModuleProgrammer::*button_)() = nullptr;
  int signal_ = 0;
};

}  // namespace kestro
