#include "cli/terminal_host.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cli/terminal_text.h"
#include "link/event_pump.h"

namespace kestro {

namespace {

constexpr int kBarWidth = 30;

}  // namespace

TerminalHost::TerminalHost() : interactive_(isatty(STDOUT_FILENO) == 1) {
  QObject::connect(&animation_, &QTimer::timeout,
                   [this] { SetProgressPos((pos_ + kProgressTimerStep) % 100); });
}

TerminalHost::~TerminalHost() {
  ClearBar();
}

void TerminalHost::Refresh(const DialogTexts& texts) {
  if (texts.progress != lastStatus_) {
    lastStatus_ = texts.progress;
    ClearBar();
    std::printf("%s\n", EscapeForTerminal(lastStatus_).c_str());
    std::fflush(stdout);
  }
  if (texts.message != lastMessage_) {
    lastMessage_ = texts.message;
    if (!lastMessage_.empty()) {
      ClearBar();
      std::fprintf(stderr, "%s\n", EscapeForTerminal(lastMessage_).c_str());
    }
  }
  if (pos_ > low_) DrawBar();
}

void TerminalHost::SetProgressRange(int low, int high) {
  low_ = low;
  high_ = high > low ? high : low + 1;
}

void TerminalHost::SetProgressPos(int pos) {
  pos_ = pos;
  if (pos_ > low_) {
    DrawBar();
  } else {
    ClearBar();
  }
}

void TerminalHost::ShowMessage(const std::string& text) {
  ClearBar();
  std::fprintf(stderr, "%s\n", EscapeForTerminal(text).c_str());
}

void TerminalHost::ShowSystemMessage(const std::string& caption, const std::string& text) {
  ClearBar();
  std::fprintf(stderr, "%s: %s\n", EscapeForTerminal(caption).c_str(),
               EscapeForTerminal(text).c_str());
}

void TerminalHost::StartTimer(int id, int periodMs) {
  if (id == kProgressTimerId && interactive_) animation_.start(periodMs);
}

void TerminalHost::KillTimer(int id) {
  if (id == kProgressTimerId) animation_.stop();
}

void TerminalHost::PumpEvents() {
  kestro::PumpEvents();
}

void TerminalHost::DrawBar() {
  if (!interactive_) return;
  const int span = high_ - low_;
  const int done = std::clamp(pos_, low_, high_) - low_;
  const int filled = done * kBarWidth / span;
  std::printf("\r[%-*s] %3d%%", kBarWidth, std::string(static_cast<size_t>(filled), '#').c_str(),
              done * 100 / span);
  std::fflush(stdout);
  barShown_ = true;
}

void TerminalHost::ClearBar() {
  if (!barShown_) return;
  std::printf("\r%*s\r", kBarWidth + 8, "");
  std::fflush(stdout);
  barShown_ = false;
}

}  // namespace kestro
