// The one state of a session object that no session can bring about: a port
// whose close did not report it closed. Tests of the window's Exit question
// set it here; nothing else reaches into the session object.
#pragma once

#include "programming/module_programmer.h"

namespace kestro {

struct ModuleProgrammerTestAccess {
  static void SetPortState(ModuleProgrammer& programmer, int state) {
    programmer.portState_ = state;
  }
};

}  // namespace kestro
