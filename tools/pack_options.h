// Command line of kestro-pack.
#pragma once

#include <string>

namespace kestro {

struct PackOptions {
  std::string header;  // bytes that go before the hex text: tagged header or three raw bytes
  bool verbatim = false;
  std::string input;
  std::string output;
};

enum class PackCommand { kPack, kHelp, kBadUsage };

// Reads argv; on kBadUsage `error` says what is wrong.
PackCommand ParsePackOptions(int argc, char** argv, PackOptions& options, std::string& error);

// The text printed by --help.
const char* PackUsageText();

}  // namespace kestro
