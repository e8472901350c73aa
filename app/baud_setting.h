// The one stored setting: the serial line speed, per user.
#pragma once

#include <QString>

namespace kestro {

// What was read of the stored "Baud rate".
struct BaudSetting {
  int baud = 0;          // the number the port is given
  QString text;          // the stored text ("19200" when nothing is stored)
  QString file;          // the settings file
  bool fileRead = true;  // false: the file is not a regular file and was not read
};

// The stored "Baud rate" read as a signed decimal number (leading blanks and a
// sign accepted, stopping at the first non-digit; 0 when it is not a number).
// "19200" when nothing is stored. The value is read as the text it was stored
// as: a comma in it does not make it a list. A settings file that is not a
// regular file (a FIFO, a directory, a device) is not opened: defaults apply.
BaudSetting ReadBaudSetting();

// Stores `baud` as decimal text. Nothing is written over a settings file that
// is not a regular file.
void WriteBaudSetting(int baud);

// The settings file: "Veltrax - SELWA/Kestro.conf" in the user's configuration
// folder ($XDG_CONFIG_HOME, else ~/.config).
QString SettingsFilePath();

}  // namespace kestro
