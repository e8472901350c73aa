#include "link/event_pump.h"
#include "link/line_trace.h"
#include "link/packet_link.h"

namespace kestro {

namespace {

// Why a request could not be sent, or why no usable reply came to it.
ExchangeCause FailureCause(PacketLink& link, bool sent, bool received) {
  if (!link.PortOpen()) return ExchangeCause::kPortLost;
  if (!sent) return ExchangeCause::kSendFailed;
  if (received) return ExchangeCause::kBusy;
  return link.LastReceiveBytes() > 0 ? ExchangeCause::kDamagedReply : ExchangeCause::kNoReply;
}

// Why one send is followed by another, for the trace.
const char* ResendReason(ExchangeCause cause) {
  switch (cause) {
    case ExchangeCause::kNoReply:
      return "no reply";
    case ExchangeCause::kDamagedReply:
      return "damaged reply";
    case ExchangeCause::kBusy:
      return "busy reply";
    default:
      return ExchangeCauseText(cause);
  }
}

// Keeps the exchange's outcome in the link, and traces why it failed.
bool Finish(PacketLink& link, bool result, ExchangeCause cause) {
  link.SetExchangeCause(cause);
  if (cause != ExchangeCause::kNone)
    qCDebug(lcExchange, "exchange failed: %s", ExchangeCauseText(cause));
  return result;
}

}  // namespace

bool ExchangeCommand(PacketLink& link, bool expectReply, const bool& abortRequested) {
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
    if (!expectReply) return Finish(link, result, cause);
    // After a cancel no reply is awaited, and a wait that a cancel ended is not
    // followed by another send. A reply still to come is left for the session
    // to take off the line before it closes the port.
    bool received = false;
    if (!abortRequested) received = link.ReceivePacket(timings.replyByteTimeoutMs, &abortRequested);
    if (abortRequested) {
      if (sent && !received) link.AbandonReply();
      return Finish(link, false, ExchangeCause::kAborted);
    }
    if (received && link.ReplyCode() != RSP_BUSY)
      return Finish(link, result, result ? ExchangeCause::kNone : cause);
    if (result) {
      cause = FailureCause(link, sent, received);
      if (attempt + 1 < timings.attempts) {
        qCDebug(lcExchange, "resend (send %d of %d): %s", attempt + 2, timings.attempts,
                ResendReason(cause));
      }
    }
  }
  return Finish(link, false, cause);
}

}  // namespace kestro
