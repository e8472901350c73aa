// What the simulated module reports about itself, how it answers a flash, and
// how its line misbehaves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/protocol.h"

namespace kestro {

// Faults that change the reply to one request. Combine them with |.
enum SimFault : unsigned {
  kFaultNone = 0,
  kFaultBusy = 1u << 0,     // RSP_BUSY instead of the reply; the request is not carried out
  kFaultCorrupt = 1u << 1,  // the reply's second check byte is wrong
  kFaultDrop = 1u << 2,     // the request is carried out, but no reply is sent
  kFaultLate = 1u << 3,     // the reply goes out lateReplyMs after the request
  kFaultNoise = 1u << 4,    // 1 to 8 random bytes (never 0x7E or 0x7D) before the flag
  kFaultTrickle = 1u << 5,  // trickleGapMs between the bytes of the reply
  kFaultSilence = 1u << 6,  // from this request on nothing is carried out or answered
};
using FaultSet = unsigned;

// Chances, 0 to 1, that a request draws each fault. Drawn independently per
// request from a generator seeded with SimConfig::seed.
struct FaultRates {
  double busy = 0;
  double corrupt = 0;
  double drop = 0;
  double late = 0;
  double noise = 0;
  double trickle = 0;
};

// The module's answer to the start-flash request, once the flash delay is over.
enum class FlashOutcome {
  kChecksum,  // RSP_DATA 0x02 with the checksum of the held image (error 7 without a transfer)
  kError,     // RSP_FLASH_ERROR with flashErrorCode
  kRawReply,  // flashReply as it stands; an empty one sends nothing
};

struct SimConfig {
  // Version reply.
  uint8_t mapVersion = 'A';
  std::string identity = "067";                      // 3 characters sent, blank-padded or cut
  std::string firmware = "1.05";                     // 4 characters sent, blank-padded or cut
  uint8_t readBlock = 64;                            // sent as a raw byte
  uint8_t writeBlock = 64;                           // sent as a raw byte
  uint8_t versionReplyLength = kVersionReplyLength;  // 1 to 11: a shorter reply is cut

  // Format byte of read replies: kFormatEnciphered enciphers the data, any other
  // value is sent as it stands with plain data.
  uint8_t readFormat = kFormatPlain;

  // Flash.
  unsigned flashDelayMs = 0;
  FlashOutcome flashOutcome = FlashOutcome::kChecksum;
  uint8_t flashErrorCode = 0;
  std::vector<uint8_t> flashReply;

  // Line.
  unsigned baud = 0;            // 8N1 throttle in both directions; 0: none
  unsigned lateReplyMs = 3000;  // delay of a kFaultLate reply
  unsigned trickleGapMs = 20;   // gap between bytes of a kFaultTrickle reply
  unsigned vanishAfter = 0;     // the port vanishes once N requests are answered; 0: never
  unsigned reviveAfterMs = 0;   // a vanished port comes back on a new pty after this; 0: never
  // Babble: the line carries bytes that never make a frame (never 0x7E or
  // 0x7D), as a wrong device or a wrong baud would: without end, at the
  // throttled line rate, or without a throttle in small bursts about every
  // millisecond. A babbling module logs requests but carries out and answers
  // none, and a flash report that falls due is lost.
  bool babble = false;       // babble from the start
  unsigned babbleAfter = 0;  // babble once N requests from now on are answered; 0: never
  FaultRates faultRates;
  uint32_t seed = 1;
};

}  // namespace kestro
