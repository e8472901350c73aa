// The one table of hexadecimal digit values, and the checksum text as the
// Checksum field shows it.
#include <gtest/gtest.h>

#include <string>

#include "firmware/firmware_image.h"
#include "firmware/hex_number.h"

namespace kestro {
namespace {

// Each of the 256 char values is checked: a digit's expected value is its index in the lower-case
// string, else in the upper-case one, so 'c' gives 12 and 'C' gives 12 too. A value found in
// neither string must give kNotHexDigit.
TEST(HexDigits, EveryCharacterHasItsValueOrNone) {
  const std::string lower = "0123456789abcdef";
  const std::string upper = "0123456789ABCDEF";
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const size_t inLower = lower.find(ch);
    const size_t inUpper = upper.find(ch);
    const size_t expected = inLower != std::string::npos ? inLower : inUpper;
    // Code 0 is held to kNotHexDigit on its own as well, whatever find() reports for a NUL.
    if (c == 0 || expected == std::string::npos) {
      EXPECT_EQ(HexDigitValue(ch), kNotHexDigit) << c;
    } else {
      EXPECT_EQ(HexDigitValue(ch), expected) << c;
    }
  }
}

// Each character sits just outside a digit range: '/' and ':' around 0-9, '@' and 'G' around A-F,
// '`' and 'g' around a-f. The rest are signs and letters that commonly sit next to hex numbers.
TEST(HexDigits, NeighboursOfTheDigitRangesAreNoDigits) {
  for (char c : {'/', ':', '@', 'G', '`', 'g', ' ', 'x', 'X', '-', '+'})
    EXPECT_EQ(HexDigitValue(c), kNotHexDigit) << c;
}

// The text always has four digits, zero-padded and upper case, so 0x0005 becomes "0005" and 0xAB
// becomes "00AB".
TEST(ChecksumText, FourUpperCaseDigits) {
  const struct {
    uint16_t checksum;
    const char* text;
  } cases[] = {
      {0x0000, "0000"}, {0x0005, "0005"}, {0x00AB, "00AB"},
      {0x1A2B, "1A2B"}, {0xF00D, "F00D"}, {0xFFFF, "FFFF"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatImageChecksum(c.checksum), c.text) << c.checksum;
}

}  // namespace
}  // namespace kestro
