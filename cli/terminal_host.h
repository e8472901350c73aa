// The command line's front end for a session: status texts to standard output
// as they change, messages to standard error, and a progress bar drawn in
// place when standard output is a terminal.
#pragma once

#include <QTimer>
#include <string>

#include "programming/session_host.h"

namespace kestro {

class TerminalHost : public ISessionHost {
 public:
  TerminalHost();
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
  void ClearBar();

  const bool interactive_;
  std::string lastStatus_;
  std::string lastMessage_;
  int low_ = 0;
  int high_ = 100;
  int pos_ = 0;
  bool barShown_ = false;
  QTimer animation_;
};

}  // namespace kestro
