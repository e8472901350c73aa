// Identify, connect and disconnect: the requests that open and close a
// programming session on the module.
#include <cstdio>

#include "programming/number_text.h"
#include "programming/programmer.h"
#include "programming/request_layout.h"
#include "programming/status_texts.h"

namespace kestro {

namespace {

constexpr int8_t kHighestMapVersion = 0x41;  // the letter A
constexpr int32_t kUsableModuleId = 67;
constexpr double kLowestFirmwareVersion = 0.02;

// The value of the most significant one bit, 0 for 0.
uint8_t HighestSetBit(uint8_t byte) {
  uint8_t bit = 0x80;
  while (bit != 0 && (byte & bit) == 0)
    bit >>= 1;
  return bit;
}

uint8_t HexPair(const std::string& text, size_t pos) {
  unsigned value = 0;
  if (pos + 2 <= text.size()) std::sscanf(text.c_str() + pos, "%2x", &value);
  return static_cast<uint8_t>(value);
}

}  // namespace

bool CProgrammer::Exchange(bool expectReply) {
  return ExchangeCommand(m_link, expectReply, m_abortRequested);
}

bool CProgrammer::IdentifyModule() {
  uint8_t* tx = m_link.m_txPacket;
  const uint8_t* rx = m_link.m_rxPacket;
  PutRequestCode(tx, CMD_GET_VERSION, CMD_GET_VERSION.size);
  if (!Exchange(true) || rx[1] != RSP_VERSION) return false;
  // A short reply would leave bytes of an earlier reply in the versions.
  if (rx[0] < kVersionReplyLength) return false;

  const uint8_t* reply = rx + 1;
  const char* chars = reinterpret_cast<const char*>(reply);
  m_mapVersion = static_cast<int8_t>(reply[1]);
  m_moduleId = static_cast<int32_t>(LeadingInteger(chars + 2, 3));
  m_firmwareVersion = LeadingDecimal(chars + 5, 4);
  m_readBlockSize = HighestSetBit(reply[9]);
  m_writeBlockSize = HighestSetBit(reply[10]);

  // Every check runs; the last failing one names the status.
  bool ok = true;
  if (m_mapVersion > kHighestMapVersion) {
    m_progressText = text::kConnectMapVersion;
    ok = false;
  }
  if (m_moduleId != kUsableModuleId) {
    m_progressText = text::kConnectModuleId;
    ok = false;
  }
  if (!(m_firmwareVersion >= kLowestFirmwareVersion)) {
    m_progressText = text::kConnectFirmware;
    ok = false;
  }
  return ok;
}

bool CProgrammer::ConnectModule() {
  uint8_t* tx = m_link.m_txPacket;
  PutRequestCode(tx, CMD_CONNECT, kConnectLength);
  uint8_t* p = tx + 1;
  p[2] = m_image.memoryMap ? m_image.memoryMap->mapCode : 0;
  p[3] = m_image.tagO[0];
  p[4] = m_image.tagO[1];
  p[5] = static_cast<uint8_t>(m_image.tagS >> 8);
  p[6] = static_cast<uint8_t>(m_image.tagS);
  p[7] = static_cast<uint8_t>(m_image.tagL >> 8);
  p[8] = static_cast<uint8_t>(m_image.tagL);
  // The checksum as the Checksum field shows it: first and last two digits.
  p[9] = HexPair(m_checksumText, 0);
  p[10] = m_checksumText.size() >= 2 ? HexPair(m_checksumText, m_checksumText.size() - 2) : 0;
  return Exchange(true) && m_link.m_rxPacket[1] == RSP_ACK;
}

bool CProgrammer::DisconnectModule() {
  PutRequestCode(m_link.m_txPacket, CMD_DISCONNECT, CMD_DISCONNECT.size);
  return Exchange(true) && m_link.m_rxPacket[1] == RSP_ACK;
}

}  // namespace kestro
