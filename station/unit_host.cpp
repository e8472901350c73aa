/*
 * Keeps a unit session's display state: status texts reach the callback only when they change, and
 * progress becomes an atomic percentage.
 */
#include "station/unit_host.h"

#include <algorithm>
#include <utility>

#include "link/event_pump.h"

namespace kestro {

UnitHost::UnitHost(std::function<void(const std::string&)> onStatus)
    : onStatus_(std::move(onStatus)) {}

void UnitHost::Refresh(const DialogTexts& texts) {
  if (texts.progress == lastStatus_) return;
  lastStatus_ = texts.progress;
  if (onStatus_) onStatus_(lastStatus_);
}

void UnitHost::SetProgressRange(int low, int high) {
  low_ = low;
  // A range whose high is not above low becomes one step wide, so the percent never divides by
  // zero; with 0 to 200, pos 50 gives 25.
  high_ = high > low ? high : low + 1;
}

void UnitHost::SetProgressPos(int pos) {
  const int done = std::clamp(pos, low_, high_) - low_;
  percent_.store(done * 100 / (high_ - low_), std::memory_order_relaxed);
}

void UnitHost::PumpEvents() {
  kestro::PumpEvents();
}

}  // namespace kestro
