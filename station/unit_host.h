// The front end of one unit's session on a station thread: it keeps what the
// session shows (status text, progress) for the station to read, and tells
// the station of each new status text.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "programming/session_host.h"

namespace kestro {

class UnitHost : public SessionHost {
 public:
  // `onStatus` is called on the session's thread with each new status text.
  explicit UnitHost(std::function<void(const std::string&)> onStatus);

  // The progress bar, 0 to 100; written on the session's thread, read anywhere.
  int Percent() const { return percent_.load(std::memory_order_relaxed); }

  void Refresh(const DialogTexts& texts) override;
  void Repaint() override {}
  void SetProgressRange(int low, int high) override;
  void SetProgressPos(int pos) override;
  void EnableButton(int, bool) override {}
  void SetButtonFace(int, int) override {}
  // A unit's cause comes from its outcome: boxes and messages show nothing here.
  void ShowMessage(const std::string&) override {}
  void ShowSystemMessage(const std::string&, const std::string&) override {}
  // The window's sweeping bar means nothing here: no timer runs.
  void StartTimer(int, int) override {}
  void KillTimer(int) override {}
  void PumpEvents() override;

 private:
  std::function<void(const std::string&)> onStatus_;
  std::string lastStatus_;
  int low_ = 0;
  int high_ = 100;
  std::atomic<int> percent_{0};
};

}  // namespace kestro
