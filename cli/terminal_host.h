// The command line's front end for a session: status texts as they change (to
// standard output, or standard error when standard output carries JSON),
// messages to standard error, and on a terminal a progress bar drawn in place
// and, while a flash waits, a spinner with the seconds elapsed. Quiet: no
// status texts and no bar; the command prints the final status itself.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <string>

#include "programming/session_host.h"

namespace kestro {

class TerminalHost : public SessionHost {
 public:
  TerminalHost(FILE* statusOut, bool quiet);
  ~TerminalHost() override;

  void Refresh(const DialogTexts& texts) override;
  void Repaint() override {}
  void SetProgressRange(int low, int high) override;
  void SetProgressPos(int pos) override;
  void EnableButton(int, bool) override {}
  void SetButtonFace(int, int) override {}
  void ShowMessage(const std::string& text) override;
  void ShowSystemMessage(const std::string& caption, const std::string& text) override;
  void StartTimer(int id, int periodMs) override;
  void KillTimer(int id) override;
  void PumpEvents() override;

 private:
  void DrawBar();
  void DrawSpinner();
  void ClearBar();

  FILE* const out_;
  const bool quiet_;
  const bool interactive_;
  std::string lastStatus_;
  std::string lastMessage_;
  int low_ = 0;
  int high_ = 100;
  int pos_ = 0;
  bool barShown_ = false;
  std::string drawnBar_;  // the bar as last drawn
  QTimer spinner_;
  QElapsedTimer waitClock_;
  unsigned spinnerFrame_ = 0;
};

}  // namespace kestro
