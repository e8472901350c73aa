// kestro-cli load FILE.flx: loads a firmware file as the window does and shows
// the File and Checksum texts.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "cli/terminal_text.h"
#include "firmware/decrypt_library.h"
#include "firmware/flx_loader.h"

namespace kestro {

namespace {

constexpr char kLoadUsage[] = "usage: kestro-cli load FILE.flx\n";

}  // namespace

int RunLoadCommand(int argc, char** argv) {
  const char* file = nullptr;
  int files = 0;
  bool optionsEnd = false;
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    if (!optionsEnd && std::strcmp(arg, "--") == 0) {
      optionsEnd = true;
    } else if (!optionsEnd && arg[0] == '-' && arg[1] != '\0') {
      std::fprintf(stderr, "kestro-cli load: unknown option '%s'\n%s", arg, kLoadUsage);
      return kCliExitBadUsage;
    } else {
      file = arg;
      ++files;
    }
  }
  if (files != 1) {
    std::fprintf(stderr, "kestro-cli load: expected one file\n%s", kLoadUsage);
    return kCliExitBadUsage;
  }

  DecryptLibrary library;
  FirmwareImage image;
  const FlxLoadResult result = LoadFlxFile(file, image, library);
  std::printf("File: %s\nChecksum: %s\n", EscapeForTerminal(result.fileText).c_str(),
              EscapeForTerminal(result.checksumText).c_str());
  return result.loaded ? kCliExitOk : kCliExitFileRefused;
}

}  // namespace kestro
