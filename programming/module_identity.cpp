// Identify, connect and disconnect: the requests that open and close a
// programming session on the module.
#include "programming/module_programmer.h"
#include "programming/number_text.h"
#include "protocol/reply_layout.h"
#include "protocol/request_layout.h"

namespace kestro {

namespace {

// The identify checks fail for a map version above kHighestMapVersion, for any module id other
// than kUsableModuleId and for a firmware version below kLowestFirmwareVersion.
constexpr int8_t kHighestMapVersion = 0x41;  // the letter A
constexpr int32_t kUsableModuleId = 67;
constexpr double kLowestFirmwareVersion = 0.02;

// The value of the most significant one bit, 0 for 0.
uint8_t HighestSetBit(uint8_t byte) {
  // The mask starts at the top bit and shifts right until it meets a one bit, so a reported 0x30
  // (48) gives 0x20 (32); for 0 the mask shifts out of the byte and 0 comes back.
  uint8_t bit = 0x80;
  while (bit != 0 && (byte & bit) == 0)
    bit >>= 1;
  return bit;
}

}  // namespace

// Every exchange, good or failed, replaces the kept cause, so stepCause_ describes the latest
// exchange; a lost port adds the system's words to it. Only a failed exchange sets a fault, which
// leaves a refused reply for the caller to judge.
bool ModuleProgrammer::Exchange(bool expectReply) {
  const bool ok = ExchangeCommand(m_link, expectReply, m_abortRequested);
  const ExchangeCause cause = m_link.LastExchangeCause();
  exchangeCause_ = cause;
  systemText_.clear();
  stepCause_ = ExchangeCauseText(cause);
  if (cause == ExchangeCause::kPortLost && !m_port.LostErrorText().isEmpty()) {
    systemText_ = m_port.LostErrorText().toStdString();
    stepCause_ += ": " + systemText_;
  }
  if (!ok) SetFault(StageFault::kExchange);
  return ok;
}

bool ModuleProgrammer::IdentifyModule() {
  uint8_t* tx = m_link.m_txPacket;
  const uint8_t* rx = m_link.m_rxPacket;
  PutRequestCode(tx, CMD_GET_VERSION, CMD_GET_VERSION.size);
  // A short reply would leave bytes of an earlier reply in the versions.
  VersionReply reply;
  if (!Exchange(true)) return false;
  // rx[0] is the reply's length and its body starts at rx + 1; a body that does not parse counts
  // as refused.
  if (!ParseVersionReply(rx + 1, rx[0], reply)) {
    SetFault(StageFault::kRefused);
    return false;
  }

  // identity_ is filled before the checks, so the module's values stay readable when a check
  // fails.
  identity_.mapVersion = static_cast<int8_t>(reply.mapVersion);
  identity_.moduleId =
      static_cast<int32_t>(LeadingInteger(reply.identity.data(), reply.identity.size()));
  identity_.firmwareVersion = LeadingDecimal(reply.firmware.data(), reply.firmware.size());
  // Block sizes are rounded down to a power of two, so a module that reports 48 is sent blocks of
  // 32.
  identity_.readBlockSize = HighestSetBit(reply.readBlock);
  identity_.writeBlockSize = HighestSetBit(reply.writeBlock);

  // Of the checks that fail, the last one names the status.
  StageFault fault = StageFault::kNone;
  // Each check overwrites fault, so the last failing one wins: a wrong id together with a firmware
  // version of 0.01 reports kFirmwareVersion.
  if (identity_.mapVersion > kHighestMapVersion) fault = StageFault::kMapVersion;
  if (identity_.moduleId != kUsableModuleId) fault = StageFault::kModuleId;
  // Negated so that a version that compares false with everything, such as NaN, also fails.
  if (!(identity_.firmwareVersion >= kLowestFirmwareVersion)) {
    fault = StageFault::kFirmwareVersion;
  }
  SetFault(fault);
  return fault == StageFault::kNone;
}

bool ModuleProgrammer::ConnectModule() {
  ConnectParameters connect;
  connect.mapCode = m_image.memoryMap ? m_image.memoryMap->mapCode : 0;
  connect.tagO[0] = m_image.tagO[0];
  connect.tagO[1] = m_image.tagO[1];
  connect.tagS = m_image.tagS;
  connect.tagL = m_image.tagL;
  connect.checksum = imageChecksum_;
  PutConnectRequest(m_link.m_txPacket, connect);
  return Exchange(true) && Acknowledged();
}

bool ModuleProgrammer::DisconnectModule() {
  PutRequestCode(m_link.m_txPacket, CMD_DISCONNECT, CMD_DISCONNECT.size);
  return Exchange(true) && Acknowledged();
}

bool ModuleProgrammer::Acknowledged() {
  if (m_link.m_rxPacket[1] == RSP_ACK) return true;
  SetFault(StageFault::kRefused);
  return false;
}

}  // namespace kestro
