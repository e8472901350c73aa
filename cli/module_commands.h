// The commands that talk to the module: transfer, program, flash, identify,
// and the listing of serial ports. Each takes the arguments after its own name
// and returns one of the exit statuses of cli/commands.h.
#pragma once

namespace kestro {

int RunTransferCommand(int argc, char** argv);
int RunProgramCommand(int argc, char** argv);
int RunFlashCommand(int argc, char** argv);
int RunIdentifyCommand(int argc, char** argv);
int RunPortsCommand(int argc, char** argv);

}  // namespace kestro
