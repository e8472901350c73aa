// A pseudo-terminal in raw mode whose slave side is the simulated module's port.
#pragma once

#include <cstddef>
#include <string>

#include "base/unique_fd.h"

namespace kestro {

// Owns the master side (non-blocking) and one open descriptor on the slave that
// is never read. Holding the slave open keeps the master from seeing a hang-up
// while the program under test has the port closed, so that program may close
// and reopen the slave path at will.
class PseudoTerminal {
 public:
  // Opens a new pseudo-terminal. On failure returns false, leaves this closed
  // and puts the reason in `error`.
  bool Open(std::string& error);

  // Closes both descriptors: an open slave then reads end of file or EIO.
  void Close();

  bool IsOpen() const { return master_.IsValid(); }
  // Bytes sent to the slave that nobody has read yet (0 when closed).
  size_t UnreadBytes() const;
  int Master() const { return master_.Get(); }
  const std::string& SlavePath() const { return slavePath_; }

 private:
  UniqueFd master_;
  UniqueFd slave_;
  std::string slavePath_;
};

}  // namespace kestro
