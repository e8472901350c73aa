// SIGINT, SIGTERM and SIGHUP as the cancel button: while an object of this
// class lives, each of them is handed to the event loop as a call of the
// given function; a second signal of the same kind ends the program at once.
#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace kestro {

class CancelSignals {
 public:
  explicit CancelSignals(std::function<void(int)> onSignal);
  ~CancelSignals();
  CancelSignals(const CancelSignals&) = delete;
  CancelSignals& operator=(const CancelSignals&) = delete;

 private:
  std::function<void(int)> onSignal_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

// "SIGINT", "SIGTERM", "SIGHUP", else "a signal".
const char* SignalName(int signal);

}  // namespace kestro
