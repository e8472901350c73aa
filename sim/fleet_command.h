// The commands kestro-sim takes on standard input while it serves several
// modules, one a line.
#pragma once

#include <string>

namespace kestro {

struct FleetCommand {
  enum class Kind {
    kNothing,  // a blank line
    kUnplug,   // unplug K
    kPlug,     // plug K
    kNext,     // next K: unplug, then plug
    kQuit,     // quit
  };
  Kind kind = Kind::kNothing;
  unsigned module = 0;  // from 1; the number or the link name kq417t-K
};

// Reads one line, its words separated by blanks. False, with what is wrong in
// `error`, for anything else.
bool ParseFleetCommand(const std::string& line, FleetCommand& command, std::string& error);

}  // namespace kestro
