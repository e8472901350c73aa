// What the module commands share: their options, the session object with its
// terminal front end, the start-up probe, and Ctrl-C as the cancel button.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <memory>

#include "cli/terminal_host.h"
#include "programming/module_programmer.h"

namespace kestro {

// A module that has not reported within ten minutes of starting to flash has
// lost its report: a script is not kept waiting for ever.
constexpr int kDefaultFlashTimeoutMs = 600 * 1000;

struct ModuleOptions {
  QStringList positional;
  QString port;  // empty: found by USB ids
  int baud = 0;  // the stored setting when not given
  bool trace = false;
  bool verifyOnly = false;
  int flashTimeoutMs = kDefaultFlashTimeoutMs;  // 0: wait for the report without a limit
};

// The options a command takes beyond --port, --baud and --trace.
enum ExtraModuleOption : unsigned {
  kNoExtraOption = 0,
  kVerifyOnlyOption = 1u << 0,    // --verify-only
  kFlashTimeoutOption = 1u << 1,  // --flash-timeout SECONDS
};

// Parses `argv` (the command's own arguments), allowing the `extra` options
// and exactly `positionals` arguments that are not options. False after
// printing a usage error.
bool ParseModuleOptions(int argc, char** argv, const char* usage, unsigned extra, int positionals,
                        ModuleOptions& options);

// A module command's session object with its terminal front end. From its
// construction to its end, SIGINT, SIGTERM and SIGHUP cancel: a session under
// way as its cancel button would, the probe by failing its exchange. A second
// signal of the same kind ends the program at once.
class ModuleSession {
 public:
  explicit ModuleSession(const ModuleOptions& options);
  ~ModuleSession();

  ModuleProgrammer& Programmer() { return programmer_; }
  // False when there is no baud to use (the stored one is not a positive
  // number, and none was given); the reason is on standard error.
  bool Ready() const { return baud_ > 0; }
  // True once a signal has asked the command to stop.
  bool Cancelled() const { return signal_ != 0; }

  // Finds the port and probes the module as the window does at start-up.
  void Probe();
  // Says on standard error why the port could not be opened, once per cause.
  void ReportOpenFailure();
  // Presses a session button (OnTransferVerify, OnFlash) and returns when its
  // session has ended; nothing when a signal came first.
  void Press(void (ModuleProgrammer::*button)());

  // The command's exit status: 0 when it succeeded, else 128 + the signal that
  // cancelled it (said on standard error), else 4 when no module could be
  // reached, else 1 (the session failed).
  int ExitStatus(bool succeeded) const;

 private:
  void OnSignal(int signal);

  QString reportedOpenError_;

  const ModuleOptions options_;
  TerminalHost host_;
  ModuleProgrammer programmer_;
  const int baud_;
  class InterruptWatch;
  std::unique_ptr<InterruptWatch> interrupt_;
  void (ModuleProgrammer::*button_)() = nullptr;
  int signal_ = 0;
};

}  // namespace kestro
