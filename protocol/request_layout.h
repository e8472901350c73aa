// The byte layout of the requests: code bytes, 24-bit device addresses and
// 16-bit numbers (most significant byte first), and where each argument of a
// request sits in its payload. Kestro fills requests with the Put functions; the
// module simulator takes them apart with the Read functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/protocol.h"

namespace kestro {

// Writes the length byte and the request code at the start of a packet area.
inline void PutRequestCode(uint8_t* packet, const RequestCode& code, uint8_t length) {
  packet[0] = length;
  for (uint8_t i = 0; i < code.size; ++i)
    packet[1 + i] = code.bytes[i];
}

// True when the `size` payload bytes at `payload` begin with `code`.
inline bool HasRequestCode(const uint8_t* payload, size_t size, const RequestCode& code) {
  if (size < code.size) return false;
  for (uint8_t i = 0; i < code.size; ++i) {
    if (payload[i] != code.bytes[i]) return false;
  }
  return true;
}

// A device address, most significant byte first.
inline void PutAddress24(uint8_t* at, uint32_t address) {
  at[0] = static_cast<uint8_t>(address >> 16);
  at[1] = static_cast<uint8_t>(address >> 8);
  at[2] = static_cast<uint8_t>(address);
}

inline uint32_t ReadAddress24(const uint8_t* at) {
  return (uint32_t{at[0]} << 16) | (uint32_t{at[1]} << 8) | at[2];
}

// A 16-bit number, most significant byte first.
inline void PutWord16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

inline uint16_t ReadWord16(const uint8_t* at) {
  return static_cast<uint16_t>((at[0] << 8) | at[1]);
}

// CMD_CONNECT, kConnectLength payload bytes: the code, then the loaded image's
// map code, tagO as it stands, tagS, tagL and the image checksum.
constexpr size_t kConnectMapCodeAt = 2;
constexpr size_t kConnectTagOAt = 3;  // two bytes
constexpr size_t kConnectTagSAt = 5;
constexpr size_t kConnectTagLAt = 7;
constexpr size_t kConnectChecksumAt = 9;
static_assert(kConnectChecksumAt + 2 == kConnectLength, "the checksum ends the connect request");

struct ConnectParameters {
  uint8_t mapCode = 0;
  uint8_t tagO[2] = {0, 0};
  uint16_t tagS = 0;
  uint16_t tagL = 0;
  uint16_t checksum = 0;
};

// Fills the packet area with a whole connect request.
void PutConnectRequest(uint8_t* packet, const ConnectParameters& parameters);

// Reads a connect request payload of `size` bytes. False, nothing read, unless
// it carries the connect code and is exactly kConnectLength bytes long.
bool ReadConnectRequest(const uint8_t* payload, size_t size, ConnectParameters& parameters);

// CMD_WRITE_BLOCK: the code, the 24-bit address, then the data.
constexpr size_t kWriteAddressAt = 2;
constexpr size_t kWriteDataAt = kWriteBlockHeader;
constexpr size_t kMaxWriteData = kPacketPayloadMax - kWriteBlockHeader;

// Fills the length byte, code and address of a write request for `count` data
// bytes at `address` (count at most kMaxWriteData), and returns where in the
// packet area the data goes.
inline uint8_t* PutWriteBlockRequest(uint8_t* packet, uint32_t address, uint8_t count) {
  PutRequestCode(packet, CMD_WRITE_BLOCK, static_cast<uint8_t>(kWriteBlockHeader + count));
  PutAddress24(packet + 1 + kWriteAddressAt, address);
  return packet + 1 + kWriteDataAt;
}

// CMD_READ_BLOCK, kReadBlockLength payload bytes: the code, the byte count and
// the 24-bit address.
constexpr size_t kReadCountAt = 2;
constexpr size_t kReadAddressAt = 3;
static_assert(kReadAddressAt + 3 == kReadBlockLength, "the address ends the read request");

// Fills the packet area with a whole read request for `count` bytes at `address`.
inline void PutReadBlockRequest(uint8_t* packet, uint32_t address, uint8_t count) {
  PutRequestCode(packet, CMD_READ_BLOCK, kReadBlockLength);
  packet[1 + kReadCountAt] = count;
  PutAddress24(packet + 1 + kReadAddressAt, address);
}

}  // namespace kestro
