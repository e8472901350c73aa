#include "link/event_pump.h"
#include "link/packet_link.h"

namespace kestro {

namespace {

// Why a request could not be sent, or why no usable reply came to it.
ExchangeCause FailureCause(CPacketLink& link, bool sent, bool received) {
  if (!link.PortOpen()) return ExchangeCause::kPortLost;
  if (!sent) return ExchangeCause::kSendFailed;
  if (received) return ExchangeCause::kBusy;
  return link.LastReceiveBytes() > 0 ? ExchangeCause::kDamagedReply : ExchangeCause::kNoReply;
}

}  // namespace

bool ExchangeCommand(CPacketLink& link, bool expectReply, const bool& abortRequested) {
  bool result = true;
  ExchangeCause cause = ExchangeCause::kNone;
  const ExchangeTimings& timings = link.Timings();
  for (int attempt = 0; attempt < timings.attempts && result; ++attempt) {
    // An abort still lets this attempt send its request; the exchange then fails.
    if (abortRequested) {
      result = false;
      cause = ExchangeCause::kAborted;
    }
    PumpEvents();
    const bool sent = link.SendPacket();
    if (!sent) {
      if (result) cause = FailureCause(link, sent, false);
      result = false;
    }
    if (!expectReply) {
      link.SetExchangeCause(cause);
      return result;
    }
    // After a cancel no reply is awaited, and a wait that a cancel ended is not
    // followed by another send. A reply still to come is left for the session
    // to take off the line before it closes the port.
    bool received = false;
    if (!abortRequested) received = link.ReceivePacket(timings.replyByteTimeoutMs, &abortRequested);
    if (abortRequested) {
      if (sent && !received) link.AbandonReply();
      link.SetExchangeCause(ExchangeCause::kAborted);
      return false;
    }
    if (received && link.m_rxPacket[1] != RSP_BUSY) {
      link.SetExchangeCause(result ? ExchangeCause::kNone : cause);
      return result;
    }
    if (result) cause = FailureCause(link, sent, received);
  }
  link.SetExchangeCause(cause);
  return false;
}

}  // namespace kestro
