/*
 * Picks the line speed for a module command. An explicit --baud wins; otherwise the stored setting
 * is read, and any problem with it is reported on standard error before a value is returned.
 */
#include "cli/baud_choice.h"

#include <cstdio>

#include "app/baud_setting.h"
#include "base/terminal_text.h"

namespace kestro {

int ChooseBaud(const CommandOptions& options) {
  if (options.baud > 0) return options.baud;
  const BaudSetting setting = ReadBaudSetting();
  const QByteArray file = setting.file.toLocal8Bit();
  // When the file was not read, setting.baud already holds the default, and that default is still
  // used, so this is only a warning.
  if (!setting.fileRead) {
    std::fprintf(
        stderr,
        "kestro-cli: %s is not a regular file and was not read; the default baud %d is used\n",
        EscapeForTerminal(file.toStdString()).c_str(), setting.baud);
  }
  // A zero or negative stored value gives 0, the header's "none to use".
  if (setting.baud <= 0) {
    std::fprintf(stderr,
                 "kestro-cli: the stored \"Baud rate\" \"%s\" in %s is not a positive number; "
                 "give --baud N or correct the setting\n",
                 EscapeForTerminal(setting.text.toStdString()).c_str(),
                 EscapeForTerminal(file.toStdString()).c_str());
    return 0;
  }
  return setting.baud;
}

}  // namespace kestro
