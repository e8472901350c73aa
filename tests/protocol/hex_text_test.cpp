// The one table of hexadecimal digit values, and the checksum text: written as
// the Checksum field shows it and read back as the connect request sends it.
#include <gtest/gtest.h>

#include <string>

#include "firmware/firmware_image.h"
#include "firmware/hex_number.h"

namespace kestro {
namespace {

TEST(HexDigits, EveryCharacterHasItsValueOrNone) {
  const std::string lower = "0123456789abcdef";
  const std::string upper = "0123456789ABCDEF";
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const size_t inLower = lower.find(ch);
    const size_t inUpper = upper.find(ch);
    const size_t expected = inLower != std::string::npos ? inLower : inUpper;
    if (c == 0 || expected == std::string::npos) {
      EXPECT_EQ(HexDigitValue(ch), kNotHexDigit) << c;
    } else {
      EXPECT_EQ(HexDigitValue(ch), expected) << c;
    }
  }
}

TEST(HexDigits, NeighboursOfTheDigitRangesAreNoDigits) {
  for (char c : {'/', ':', '@', 'G', '`', 'g', ' ', 'x', 'X', '-', '+'})
    EXPECT_EQ(HexDigitValue(c), kNotHexDigit) << c;
}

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

TEST(ChecksumText, ReadsBackEveryChecksumItWrites) {
  for (unsigned sum = 0; sum <= 0xFFFF; sum += 0x0101 + 0x10)
    EXPECT_EQ(ImageChecksumFromText(FormatImageChecksum(static_cast<uint16_t>(sum))), sum);
  EXPECT_EQ(ImageChecksumFromText("FFFF"), 0xFFFF);
}

TEST(ChecksumText, FirstTwoAndLastTwoCharacters) {
  const struct {
    const char* text;
    uint16_t checksum;
  } cases[] = {
      {"1A2B", 0x1A2B}, {"1a2b", 0x1A2B}, {"ABC", 0xABBC},  // the middle character counts twice
      {"12", 0x1212},   {"1", 0},         {"", 0},
      {"1G2H", 0x0102},  // each pair ends at its first non-digit
      {"GG2B", 0x002B},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ImageChecksumFromText(c.text), c.checksum) << c.text;
}

}  // namespace
}  // namespace kestro
