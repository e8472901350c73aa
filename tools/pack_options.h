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

enum class PackCommand { kPack, kHelp, kBadUsage };

// Reads argv: which options were given and with what values, and the two file
// names. The header values are not checked here. On kBadUsage `error` says what
// is wrong.
PackCommand ParsePackOptions(int argc, char** argv, PackOptions& options, std::string& error);

// The text printed by --help.
const char* PackUsageText();

}  // namespace kestro
