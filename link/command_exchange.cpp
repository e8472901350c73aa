#include "link/event_pump.h"
#include "link/packet_link.h"

namespace kestro {

bool ExchangeCommand(CPacketLink& link, bool expectReply, const bool& abortRequested) {
  bool result = true;
  for (int attempt = 0; attempt < kExchangeAttempts && result; ++attempt) {
    // An abort still lets this attempt run; the exchange then fails.
    if (abortRequested) result = false;
    PumpEvents();
    if (!link.SendPacket()) result = false;
    if (!expectReply) return result;
    if (link.ReceivePacket(kReplyByteTimeoutMs) && link.m_rxPacket[1] != RSP_BUSY) return result;
  }
  return false;
}

}  // namespace kestro
