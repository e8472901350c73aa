// kestro-cli load FILE.flx: loads a firmware file as the window does and shows
// the File and Checksum texts.
#include <QFile>
#include <cstdio>
#include <string>

#include "base/terminal_text.h"
#include "cli/commands.h"
#include "cli/json_line.h"
#include "firmware/decrypt_library.h"
#include "firmware/flx_loader.h"
#include "results/unit_result.h"

namespace kestro {

int RunLoadCommand(const CommandOptions& options) {
  const std::string& path = options.positional.front();
  DecryptLibrary library;
  FirmwareImage image;
  const FlxLoadResult result = LoadFlxFile(path, image, library);
  // A refused file gives exit status 3.
  const int status = result.loaded ? kCliExitOk : kCliExitFileRefused;
  // With --json the human-readable text goes to standard error, leaving standard output for the
  // JSON line alone.
  FILE* out = options.json ? stderr : stdout;
  if (!options.quiet) {
    std::fprintf(out, "File: %s\nChecksum: %s\n", EscapeForTerminal(result.fileText).c_str(),
                 EscapeForTerminal(result.checksumText).c_str());
  } else {
    // Quiet mode prints one line: the checksum text when loaded, the file text otherwise.
    std::fprintf(out, "%s\n",
                 EscapeForTerminal(result.loaded ? result.checksumText : result.fileText).c_str());
  }
  if (options.json) {
    UnitResult json(QStringLiteral("kestro-cli"), QStringLiteral("load"));
    json.SetFile(QFile::decodeName(path.c_str()), image, result.fileText, result.checksumText);
    if (!result.loaded) {
      json.SetFailure(QStringLiteral("load"), result.fileText, result.checksumText);
    }
    json.Finish(result.loaded ? result.checksumText : result.fileText, result.loaded, status);
    std::string error;
    if (!WriteJsonLine(json.Json(), error)) {
      ReportLostJsonLine(error);
      // A lost JSON line turns success into status 1; a refused file keeps its 3.
      if (status == kCliExitOk) return kCliExitSessionFailed;
    }
  }
  return status;
}

}  // namespace kestro
