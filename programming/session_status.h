// What a session is doing, and how it ended, as values. Every status text the
// window and the command line show is rendered from a SessionStatus by
// StatusText; nothing is read back from a text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "firmware/memory_map.h"
#include "link/exchange_cause.h"

namespace kestro {

// Which session; kNone for the start-up probe.
enum class SessionKind { kNone, kTransfer, kVerify, kFlash };

// The stages of a session, in the order they may come.
enum class SessionStage {
  kNone,
  kOpen,        // the port is opened
  kIdentify,    // the version request and the identity checks
  kConnect,     // the connect request
  kWrite,       // a region written (with the region)
  kVerify,      // a region read back and compared (with the region)
  kDisconnect,  // the disconnect request after a success
  kClose,       // the port is closed after a success
  kFlashStart,  // the flash start request
  kFlashWait,   // the wait for the module's flash report
};

// Where a session stands.
enum class SessionPhase {
  kIdle,       // nothing has run yet
  kRunning,    // at its stage
  kSucceeded,  // ended well (the probe: a usable module answered)
  kFailed,     // ended at its stage, for its fault
  kNoImage,    // a transfer or verify asked for with no image loaded
};

// Why a stage failed.
enum class StageFault {
  kNone,
  kNotPresent,       // no module was found at start-up
  kPortNotOpened,    // the port would not open
  kExchange,         // no usable reply, or a cancel: see the exchange cause
  kRefused,          // a reply came that was not the one asked for
  kMapVersion,       // identify: the memory map letter is too new
  kModuleId,         // identify: not a module this program serves
  kFirmwareVersion,  // identify: the module's firmware is too old
  kDifferentBytes,   // verify: the module holds other bytes than the file
  kFlashError,       // the flash report is an error code
  kOtherReport,      // the flash report was not understood, or the line babbles
  kPortLost,         // the port went away during the flash wait
  kWaitEnded,        // the flash wait was cancelled or reached its limit
};

struct SessionStatus {
  SessionKind kind = SessionKind::kNone;
  SessionPhase phase = SessionPhase::kIdle;
  SessionStage stage = SessionStage::kNone;
  std::optional<MemoryRegion> region;  // with kWrite and kVerify
  int progress = 0;                    // 0..100 through the region under way
  StageFault fault = StageFault::kNone;
  uint16_t flashChecksum = 0;  // the module's report, after a flash that succeeded
  uint8_t flashErrorCode = 0;  // with StageFault::kFlashError
};

// The status line's text for `status`, e.g. "Transferring PM...",
// "Fail! Transfer (PM)", "Done! (CS=29AD)".
std::string StatusText(const SessionStatus& status);

// The step a failed status names: its text without "Fail! ", e.g.
// "Transfer (PM)", "Connect (OP)", "Flash (07)".
std::string FailedStepText(const SessionStatus& status);

// How the last session ended.
struct SessionOutcome {
  using Kind = SessionKind;
  enum class Result { kNone, kSucceeded, kFailed, kCancelled };
  Kind kind = Kind::kNone;
  Result result = Result::kNone;

  // The typed account.
  SessionStage failedStage = SessionStage::kNone;
  std::optional<MemoryRegion> failedRegion;
  StageFault fault = StageFault::kNone;
  ExchangeCause exchangeCause = ExchangeCause::kNone;  // kAborted after a cancel
  std::string systemText;  // the system's words: why the port would not open, or went away
  std::optional<uint16_t> flashChecksumValue;  // the module's report after a flash

  // The same, as front ends and results show it.
  std::string failedStep;     // the step a failure names, e.g. "Transfer (PM)"
  std::string flashChecksum;  // the module's report after a flash, e.g. "1A2B"
  int flashErrorCode = -1;    // the module's error code after a failed flash, else -1
  // Why it failed, for a person: the exchange's cause ("no reply from the
  // module", "the port went away: ..."), with the system's words where there
  // are some. Empty after a success.
  std::string cause;

  bool Succeeded() const { return result == Result::kSucceeded; }
  // The session failed for want of a module: none was found at start-up, its
  // port would not open, or the port went away while the flash waited (the
  // failures whose step is "Connect (IP)" or "Connect (OP)").
  bool ModuleUnreachable() const {
    return !Succeeded() && (failedStage == SessionStage::kOpen || fault == StageFault::kPortLost);
  }
};

}  // namespace kestro
