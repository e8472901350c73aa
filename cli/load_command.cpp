// kestro-cli load FILE.flx: loads a firmware file as the window does and shows
// the File and Checksum texts.
#include <QJsonDocument>
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/terminal_text.h"
#include "firmware/decrypt_library.h"
#include "firmware/flx_loader.h"
#include "results/unit_result.h"

namespace kestro {

int RunLoadCommand(const CommandOptions& options) {
  const QString path = options.positional.front();
  DecryptLibrary library;
  FirmwareImage image;
  const FlxLoadResult result = LoadFlxFile(path.toStdString(), image, library);
  const int status = result.loaded ? kCliExitOk : kCliExitFileRefused;
  FILE* out = options.json ? stderr : stdout;
  if (!options.quiet) {
    std::fprintf(out, "File: %s\nChecksum: %s\n", EscapeForTerminal(result.fileText).c_str(),
                 EscapeForTerminal(result.checksumText).c_str());
  } else {
    std::fprintf(out, "%s\n",
                 EscapeForTerminal(result.loaded ? result.checksumText : result.fileText).c_str());
  }
  if (options.json) {
    UnitResult json(QStringLiteral("kestro-cli"), QStringLiteral("load"));
    json.SetFile(path, image, result.fileText, result.checksumText);
    if (!result.loaded) {
      json.SetFailure(QStringLiteral("load"), result.fileText, result.checksumText);
    }
    json.Finish(result.loaded ? result.checksumText : result.fileText, result.loaded, status);
    std::printf("%s\n", QJsonDocument(json.Json()).toJson(QJsonDocument::Compact).constData());
  }
  return status;
}

}  // namespace kestro
