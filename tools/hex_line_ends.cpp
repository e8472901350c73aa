/*
 * Rewrites hex text so that each line ends in CR LF.
 */
#include "tools/hex_line_ends.h"

namespace kestro {

std::string NormaliseHexLineEnds(const std::string& text) {
  size_t end = text.size();
  // Trailing CR, LF, space and tab are all cut, so "A\n\n \t" keeps only "A" and comes out as
  // "A\r\n".
  while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ' ||
                     text[end - 1] == '\t')) {
    --end;
  }
  std::string out;
  out.reserve(end + end / 16 + 2);
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  // Empty or all-blank input gives an empty string with no line end.
  if (end > 0) out += "\r\n";
  return out;
}

}  // namespace kestro
