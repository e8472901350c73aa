#include "cli/module_session.h"

#include <unistd.h>

#include <QSocketNotifier>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "app/baud_setting.h"
#include "cli/commands.h"
#include "cli/terminal_text.h"
#include "link/port_lock.h"
#include "programming/status_texts.h"
#include "protocol/protocol.h"

namespace kestro {

namespace {

int g_interruptPipe[2] = {-1, -1};

// The signals that cancel a session as Ctrl-C does: a terminal closed under
// the session, or a service manager stopping it, must still close the port.
constexpr int kCancelSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnCancelSignal(int signal) {
  // Only async-signal-safe calls here: the event loop does the rest.
  const char c = static_cast<char>(signal);
  [[maybe_unused]] const ssize_t n = write(g_interruptPipe[1], &c, 1);
}

// The handler runs once; a second signal of the same kind ends the program.
void HandleOnce(int signal) {
  struct sigaction action {};
  action.sa_handler = OnCancelSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigaction(signal, &action, nullptr);
}

bool ParseBaud(const char* text, int& baud) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value <= 0 || value > kHighestBaud) return false;
  baud = static_cast<int>(value);
  return true;
}

// Seconds, fractions allowed, as whole milliseconds; 0 means no limit.
bool ParseSeconds(const char* text, int& ms) {
  constexpr double kMaxSeconds = 7 * 24 * 3600.0;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(value >= 0 && value <= kMaxSeconds)) return false;
  ms = static_cast<int>(std::lround(value * 1000));
  if (value > 0 && ms == 0) ms = 1;
  return true;
}

}  // namespace

bool ParseModuleOptions(int argc, char** argv, const char* usage, unsigned extra, int positionals,
                        ModuleOptions& options) {
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--port" && hasValue) {
      options.port = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == "--baud" && hasValue) {
      if (!ParseBaud(argv[++i], options.baud)) {
        std::fprintf(stderr, "kestro-cli: --baud needs a positive number\n%s", usage);
        return false;
      }
    } else if (arg == "--trace") {
      options.trace = true;
    } else if (arg == "--verify-only" && (extra & kVerifyOnlyOption)) {
      options.verifyOnly = true;
    } else if (arg == "--flash-timeout" && (extra & kFlashTimeoutOption) && hasValue) {
      if (!ParseSeconds(argv[++i], options.flashTimeoutMs)) {
        std::fprintf(stderr, "kestro-cli: --flash-timeout needs a number of seconds\n%s", usage);
        return false;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "kestro-cli: unknown or incomplete option %s\n%s", arg.c_str(), usage);
      return false;
    } else {
      options.positional << QString::fromLocal8Bit(argv[i]);
    }
  }
  if (options.positional.size() != positionals) {
    std::fprintf(stderr, "%s", usage);
    return false;
  }
  return true;
}

class ModuleSession::InterruptWatch {
 public:
  explicit InterruptWatch(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    if (pipe(g_interruptPipe) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(g_interruptPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
      char c = 0;
      if (read(g_interruptPipe[0], &c, 1) == 1) onSignal_(static_cast<unsigned char>(c));
    });
    for (int s : kCancelSignals)
      HandleOnce(s);
  }
  ~InterruptWatch() {
    for (int s : kCancelSignals)
      std::signal(s, SIG_DFL);
    notifier_.reset();
    for (int& fd : g_interruptPipe) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }

 private:
  std::function<void(int)> onSignal_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

namespace {

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

// The baud: --baud, else the stored setting, which is named when it cannot be
// used. 0 when there is none to use.
int ChooseBaud(const ModuleOptions& options) {
  if (options.baud > 0) return options.baud;
  const BaudSetting setting = ReadBaudSetting();
  const QByteArray file = setting.file.toLocal8Bit();
  if (!setting.fileRead) {
    std::fprintf(
        stderr,
        "kestro-cli: %s is not a regular file and was not read; the default baud %d is used\n",
        EscapeForTerminal(file.toStdString()).c_str(), setting.baud);
  }
  if (setting.baud <= 0) {
    std::fprintf(stderr,
                 "kestro-cli: the stored \"Baud rate\" \"%s\" in %s is not a positive number; "
                 "give --baud N or correct the setting\n",
                 EscapeForTerminal(setting.text.toStdString()).c_str(),
                 EscapeForTerminal(file.toStdString()).c_str());
    return 0;
  }
  return setting.baud;
}

}  // namespace

ModuleSession::ModuleSession(const ModuleOptions& options)
    : options_(options), programmer_(host_), baud_(ChooseBaud(options)) {
  programmer_.SetBaudRate(baud_);
  programmer_.SetFlashTimeout(options.flashTimeoutMs);
  if (options.trace) {
    programmer_.SetTrace(
        [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  }
  interrupt_ = std::make_unique<InterruptWatch>([this](int signal) { OnSignal(signal); });
}

ModuleSession::~ModuleSession() = default;

void ModuleSession::OnSignal(int signal) {
  if (signal_ == 0) signal_ = signal;
  if (button_ && programmer_.SessionRunning()) {
    (programmer_.*button_)();  // the session's own button cancels it
  } else {
    // The probe: the exchange under way fails at once and no session starts.
    programmer_.RequestAbort();
  }
}

void ModuleSession::Probe() {
  if (signal_ != 0) return;
  programmer_.StartUp(options_.port);
  ReportOpenFailure();
}

void ModuleSession::ReportOpenFailure() {
  const QString error = programmer_.PortOpenError();
  if (error.isEmpty() || error == reportedOpenError_) return;
  reportedOpenError_ = error;
  const QString port = programmer_.PortName();
  QString line = QStringLiteral("kestro-cli: cannot open %1: %2").arg(port, error);
  if (programmer_.PortLockedByOther()) {
    const QString lock = DescribePortLock(FindPortLock(port));
    if (!lock.isEmpty()) line += QStringLiteral("; ") + lock;
  }
  std::fprintf(stderr, "%s\n", EscapeForTerminal(line.toStdString()).c_str());
}

void ModuleSession::Press(void (ModuleProgrammer::*button)()) {
  if (signal_ != 0) return;
  button_ = button;
  (programmer_.*button)();
  button_ = nullptr;
  ReportOpenFailure();
}

int ModuleSession::ExitStatus(bool succeeded) const {
  if (succeeded) return kCliExitOk;
  if (signal_ != 0) {
    std::fprintf(stderr, "kestro-cli: cancelled by %s\n", SignalName(signal_));
    return kCliExitSignalBase + signal_;
  }
  // The probe found no module, or a session could not reach it.
  const std::string& step = programmer_.LastOutcome().failedStep;
  if (!programmer_.ModulePresent() || step == text::kConnectNotPresent ||
      step == text::kConnectOpenPort) {
    return kCliExitNoModule;
  }
  return kCliExitSessionFailed;
}

}  // namespace kestro
