// Hexadecimal digits: the one table of their values, for every reader of hex
// text (hex records, the product header, the checksum text, command lines).
// The number conversion here is shared by the hex record parser and the product
// header: leading blanks are skipped, and the first character that is not a
// hexadecimal digit ends the number without being an error.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestro {

constexpr uint8_t kNotHexDigit = 0xFF;

struct HexDigitTable {
  uint8_t value[256];
  constexpr HexDigitTable() : value() {
    for (int c = 0; c < 256; ++c)
      value[c] = kNotHexDigit;
    for (int c = '0'; c <= '9'; ++c)
      value[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
      value[c] = static_cast<uint8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
      value[c] = static_cast<uint8_t>(c - 'a' + 10);
  }
};

// Value 0..15 of a hexadecimal digit (either case), kNotHexDigit otherwise.
inline constexpr HexDigitTable kHexDigits;

inline constexpr uint8_t HexDigitValue(char c) {
  return kHexDigits.value[static_cast<unsigned char>(c)];
}

// Space, tab, line feed, vertical tab, form feed and carriage return.
inline bool IsBlank(uint8_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

struct HexNumber {
  uint64_t low = 0;       // the number modulo 2^64
  bool overflow = false;  // the number does not fit in 64 bits
};

// Converts the first `width` characters at `p`.
inline HexNumber ReadHexNumber(const uint8_t* p, size_t width) {
  size_t i = 0;
  while (i < width && IsBlank(p[i]))
    ++i;
  HexNumber number;
  for (; i < width; ++i) {
    const uint8_t digit = kHexDigits.value[p[i]];
    if (digit == kNotHexDigit) break;
    if (number.low >> 60 != 0) number.overflow = true;
    number.low = (number.low << 4) | digit;
  }
  return number;
}

}  // namespace kestro
