// Text from outside the program (a file name, a byte of the module) made safe
// to print: it can neither move the cursor nor start an escape sequence.
#pragma once

#include <string>

namespace kestro {

// `text` with every control character (C0, DEL and the C1 range), every byte
// that is not part of valid UTF-8, and the backslash written as an escape:
// \n, \r, \t, \\ or \xNN for each byte. Printable UTF-8 is kept as it is.
std::string EscapeForTerminal(const std::string& text);

// The program's own text of several lines (a message) made safe to print: each
// line escaped as above, the line breaks kept as line breaks.
std::string EscapeLinesForTerminal(const std::string& text);

}  // namespace kestro
