#include "link/event_pump.h"
#include "link/packet_link.h"

namespace kestro {

bool ExchangeCommand(CPacketLink& link, bool expectReply, const bool& abortRequested) {
  bool result = true;
  for (int attempt = 0; attempt < kExchangeAttempts && result; ++attempt) {
    // An abort still lets this attempt send its request; the exchange then fails.
    if (abortRequested) result = false;
    PumpEvents();
    const bool sent = link.SendPacket();
    if (!sent) result = false;
    if (!expectReply) return result;
    // After a cancel no reply is awaited, and a wait that a cancel ended is not
    // followed by another send. A reply still to come is left for the session
    // to take off the line before it closes the port.
    bool received = false;
    if (!abortRequested) received = link.ReceivePacket(kReplyByteTimeoutMs, &abortRequested);
    if (abortRequested) {
      if (sent && !received) link.AbandonReply();
      return false;
    }
    if (received && link.m_rxPacket[1] != RSP_BUSY) return result;
  }
  return false;
}

}  // namespace kestro
