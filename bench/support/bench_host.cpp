/*
 * Drives BenchHost's progress animation from a precise QTimer. Starting the progress timer resets
 * the tick count and fires onAnimationStarted, and each timeout then moves the bar and counts a
 * tick.
 */
#include "bench/support/bench_host.h"

#include "link/event_pump.h"

namespace kestro::bench {

namespace {

constexpr int kAnimationStep = 3;
constexpr int kAnimationSpan = 100;

}  // namespace

BenchHost::BenchHost() {
  animation_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&animation_, &QTimer::timeout, [this] { Tick(); });
}

void BenchHost::StartTimer(int id, int periodMs) {
  if (id != kProgressTimerId) return;
  ticks_ = 0;
  animation_.start(periodMs);
  if (onAnimationStarted) onAnimationStarted();
}

void BenchHost::KillTimer(int id) {
  if (id == kProgressTimerId) animation_.stop();
}

void BenchHost::PumpEvents() {
  kestro::PumpEvents();
}

void BenchHost::Tick() {
  // The position wraps within 0 to 99: from 99 the next tick gives 2.
  pos_ = (pos_ + kAnimationStep) % kAnimationSpan;
  ++ticks_;
}

}  // namespace kestro::bench
