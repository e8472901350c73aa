// The one stored setting: the serial line speed, per user.
#pragma once

namespace kestro {

// The stored "Baud rate" read as a signed decimal number (leading blanks and a
// sign accepted, stopping at the first non-digit; 0 when it is not a number).
// "19200" when nothing is stored.
int ReadBaudSetting();

// Stores `baud` as decimal text.
void WriteBaudSetting(int baud);

}  // namespace kestro
