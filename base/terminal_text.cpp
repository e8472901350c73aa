/*
 * Makes outside text printable by walking it byte by byte. Printable ASCII is copied as it is. A
 * byte of 0x80 or more is copied with its sequence only when PrintableSequenceLength accepts the
 * sequence. Every other byte becomes one escape. EscapeLinesForTerminal applies this to each line
 * so that the text's own line breaks survive.
 */
#include "base/terminal_text.h"

#include <cstddef>
#include <cstdint>

namespace kestro {

namespace {

// Length of the valid UTF-8 sequence at `s[i]` that encodes a printable
// character (not C1), or 0 when the bytes there are not one.
size_t PrintableSequenceLength(const std::string& s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t lead = byte(i);
  size_t length;
  uint32_t code;
  // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 only code
  // points past 0x10FFFF, so they fail here. A lone continuation byte fails too.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  // Checked before any continuation byte is read, so a sequence cut off at the end of the string
  // is escaped, not read past.
  if (i + length > s.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (byte(i + k) & 0x3Fu);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  // Example: C2 85 decodes to 0x85, a C1 control, so both bytes are escaped one by one as
  // \xC2\x85. C3 A9 decodes to 0xE9 and is kept.
  const bool c1 = code >= 0x80 && code <= 0x9F;
  if (overlong || surrogate || c1 || code > 0x10FFFF) return 0;
  return length;
}

}  // namespace

std::string EscapeForTerminal(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (const size_t n = PrintableSequenceLength(text, i)) {
        out.append(text, i, n);
        i += n;
        continue;
      }
    }
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
    }
    ++i;
  }
  return out;
}

std::string EscapeLinesForTerminal(const std::string& text) {
  std::string out;
  size_t start = 0;
  // Text with no '\n' goes straight to the final escape. Empty text gives an empty result.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out += EscapeForTerminal(text.substr(start, end - start)) + '\n';
  }
  return out + EscapeForTerminal(text.substr(start));
}

}  // namespace kestro
