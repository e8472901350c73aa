// A session front end for benchmarks: it keeps the status text and runs the
// progress animation on a real timer, counting its ticks, as the window does.
#pragma once

#include <QTimer>
#include <functional>
#include <string>

#include "programming/session_host.h"

namespace kestro::bench {

class BenchHost : public SessionHost {
 public:
  BenchHost();

  void Refresh(const DialogTexts& texts) override { status_ = texts.progress; }
  void Repaint() override {}
  void SetProgressRange(int, int) override {}
  void SetProgressPos(int pos) override { pos_ = pos; }
  void EnableButton(int, bool) override {}
  void SetButtonFace(int, int) override {}
  void ShowMessage(const std::string& text) override { lastMessage_ = text; }
  void ShowSystemMessage(const std::string&, const std::string& text) override {
    lastMessage_ = text;
  }
  // The progress timer ticks for real: every tick moves the bar on by 3,
  // modulo 100. Other timers are not used by the sessions.
  void StartTimer(int id, int periodMs) override;
  void KillTimer(int id) override;
  void PumpEvents() override;

  // Runs once the progress timer has started: the moment a flash begins to
  // wait for the module's report.
  std::function<void()> onAnimationStarted;

  const std::string& Status() const { return status_; }
  const std::string& LastMessage() const { return lastMessage_; }
  long AnimationTicks() const { return ticks_; }
  bool AnimationRunning() const { return animation_.isActive(); }

 private:
  void Tick();

  QTimer animation_;
  std::string status_;
  std::string lastMessage_;
  int pos_ = 0;
  long ticks_ = 0;
};

}  // namespace kestro::bench
