// kestro-cli station FILE.flx: the whole job on every module at once.
#pragma once

#include "cli/command_options.h"

namespace kestro {

int RunStationCommand(const CommandOptions& options);

}  // namespace kestro
