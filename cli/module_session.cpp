#include "cli/module_session.h"

#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

#include "app/baud_setting.h"

namespace kestro {

namespace {

int g_interruptPipe[2] = {-1, -1};

void OnInterrupt(int) {
  const char c = 1;
  // Only async-signal-safe calls here: the event loop does the rest.
  [[maybe_unused]] const ssize_t n = write(g_interruptPipe[1], &c, 1);
  std::signal(SIGINT, SIG_DFL);
}

bool ParseBaud(const char* text, int& baud) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value <= 0 || value > 100000000) return false;
  baud = static_cast<int>(value);
  return true;
}

}  // namespace

bool ParseModuleOptions(int argc, char** argv, const char* usage, bool withVerifyOnly,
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
    } else if (arg == "--verify-only" && withVerifyOnly) {
      options.verifyOnly = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "kestro-cli: unknown or incomplete option %s\n%s", arg.c_str(), usage);
      return false;
    } else {
      options.positional << QString::fromLocal8Bit(argv[i]);
    }
  }
  return true;
}

class ModuleSession::InterruptWatch {
 public:
  InterruptWatch(CProgrammer& programmer, void (CProgrammer::*button)()) {
    if (pipe(g_interruptPipe) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(g_interruptPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [&programmer, button] {
      char c;
      [[maybe_unused]] const ssize_t n = read(g_interruptPipe[0], &c, 1);
      (programmer.*button)();
    });
    std::signal(SIGINT, OnInterrupt);
  }
  ~InterruptWatch() {
    std::signal(SIGINT, SIG_DFL);
    notifier_.reset();
    for (int& fd : g_interruptPipe) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

ModuleSession::ModuleSession(const ModuleOptions& options) : options_(options), programmer_(host_) {
  programmer_.SetBaudRate(options.baud > 0 ? options.baud : ReadBaudSetting());
  if (options.trace) {
    programmer_.m_link.SetTrace(
        [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  }
}

ModuleSession::~ModuleSession() = default;

void ModuleSession::Probe() {
  QString portName;
  programmer_.FindModulePort(options_.port, portName);
  programmer_.m_abortRequested = false;
  programmer_.m_portState = 0;
  if (programmer_.m_modulePresent) programmer_.ProbeModule(portName);
}

void ModuleSession::CancelOnInterrupt(void (CProgrammer::*button)()) {
  interrupt_ = std::make_unique<InterruptWatch>(programmer_, button);
}

}  // namespace kestro
