// What the module commands share: their options, the session object with its
// terminal front end, the start-up probe, and Ctrl-C as the cancel button.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <memory>

#include "cli/terminal_host.h"
#include "programming/programmer.h"

namespace kestro {

struct ModuleOptions {
  QStringList positional;
  QString port;  // empty: found by USB ids
  int baud = 0;  // the stored setting when not given
  bool trace = false;
  bool verifyOnly = false;
};

// Parses `argv` (the command's own arguments). `withVerifyOnly` allows
// --verify-only. False after printing a usage error.
bool ParseModuleOptions(int argc, char** argv, const char* usage, bool withVerifyOnly,
                        ModuleOptions& options);

class ModuleSession {
 public:
  explicit ModuleSession(const ModuleOptions& options);
  ~ModuleSession();

  CProgrammer& Programmer() { return programmer_; }

  // Finds the port and probes the module as the window does at start-up.
  void Probe();

  // Ctrl-C presses `button` as the window's cancel would; a second Ctrl-C ends
  // the program at once.
  void CancelOnInterrupt(void (CProgrammer::*button)());

 private:
  const ModuleOptions options_;
  TerminalHost host_;
  CProgrammer programmer_;
  class InterruptWatch;
  std::unique_ptr<InterruptWatch> interrupt_;
};

}  // namespace kestro
