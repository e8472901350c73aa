/*
 * ModuleSession wraps one ModuleProgrammer run for a CLI command. The constructor fixes the output
 * stream, baud, flash timeout, line trace and signal handling. A command then calls LoadFile,
 * ChoosePort, Probe and Press in that order, ending with Finish or FinishRefusedFile. Each step
 * records what it learned in a UnitResult, which End turns into the optional JSON line. A signal
 * sets signal_, after which Probe and Press do nothing and the exit status becomes 128 plus the
 * signal. A failed port choice, a missing module or an unreachable module give status 4; other
 * failures give 1.
 */
#include "cli/module_session.h"

#include <QFile>
#include <cstdio>

#include "app/cancel_signals.h"
#include "base/terminal_text.h"
#include "cli/baud_choice.h"
#include "cli/commands.h"
#include "cli/json_line.h"
#include "link/line_trace.h"
#include "link/port_discovery.h"
#include "programming/status_texts.h"
#include "protocol/protocol.h"

namespace kestro {

namespace {}  // namespace

ModuleSession::ModuleSession(const CommandOptions& options, const char* command)
    : options_(options),
      host_(options.json ? stderr : stdout, options.quiet),
      programmer_(host_),
      result_(QStringLiteral("kestro-cli"), QString::fromLatin1(command)),
      baud_(ChooseBaud(options)) {
  programmer_.SetBaudRate(baud_);
  programmer_.SetFlashTimeout(options.flashTimeoutMs);
  QString traceError;
  // A trace that cannot start is only reported; the session still runs without it.
  if (!StartProgramTrace(options.trace, traceError))
    std::fprintf(stderr, "kestro-cli: %s\n", EscapeForTerminal(traceError.toStdString()).c_str());
  // The signal callback captures this, so it acts on the session that owns interrupt_.
  interrupt_ = std::make_unique<CancelSignals>([this](int signal) { OnSignal(signal); });
}

ModuleSession::~ModuleSession() = default;

void ModuleSession::OnSignal(int signal) {
  // Only the first signal is kept, so the exit status names it even when more follow.
  if (signal_ == 0) signal_ = signal;
  // button_ is non-null only while Press runs. Pressing the same button again cancels that
  // session. Outside a press, the probe's exchange is aborted instead.
  if (button_ && programmer_.SessionRunning()) {
    (programmer_.*button_)();  // the session's own button cancels it
  } else {
    // The probe: the exchange under way fails at once and no session starts.
    programmer_.RequestAbort();
  }
}

namespace {

// "/dev/ttyACM0 (serial 1234, usb 1-1.2)": a port as the user can name it.
std::string DescribePort(const SerialPortEntry& port) {
  QString text = port.path;
  QStringList names;
  if (!port.serialNumber.isEmpty())
    names << QLatin1String(kSerialSelectorPrefix) + port.serialNumber;
  if (!port.usbLocation.isEmpty()) names << QLatin1String(kUsbSelectorPrefix) + port.usbLocation;
  // The parenthesised selectors are added only when the port has a serial number or a USB
  // location.
  if (!names.isEmpty()) text += QStringLiteral(" (") + names.join(QStringLiteral(", ")) + ')';
  return EscapeForTerminal(text.toStdString());
}

}  // namespace

bool ModuleSession::LoadFile(const std::string& path) {
  programmer_.LoadFlxFile(path);
  const FirmwareImage& image = programmer_.Image();
  // The file's name, image and texts go into the result even when loading fails, so the JSON line
  // describes the refused file.
  result_.SetFile(QFile::decodeName(path.c_str()), image, programmer_.FileText(),
                  programmer_.ChecksumText());
  if (image.loaded) return true;
  // The reason goes to standard error whatever --quiet says.
  std::fprintf(stderr, "File: %s\nChecksum: %s\n",
               EscapeForTerminal(programmer_.FileText()).c_str(),
               EscapeForTerminal(programmer_.ChecksumText()).c_str());
  result_.SetFailure(QStringLiteral("load"), programmer_.FileText(), programmer_.ChecksumText());
  return false;
}

bool ModuleSession::ChoosePort() {
  const std::vector<SerialPortEntry> ports = ListSerialPorts();
  // The qualified name calls the free function, not this member.
  const PortChoice choice = kestro::ChoosePort(ports, options_.port);
  const std::string asked = EscapeForTerminal(options_.port.toStdString());
  const char* from = options_.portFromEnvironment ? " (from KESTRO_PORT)" : "";
  switch (choice.result) {
    case PortChoice::Result::kChosen: {
      port_ = choice.path;
      const std::optional<SerialPortEntry> entry = FindPortEntry(ports, port_);
      result_.SetPort(port_, entry);
      // A port the user named by its path needs no word; one found for them does.
      const bool named = !options_.port.isEmpty() && choice.candidates.empty();
      if (!named && !options_.quiet) {
        std::fprintf(stderr, "kestro-cli: using %s%s\n",
                     DescribePort(entry.value_or(choice.candidates.front())).c_str(), from);
      }
      return true;
    }
    case PortChoice::Result::kNoModule:
      // The probe reports it as the window does.
      return true;
    case PortChoice::Result::kNoMatch:
      std::fprintf(stderr,
                   "kestro-cli: no serial port has %s%s; `kestro-cli ports` lists the serial "
                   "numbers and USB locations\n",
                   asked.c_str(), from);
      break;
    case PortChoice::Result::kSeveralModules:
    case PortChoice::Result::kSeveralMatches: {
      // Both cases share the listing below; only the headline differs.
      const bool modules = choice.result == PortChoice::Result::kSeveralModules;
      std::fprintf(stderr, "kestro-cli: %zu %s; choose one with --port:\n",
                   choice.candidates.size(),
                   modules ? "KQ-417T modules are plugged in"
                           : (std::string("ports have ") + asked + from).c_str());
      for (const SerialPortEntry& port : choice.candidates) {
        std::fprintf(stderr, "  %s\n", DescribePort(port).c_str());
      }
      break;
    }
  }
  // Reached only from the failing cases, which break out of the switch. The flag makes ExitStatus
  // return 4.
  portChoiceFailed_ = true;
  result_.SetFailure(QStringLiteral("port"), std::string(), "the port could not be chosen");
  return false;
}

void ModuleSession::Probe() {
  // A session already cancelled skips the probe.
  if (signal_ != 0) return;
  programmer_.StartUp(port_);
  // With no port chosen, StartUp gets an empty name. If it still ended on a port, that port is
  // recorded in the result.
  if (port_.isEmpty() && !programmer_.PortName().isEmpty()) {
    result_.SetPort(programmer_.PortName(),
                    FindPortEntry(ListSerialPorts(), programmer_.PortName()));
  }
  // Both names empty means no port was found at all.
  if (port_.isEmpty() && programmer_.PortName().isEmpty()) {
    std::fprintf(stderr,
                 "kestro-cli: no KQ-417T module found; is it plugged in? `kestro-cli ports` "
                 "lists the serial ports\n");
  }
  result_.SetModule(programmer_.Identity());
  ReportOpenFailure();
}

void ModuleSession::ReportOpenFailure() {
  const QString error = programmer_.PortOpenError();
  // Probe and every Press call this, but each distinct error is printed only once.
  if (error.isEmpty() || error == reportedOpenError_) return;
  reportedOpenError_ = error;
  const QString port = programmer_.PortName();
  QString line = QStringLiteral("kestro-cli: cannot open %1: %2").arg(port, error);
  switch (programmer_.PortOpenFailureKind()) {
    case PortOpenFailure::kNoSuchPort:
      line += QStringLiteral("; no such port: check the name, or `kestro-cli ports` lists them");
      break;
    case PortOpenFailure::kPermissionDenied:
      line += QStringLiteral(
          "; this user may not use the port: install Kestro's udev rule (the package does) or "
          "join the dialout group (sudo usermod -aG dialout $USER, then log in again)");
      break;
    case PortOpenFailure::kInUse:  // the error names the holder
      break;
    case PortOpenFailure::kNotSerialPort:
      line += QStringLiteral("; `kestro-cli ports` lists the serial ports");
      break;
    case PortOpenFailure::kNone:
    case PortOpenFailure::kOther:
      break;
  }
  std::fprintf(stderr, "%s\n", EscapeForTerminal(line.toStdString()).c_str());
}

// button_ is set only for the duration of the call, so OnSignal can cancel by pressing it again.
// Afterwards the identity, the outcome and the record of this press go into the result.
void ModuleSession::Press(void (ModuleProgrammer::*button)()) {
  if (signal_ != 0) return;
  button_ = button;
  (programmer_.*button)();
  button_ = nullptr;
  result_.SetModule(programmer_.Identity());
  result_.AddSession(programmer_.LastOutcome(), programmer_.LastRecord());
  ReportOpenFailure();
}

void ModuleSession::PrintTransferSummary() {
  if (options_.quiet || !programmer_.LastOutcome().Succeeded()) return;
  const UnitResult::TransferFigures f = result_.Transfer();
  // Only a timed transfer is summarised. A typical line reads "Wrote 4096 bytes and read 4096 back
  // in 2.50 s; ...".
  if (f.ms <= 0) return;
  FILE* out = Out();
  if (f.written > 0) {
    std::fprintf(out, "Wrote %llu bytes and read %llu back",
                 static_cast<unsigned long long>(f.written),
                 static_cast<unsigned long long>(f.readBack));
  } else {
    std::fprintf(out, "Read %llu bytes back", static_cast<unsigned long long>(f.readBack));
  }
  std::fprintf(out, " in %.2f s; %llu bytes on the line at %.0f baud effective of %d\n",
               static_cast<double>(f.ms) / 1000.0, static_cast<unsigned long long>(f.lineBytes),
               f.EffectiveBaud(), f.baud);
  std::fflush(out);
}

int ModuleSession::Finish(bool succeeded) {
  const std::string& status = programmer_.ProgressText();
  // No port found leaves the status empty; it still means no module.
  return End(status.empty() ? std::string(text::kNotConnected) : status, succeeded,
             ExitStatus(succeeded));
}

int ModuleSession::FinishRefusedFile() {
  // The file text serves as the status line, and the exit status is 3 regardless of anything else.
  return End(programmer_.FileText(), false, kCliExitFileRefused);
}

int ModuleSession::End(const std::string& status, bool succeeded, int exitStatus) {
  // A signal is reported only when the session failed; a session that succeeded despite a late
  // signal ends as a success.
  if (signal_ != 0 && !succeeded) {
    std::fprintf(stderr, "kestro-cli: cancelled by %s\n", SignalName(signal_));
    result_.SetCancelledBy(QLatin1String(SignalName(signal_)));
  }
  // In quiet mode this status line is the only output, printed here at the end.
  if (options_.quiet) {
    std::fprintf(Out(), "%s\n", EscapeForTerminal(status).c_str());
    std::fflush(Out());
  }
  if (options_.json) {
    result_.Finish(status, succeeded, exitStatus);
    std::string error;
    if (!WriteJsonLine(result_.Json(), error)) {
      // The session went as it went; its result did not reach the caller.
      ReportLostJsonLine(error);
      // A lost JSON line turns success into status 1; a failure keeps its own status.
      if (exitStatus == kCliExitOk) return kCliExitSessionFailed;
    }
  }
  return exitStatus;
}

int ModuleSession::ExitStatus(bool succeeded) const {
  // The checks run in precedence order: a signal beats a failed port choice, which beats the
  // module checks. Ctrl-C, for example, is SIGINT 2 and yields 130.
  if (succeeded) return kCliExitOk;
  if (signal_ != 0) return kCliExitSignalBase + signal_;
  if (portChoiceFailed_) return kCliExitNoModule;
  // The probe found no module, or a session could not reach it.
  if (!programmer_.ModulePresent() || programmer_.LastOutcome().ModuleUnreachable()) {
    return kCliExitNoModule;
  }
  return kCliExitSessionFailed;
}

}  // namespace kestro
