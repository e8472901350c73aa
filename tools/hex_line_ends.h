// Line ends of Intel HEX text as a firmware file needs them.
#pragma once

#include <string>

namespace kestro {

// Turns every LF that has no CR before it into CR LF, drops blank lines and
// blanks at the end of the text, and ends the last line with CR LF.
std::string NormaliseHexLineEnds(const std::string& text);

}  // namespace kestro
