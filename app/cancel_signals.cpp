#include "app/cancel_signals.h"

#include <unistd.h>

#include <csignal>
#include <utility>

namespace kestro {

namespace {

int g_interruptPipe[2] = {-1, -1};

// The signals that cancel as Ctrl-C does: a terminal closed under the program,
// or a service manager stopping it, must still close the ports.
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
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
  sigaction(signal, &action, nullptr);
}

}  // namespace

CancelSignals::CancelSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  if (pipe(g_interruptPipe) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(g_interruptPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    char c = 0;
    if (read(g_interruptPipe[0], &c, 1) == 1) onSignal_(static_cast<unsigned char>(c));
  });
  for (int s : kCancelSignals)
    HandleOnce(s);
}

CancelSignals::~CancelSignals() {
  for (int s : kCancelSignals)
    std::signal(s, SIG_DFL);
  notifier_.reset();
  for (int& fd : g_interruptPipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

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

}  // namespace kestro
