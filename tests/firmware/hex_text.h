// Building Intel HEX text for tests: records with correct checksums, CR LF ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kestro::testing {

// One record: ":" count address type data checksum CR LF. `sumAdjust` is added
// to the checksum byte to make it wrong.
inline std::string Record(uint16_t address, uint8_t type, const std::vector<uint8_t>& data = {},
                          int sumAdjust = 0) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()),
                                static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                                type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  std::string text = ":";
  char digits[3];
  for (uint8_t b : bytes) {
    sum += b;
    std::snprintf(digits, sizeof(digits), "%02X", b);
    text += digits;
  }
  std::snprintf(digits, sizeof(digits), "%02X", (0x100 - (sum & 0xFF) + sumAdjust) & 0xFF);
  return text + digits + "\r\n";
}

inline std::string Data(uint16_t address, const std::vector<uint8_t>& data) {
  return Record(address, 0x00, data);
}
inline std::string Extended(uint16_t upper) {
  return Record(0, 0x04, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
}
inline std::string End() {
  return Record(0, 0x01);
}

// `count` bytes counting up from `first`.
inline std::vector<uint8_t> Bytes(size_t count, uint8_t first = 0) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// Every CR LF turned into LF.
inline std::string WithLfEnds(std::string text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

// A text that writes one 0xFF byte into PM and one into CL: an image that is
// present but blank.
inline std::string BlankImageText() {
  return Data(0, {0xFF}) + Extended(0x0030) + Data(0, {0xFF}) + End();
}

}  // namespace kestro::testing
