/*
 * The whole connect request is written and read here. The Put side works on a packet area whose
 * byte 0 is the length, and the Read side on a bare payload, so both use the same payload offsets.
 */
#include "protocol/request_layout.h"

namespace kestro {

void PutConnectRequest(uint8_t* packet, const ConnectParameters& parameters) {
  PutRequestCode(packet, CMD_CONNECT, kConnectLength);
  uint8_t* p = packet + 1;
  p[kConnectMapCodeAt] = parameters.mapCode;
  p[kConnectTagOAt] = parameters.tagO[0];
  p[kConnectTagOAt + 1] = parameters.tagO[1];
  PutWord16(p + kConnectTagSAt, parameters.tagS);
  PutWord16(p + kConnectTagLAt, parameters.tagL);
  PutWord16(p + kConnectChecksumAt, parameters.checksum);
}

bool ReadConnectRequest(const uint8_t* payload, size_t size, ConnectParameters& parameters) {
  // The exact-length check rejects a connect request with extra or missing bytes before any field
  // is read.
  if (size != kConnectLength || !HasRequestCode(payload, size, CMD_CONNECT)) return false;
  parameters.mapCode = payload[kConnectMapCodeAt];
  parameters.tagO[0] = payload[kConnectTagOAt];
  parameters.tagO[1] = payload[kConnectTagOAt + 1];
  parameters.tagS = ReadWord16(payload + kConnectTagSAt);
  parameters.tagL = ReadWord16(payload + kConnectTagLAt);
  parameters.checksum = ReadWord16(payload + kConnectChecksumAt);
  return true;
}

}  // namespace kestro
