// A session front end for tests: it keeps what a window would show, and every
// status text and message in the order they appeared.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "link/event_pump.h"
#include "programming/session_host.h"

namespace kestro::testing {

class RecordingHost : public SessionHost {
 public:
  void Refresh(const DialogTexts& t) override {
    if (statuses.empty() || statuses.back() != t.progress) statuses.push_back(t.progress);
    status = t.progress;
    checksum = t.checksum;
    file = t.file;
    message = t.message;
    if (onRefresh) onRefresh();
  }
  void Repaint() override {}
  void SetProgressRange(int low, int high) override {
    progressLow = low;
    progressHigh = high;
  }
  void SetProgressPos(int pos) override {
    progress = pos;
    positions.push_back(pos);
  }
  void EnableButton(int id, bool enable) override { enabled[id] = enable; }
  void SetButtonFace(int id, int face) override { faces[id] = face; }
  void ShowMessage(const std::string& text) override { boxes.push_back(text); }
  void ShowSystemMessage(const std::string& caption, const std::string& text) override {
    boxes.push_back(caption + ": " + text);
  }
  void StartTimer(int id, int) override {
    timers[id] = true;
    ++timerStarts[id];
  }
  void KillTimer(int id) override {
    timers[id] = false;
    ++timerKills[id];
  }
  void PumpEvents() override { kestro::PumpEvents(); }

  bool Shown(const std::string& text) const {
    for (const std::string& s : statuses) {
      if (s == text) return true;
    }
    return false;
  }

  std::string status, checksum, file, message;
  std::vector<std::string> statuses;  // every status text, in order
  std::vector<std::string> boxes;     // every message box
  std::vector<int> positions;         // every progress position
  int progress = 0, progressLow = 0, progressHigh = 0;
  std::map<int, bool> enabled;
  std::map<int, int> faces;
  std::map<int, bool> timers;       // running now
  std::map<int, int> timerStarts;   // how often each was started
  std::map<int, int> timerKills;    // how often each was killed
  std::function<void()> onRefresh;  // runs inside every refresh, as a click would
};

}  // namespace kestro::testing
