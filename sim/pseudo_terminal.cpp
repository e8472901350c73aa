/*
 * Opens a raw pseudo-terminal pair and keeps both descriptors in UniqueFd owners. Open first
 * closes any earlier pair. It then builds everything in locals and moves them into the members
 * only after every step succeeds, so an early return drops the partial pair and leaves the object
 * closed.
 */
#include "sim/pseudo_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>

namespace kestro {

namespace {

std::string Reason(const char* step) {
  return std::string(step) + ": " + std::strerror(errno);
}

}  // namespace

bool PseudoTerminal::Open(std::string& error) {
  Close();
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.IsValid()) {
    error = Reason("posix_openpt");
    return false;
  }
  if (::grantpt(master.Get()) != 0) {
    error = Reason("grantpt");
    return false;
  }
  if (::unlockpt(master.Get()) != 0) {
    error = Reason("unlockpt");
    return false;
  }
  char path[128];
  if (::ptsname_r(master.Get(), path, sizeof path) != 0) {
    error = Reason("ptsname");
    return false;
  }
  // The slave is opened only to be held. O_NOCTTY keeps it from becoming this process's
  // controlling terminal.
  UniqueFd slave(::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!slave.IsValid()) {
    error = Reason("open slave");
    return false;
  }
  termios tio{};
  if (::tcgetattr(slave.Get(), &tio) != 0) {
    error = Reason("tcgetattr");
    return false;
  }
  ::cfmakeraw(&tio);
  if (::tcsetattr(slave.Get(), TCSANOW, &tio) != 0) {
    error = Reason("tcsetattr");
    return false;
  }
  // Only the master needs its flags changed here, because the slave already got O_NONBLOCK when it
  // was opened.
  const int flags = ::fcntl(master.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(master.Get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    error = Reason("fcntl");
    return false;
  }
  master_ = std::move(master);
  slave_ = std::move(slave);
  slavePath_ = path;
  return true;
}

size_t PseudoTerminal::UnreadBytes() const {
  int count = 0;
  // TIOCINQ counts bytes waiting on the held slave's input, which the master's writes fill. A
  // closed terminal, a failing ioctl or a negative count all read as 0.
  if (!slave_.IsValid() || ::ioctl(slave_.Get(), TIOCINQ, &count) != 0 || count < 0) return 0;
  return static_cast<size_t>(count);
}

void PseudoTerminal::Close() {
  master_.Reset();
  slave_.Reset();
  slavePath_.clear();
}

}  // namespace kestro
