// Why an exchange with the module failed. The session's status texts name
// only the step; the cause is for the trace and for front ends that say more.
#pragma once

namespace kestro {

enum class ExchangeCause {
  kNone,          // the exchange worked
  kNoReply,       // nothing came back in time
  kDamagedReply,  // bytes came back that made no valid frame
  kBusy,          // the module answered busy to every attempt
  kSendFailed,    // the request could not be handed to the port
  kAborted,       // the user cancelled
  kPortLost,      // the port went away (the module was unplugged)
};

inline const char* ExchangeCauseText(ExchangeCause cause) {
  switch (cause) {
    case ExchangeCause::kNone:
      return "";
    case ExchangeCause::kNoReply:
      return "no reply from the module";
    case ExchangeCause::kDamagedReply:
      return "damaged reply (bytes that make no valid frame)";
    case ExchangeCause::kBusy:
      return "the module stayed busy";
    case ExchangeCause::kSendFailed:
      return "the request could not be sent";
    case ExchangeCause::kAborted:
      return "cancelled";
    case ExchangeCause::kPortLost:
      return "the port went away";
  }
  return "";
}

}  // namespace kestro
