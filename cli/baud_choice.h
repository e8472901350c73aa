// The baud a command uses: --baud, else the stored "Baud rate" setting.
#pragma once

#include "cli/command_options.h"

namespace kestro {

// --baud when given, else the stored setting, which is named on standard
// error when it cannot be used. 0 when there is none to use.
int ChooseBaud(const CommandOptions& options);

}  // namespace kestro
