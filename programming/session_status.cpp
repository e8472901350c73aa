/*
 * Turns a SessionStatus into the line of text the front ends show. StatusText chooses by phase: a
 * running session gets the text of its stage from RunningText, and a failed one gets the fail
 * prefix plus FailedStepText. FailedStepText names the failed step by stage and fault. For stages
 * that have no failure text of their own, it falls back to the running text.
 */
#include "programming/session_status.h"

#include <cstdio>

#include "firmware/firmware_image.h"
#include "programming/status_texts.h"

namespace kestro {

namespace {

// Indexes the region table by the region's enum value. A status with no region uses PM's texts, so
// a write or verify stage always yields some text.
const text::RegionStepTexts& RegionTexts(const SessionStatus& status) {
  return text::kRegionSteps[static_cast<int>(status.region.value_or(MemoryRegion::kPm))];
}

// Flash sessions name the identify stage with their own text. The probe, transfer and verify
// sessions share the other text.
const char* IdentifyText(SessionKind kind) {
  return kind == SessionKind::kFlash ? text::kGettingVersion : text::kVersionQuery;
}

// The text of the stage under way.
std::string RunningText(const SessionStatus& status) {
  switch (status.stage) {
    case SessionStage::kNone:
      return std::string();
    case SessionStage::kOpen:
      return text::kOpeningPort;
    case SessionStage::kIdentify:
      return IdentifyText(status.kind);
    case SessionStage::kConnect:
      return text::kConnecting;
    case SessionStage::kWrite:
      return RegionTexts(status).transferring;
    case SessionStage::kVerify:
      return RegionTexts(status).verifying;
    case SessionStage::kDisconnect:
      return text::kDisconnecting;
    case SessionStage::kClose:
      return text::kClosingPort;
    case SessionStage::kFlashStart:
    case SessionStage::kFlashWait:
      return text::kFlashing;
  }
  // Reached only for a stage value outside the enumerators, since every case above returns.
  return std::string();
}

// The code goes through kFlashErrorFormat into a 16-byte buffer. snprintf cuts any longer result
// there, so the text is always terminated.
std::string FlashErrorText(uint8_t code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, text::kFlashErrorFormat, static_cast<unsigned>(code));
  return buf;
}

}  // namespace

std::string FailedStepText(const SessionStatus& status) {
  switch (status.stage) {
    case SessionStage::kOpen:
      // Only kNotPresent has its own text. Any other open fault, such as kPortNotOpened, shows the
      // open-port text.
      return status.fault == StageFault::kNotPresent ? text::kConnectNotPresent
                                                     : text::kConnectOpenPort;
    case SessionStage::kIdentify:
      switch (status.fault) {
        case StageFault::kMapVersion:
          return text::kConnectMapVersion;
        case StageFault::kModuleId:
          return text::kConnectModuleId;
        case StageFault::kFirmwareVersion:
          return text::kConnectFirmware;
        default:  // no usable reply: the status names the request under way
          return IdentifyText(status.kind);
      }
    case SessionStage::kConnect:
      return text::kConnectSession;
    case SessionStage::kWrite:
      return RegionTexts(status).transferFailed;
    case SessionStage::kVerify:
      return RegionTexts(status).verifyFailed;
    case SessionStage::kFlashStart:
      return text::kFlashStartFailed;
    case SessionStage::kFlashWait:
      // Any wait fault not listed here, such as kOtherReport, falls to the default text.
      switch (status.fault) {
        case StageFault::kFlashError:
          return FlashErrorText(status.flashErrorCode);
        case StageFault::kPortLost:
          return text::kConnectOpenPort;
        case StageFault::kWaitEnded:
          return text::kCancelled;
        default:
          return text::kFlashOtherReply;
      }
    // These stages have no failure text of their own. They repeat the running text, which for
    // kNone is empty.
    case SessionStage::kNone:
    case SessionStage::kDisconnect:
    case SessionStage::kClose:
      break;
  }
  return RunningText(status);
}

std::string StatusText(const SessionStatus& status) {
  switch (status.phase) {
    case SessionPhase::kIdle:
      return std::string();
    case SessionPhase::kNoImage:
      return text::kNoFile;
    case SessionPhase::kRunning:
      return RunningText(status);
    case SessionPhase::kSucceeded:
      switch (status.kind) {
        case SessionKind::kNone:
          return text::kModulePresent;
        case SessionKind::kTransfer:
          return text::kTransferDone;
        case SessionKind::kVerify:
          return text::kVerifyDone;
        case SessionKind::kFlash:
          return text::kDonePrefix + FormatImageChecksum(status.flashChecksum) + text::kDoneSuffix;
      }
      break;
    case SessionPhase::kFailed:
      // A failed probe (kind kNone) shows only the not-connected text, with no step named.
      if (status.kind == SessionKind::kNone) return text::kNotConnected;
      return text::kFailPrefix + FailedStepText(status);
  }
  return std::string();
}

}  // namespace kestro
