// Requests as Kestro sends them to a module, for the simulator's tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "protocol/payload_cipher.h"
#include "protocol/protocol.h"

namespace kestro {

using Bytes = std::vector<uint8_t>;

// Byte i is seed + 7 * i modulo 256, so Pattern(8, 3) is 3, 10, 17, 24, 31, 38, 45, 52.
inline Bytes Pattern(size_t length, uint8_t seed) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<uint8_t>(seed + 7 * i);
  return bytes;
}

// A write request: the data enciphered with word count n/4.
inline Bytes WriteRequest(uint32_t address, Bytes data) {
  // data is a by-value copy, so the caller's bytes stay plain. The word count drops any remainder:
  // 14 bytes give 3.
  EncipherWords(data.data(), static_cast<uint8_t>(data.size() / 4));
  // Five header bytes come first, two fixed and then the 24-bit address with the high byte first,
  // followed by the data.
  Bytes request(5 + data.size());
  request[0] = 0xFF;
  request[1] = 0x34;
  request[2] = static_cast<uint8_t>(address >> 16);
  request[3] = static_cast<uint8_t>(address >> 8);
  request[4] = static_cast<uint8_t>(address);
  std::copy(data.begin(), data.end(), request.begin() + 5);
  return request;
}

inline Bytes ReadRequest(uint32_t address, uint8_t count) {
  // Unlike a write, the count comes before the address.
  return {0x7F,
          0x35,
          count,
          static_cast<uint8_t>(address >> 16),
          static_cast<uint8_t>(address >> 8),
          static_cast<uint8_t>(address)};
}

inline Bytes ConnectRequest(uint8_t mapCode) {
  // The simulator's session state reads the trailing bytes back as tagO, tagS, tagL and checksum.
  return {0xFF, 0x00, mapCode, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
}

inline const Bytes kVersion{0x2E};
inline const Bytes kDisconnect{0xFF, 0x01};
inline const Bytes kStartFlash{0x7F, 0x02};
inline const Bytes kAck{RSP_ACK};

}  // namespace kestro
