// The commands that talk to the module: transfer, program, flash, identify,
// and the listing of serial ports. Each returns one of the exit statuses of
// cli/commands.h.
#pragma once

#include "cli/command_options.h"

namespace kestro {

int RunTransferCommand(const CommandOptions& options);
int RunProgramCommand(const CommandOptions& options);
int RunFlashCommand(const CommandOptions& options);
int RunIdentifyCommand(const CommandOptions& options);
int RunPortsCommand(const CommandOptions& options);

}  // namespace kestro
