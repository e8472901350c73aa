// Filling the request area: code bytes and 24-bit device addresses.
#pragma once

#include <cstdint>

#include "link/protocol.h"

namespace kestro {

// Writes the length byte and the request code at the start of a packet area.
inline void PutRequestCode(uint8_t* packet, const RequestCode& code, uint8_t length) {
  packet[0] = length;
  for (uint8_t i = 0; i < code.size; ++i)
    packet[1 + i] = code.bytes[i];
}

// A device address, most significant byte first.
inline void PutAddress24(uint8_t* at, uint32_t address) {
  at[0] = static_cast<uint8_t>(address >> 16);
  at[1] = static_cast<uint8_t>(address >> 8);
  at[2] = static_cast<uint8_t>(address);
}

}  // namespace kestro
