/*
 * Shows a session on the command line as a SessionHost. Refresh prints each new status text and
 * message once. SetProgressRange and SetProgressPos drive a bar drawn in place with carriage
 * returns, and StartTimer and KillTimer for the progress timer turn a spinner on and off. The bar
 * and the spinner share one line and barShown_, and ClearBar blanks that line before any text is
 * printed. The bar and spinner appear only when the stream is a terminal and the host is not
 * quiet.
 */
#include "cli/terminal_host.h"

#include <unistd.h>

#include <algorithm>

#include "base/terminal_text.h"
#include "link/event_pump.h"

namespace kestro {

namespace {

constexpr int kBarWidth = 30;
constexpr int kSpinnerPeriodMs = 100;
constexpr char kSpinnerFrames[] = "|/-\\";

}  // namespace

TerminalHost::TerminalHost(FILE* statusOut, bool quiet)
    : out_(statusOut), quiet_(quiet), interactive_(!quiet && isatty(fileno(statusOut)) == 1) {
  spinner_.setInterval(kSpinnerPeriodMs);
  QObject::connect(&spinner_, &QTimer::timeout, [this] { DrawSpinner(); });
}

TerminalHost::~TerminalHost() {
  ClearBar();
}

void TerminalHost::Refresh(const DialogTexts& texts) {
  // Each text is compared with the last one, so repeated refreshes print it only once.
  if (texts.progress != lastStatus_) {
    lastStatus_ = texts.progress;
    if (!quiet_) {
      ClearBar();
      std::fprintf(out_, "%s\n", EscapeForTerminal(lastStatus_).c_str());
      std::fflush(out_);
    }
  }
  if (texts.message != lastMessage_) {
    lastMessage_ = texts.message;
    // An empty message is recorded but not printed, so the same text coming back after it is
    // printed again.
    if (!lastMessage_.empty()) {
      ClearBar();
      std::fprintf(stderr, "%s\n", EscapeLinesForTerminal(lastMessage_).c_str());
    }
  }
  // A printed text has cleared the line, so whatever the line showed before is drawn again.
  if (spinner_.isActive()) {
    DrawSpinner();
  } else if (pos_ > low_) {
    DrawBar();
  }
}

void TerminalHost::SetProgressRange(int low, int high) {
  low_ = low;
  // An empty or inverted range is made one step wide, which keeps DrawBar's divisor positive: (5,
  // 5) becomes 5 to 6.
  high_ = high > low ? high : low + 1;
}

void TerminalHost::SetProgressPos(int pos) {
  pos_ = pos;
  // While the spinner turns, positions are stored but not drawn.
  if (spinner_.isActive()) return;
  // A position at or below the bottom of the range clears the bar.
  if (pos_ > low_) {
    DrawBar();
  } else {
    ClearBar();
  }
}

void TerminalHost::ShowMessage(const std::string& text) {
  ClearBar();
  std::fprintf(stderr, "%s\n", EscapeLinesForTerminal(text).c_str());
}

void TerminalHost::ShowSystemMessage(const std::string& caption, const std::string& text) {
  ClearBar();
  std::fprintf(stderr, "%s: %s\n", EscapeForTerminal(caption).c_str(),
               EscapeLinesForTerminal(text).c_str());
}

void TerminalHost::StartTimer(int id, int) {
  // The window sweeps its bar while a flash waits, which tells a terminal
  // nothing: there a spinner turns and the seconds are counted instead.
  if (id != kProgressTimerId || !interactive_) return;
  waitClock_.start();
  spinnerFrame_ = 0;
  spinner_.start();
  DrawSpinner();
}

void TerminalHost::KillTimer(int id) {
  if (id != kProgressTimerId || !spinner_.isActive()) return;
  spinner_.stop();
  ClearBar();
}

void TerminalHost::PumpEvents() {
  kestro::PumpEvents();
}

void TerminalHost::DrawBar() {
  if (!interactive_) return;
  const int span = high_ - low_;
  // Positions are clamped to the range. Example: range 0 to 200 at position 50 gives done 50,
  // 50*30/200 = 7 marks, and 25%.
  const int done = std::clamp(pos_, low_, high_) - low_;
  const int filled = done * kBarWidth / span;
  char bar[64];
  std::snprintf(bar, sizeof bar, "\r[%-*s] %3d%%", kBarWidth,
                std::string(static_cast<size_t>(filled), '#').c_str(), done * 100 / span);
  // A bar that looks as it did is not drawn again: a slow terminal line
  // would otherwise carry a bar per block.
  if (barShown_ && drawnBar_ == bar) return;
  drawnBar_ = bar;
  std::fputs(bar, out_);
  std::fflush(out_);
  barShown_ = true;
}

void TerminalHost::DrawSpinner() {
  // Cycles through the four frames; sizeof counts the string's terminating null, hence the minus
  // one.
  const char frame = kSpinnerFrames[spinnerFrame_++ % (sizeof kSpinnerFrames - 1)];
  std::fprintf(out_, "\r%c waiting for the module's report: %lld s", frame,
               static_cast<long long>(waitClock_.elapsed() / 1000));
  std::fflush(out_);
  barShown_ = true;
}

void TerminalHost::ClearBar() {
  if (!barShown_) return;
  // Overwrites the line with kBarWidth + 20 spaces, more than the bar's 37 columns, then returns
  // to the start of the line.
  std::fprintf(out_, "\r%*s\r", kBarWidth + 20, "");
  std::fflush(out_);
  barShown_ = false;
}

}  // namespace kestro
