// What a session asks of its front end (the window, the command line, or a
// test's recorder). The session never touches a widget or a terminal itself.
#pragma once

#include <string>

namespace kestro {

// Buttons, addressed by their control numbers.
enum ControlId : int {
  kIdOpenFile = 1001,
  kIdExit = 1002,
  kIdTransferVerify = 1003,
  kIdFlash = 1008,
};

// Button faces, by resource number.
enum FaceId : int {
  kFaceOpenFile = 131,
  kFaceExit = 132,
  kFaceTransfer = 133,
  kFaceVerify = 141,
  kFaceCancelTransfer = 137,
  kFaceCancelVerify = 142,
  kFaceUpgrade = 138,
  kFaceCancelUpgrade = 139,
};

// The timer that animates the progress bar while a flash waits.
constexpr int kProgressTimerId = 102;
constexpr int kProgressTimerPeriodMs = 10;
constexpr int kProgressTimerStep = 3;  // each tick moves the bar on by this, modulo 100

// The four texts of the window, as the session holds them.
struct DialogTexts {
  const std::string& progress;  // status line
  const std::string& checksum;
  const std::string& file;
  const std::string& message;  // multi-line message area
};

class SessionHost {
 public:
  virtual ~SessionHost() = default;

  // Copies the texts into their controls. The controls are never read back.
  virtual void Refresh(const DialogTexts& texts) = 0;
  // Repaints the whole window at once, before a long step that pumps nothing.
  virtual void Repaint() = 0;
  virtual void SetProgressRange(int low, int high) = 0;
  virtual void SetProgressPos(int pos) = 0;
  virtual void EnableButton(int id, bool enable) = 0;
  virtual void SetButtonFace(int id, int face) = 0;
  // A modal box with an OK button and the application's name as caption.
  virtual void ShowMessage(const std::string& text) = 0;
  // A plain box with a caption of its own, as the system shows its errors.
  virtual void ShowSystemMessage(const std::string& caption, const std::string& text) = 0;
  // Timer `id` ticks every `periodMs`; each tick of the progress timer moves
  // the bar on by 3, modulo 100.
  virtual void StartTimer(int id, int periodMs) = 0;
  virtual void KillTimer(int id) = 0;
  // Handles the events that are waiting, without waiting for more.
  virtual void PumpEvents() = 0;
};

}  // namespace kestro
