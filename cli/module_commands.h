// The commands that talk to the module: transfer, flash, identify, and the
// listing of serial ports. Each takes the arguments after its own name and
// returns the exit status: 0 on success, 1 on failure, 2 on bad usage.
#pragma once

namespace kestro {

int RunTransferCommand(int argc, char** argv);
int RunFlashCommand(int argc, char** argv);
int RunIdentifyCommand(int argc, char** argv);
int RunPortsCommand(int argc, char** argv);

}  // namespace kestro
