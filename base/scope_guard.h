// Runs a clean-up when the scope that made it ends, however it ends: the one
// place a function's clean-up is written, whichever return it takes.
#pragma once

#include <utility>

namespace kestro {

template <typename F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F cleanUp) : cleanUp_(std::move(cleanUp)) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ~ScopeGuard() { cleanUp_(); }

 private:
  F cleanUp_;
};

}  // namespace kestro
