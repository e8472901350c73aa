// Command line of kestro-pack.
#pragma once

#include <string>

#include "tools/pack_header.h"

namespace kestro {

struct PackOptions {
  HeaderValues header;  // checked and built by BuildProductHeader
  bool verbatim = false;
  bool noCheck = false;  // write even what the load would refuse
  std::string input;
  std::string output;
};

enum class PackCommand { kPack, kHelp, kVersion, kBadUsage };

// Reads argv: which options were given and with what values, and the two file
// names. A value follows its option as the next argument or after '='
// (--product=1). The header values are not checked here. On kBadUsage `error`
// says what is wrong and names the option. --help (-h) and --version end the
// reading wherever they stand.
PackCommand ParsePackOptions(int argc, char** argv, PackOptions& options, std::string& error);

// The text printed by --help.
const char* PackUsageText();

// The line printed by --version: the program's name and version.
std::string PackVersionText();

}  // namespace kestro
