// The flash session: identify, tell the module to program its product, and
// wait for its report.
#include <algorithm>
#include <cstdio>

#include "firmware/firmware_image.h"
#include "programming/module_programmer.h"
#include "programming/status_texts.h"
#include "protocol/reply_layout.h"

namespace kestro {

namespace {

enum FlashState : int {
  kStart = 0,
  kFinish = 1,
  kWaiting = 2,
  kDone = 4,
  kFailed = 5,
};

// The wait for the report runs the event loop, so the animation and a cancel
// click are handled meanwhile. It ends when a byte comes, the port is lost, the
// user cancels or the flash timeout is reached; this limit only bounds a wait
// whose end went unnoticed.
constexpr int kReportWaitLimitMs = 1000;

// Error codes that come with an explanation in the message area.
const char* FlashErrorMessage(uint8_t code) {
  if (IsProductFlashError(code)) return text::kTipWrongProduct;
  if (code == kFlashErrorTransferIncomplete) return text::kErrorTransferIncomplete;
  return nullptr;
}

std::string FormatText(const char* format, double value) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

}  // namespace

bool ModuleProgrammer::FlashStep() {
  switch (g_flashState) {
    case kStart:
      BeginStatus(SessionKind::kFlash);
      host_.EnableButton(kIdOpenFile, false);
      host_.EnableButton(kIdExit, false);
      host_.EnableButton(kIdTransferVerify, false);
      host_.SetButtonFace(kIdFlash, kFaceCancelUpgrade);
      Refresh();
      BeginStage(stage::kIdentify);
      if (!OpenAndIdentify()) {
        g_flashState = kFailed;
        return true;
      }
      SetStage(SessionStage::kFlashStart);
      Refresh();
      BeginStage(stage::kFlash);
      if (!Note(client_.StartFlash())) {
        g_flashState = kFailed;
        return true;
      }
      SetStage(SessionStage::kFlashWait);
      m_connected = true;
      host_.SetProgressRange(0, 100);
      host_.StartTimer(kProgressTimerId, kProgressTimerPeriodMs);
      client_.BeginReportWait();
      flashDeadline_ = flashTimeoutMs_ > 0 ? QDeadlineTimer(flashTimeoutMs_)
                                           : QDeadlineTimer(QDeadlineTimer::Forever);
      g_flashState = kWaiting;
      return true;

    case kWaiting: {
      // A wait that reached its limit ends as a cancel does.
      const bool aborted = client_.AbortRequested();
      const bool timedOut = !aborted && flashDeadline_.hasExpired();
      if (aborted || timedOut) {
        SetFault(StageFault::kWaitEnded);
        g_flashState = kFailed;
      }
      host_.PumpEvents();
      // A report whose bytes are still arriving is kept until it is whole.
      const ReportPoll poll = client_.PollReport();
      const bool report = poll.kind == ReportPoll::Kind::kReport;
      if (timedOut && !report) {
        m_messageText = FormatText(text::kErrorFlashReportTimeoutFormat, flashTimeoutMs_ / 1000.0);
        stepCause_ = "the flash report did not come in time";
      }
      if (report) {
        const FlashReport& flash = poll.report;
        if (flash.kind == FlashReport::Kind::kError) {
          if (const char* message = FlashErrorMessage(flash.errorCode)) m_messageText = message;
          flashErrorCode_ = flash.errorCode;
          stepCause_ = "the module reported a flash error";
          status_.flashErrorCode = flash.errorCode;
          SetFault(StageFault::kFlashError);
          g_flashState = kFailed;
        } else if (flash.kind == FlashReport::Kind::kChecksum) {
          status_.flashChecksum = flash.checksum;
          SetFault(StageFault::kNone);
          g_flashState = kDone;
        } else {
          SetFault(StageFault::kOtherReport);
          stepCause_ = "the module's report was not understood";
          g_flashState = kFailed;
        }
      } else if (g_flashState == kWaiting) {
        if (poll.kind == ReportPoll::Kind::kPortLost) {
          // The module was unplugged: no report can come any more.
          SetFault(StageFault::kPortLost);
          exchangeCause_ = ExchangeCause::kPortLost;
          systemText_ = poll.systemText;
          stepCause_ = ExchangeCauseText(ExchangeCause::kPortLost);
          if (!systemText_.empty()) stepCause_ += ": " + systemText_;
          g_flashState = kFailed;
        } else if (poll.kind == ReportPoll::Kind::kBabbling) {
          // Bytes keep coming that make no frame: whatever sends them, it is
          // not the module's report.
          SetFault(StageFault::kOtherReport);
          exchangeCause_ = ExchangeCause::kDamagedReply;
          stepCause_ = ExchangeCauseText(ExchangeCause::kDamagedReply);
          g_flashState = kFailed;
        } else if (!client_.AbortRequested()) {
          const qint64 left = flashDeadline_.remainingTime();  // -1: no limit
          client_.WaitForReport(left < 0
                                    ? kReportWaitLimitMs
                                    : static_cast<int>(std::min<qint64>(left, kReportWaitLimitMs)));
        }
      }
      return true;
    }

    case kDone:
      EndStage(true);
      EndStatus(SessionPhase::kSucceeded);
      g_flashState = kFinish;
      return true;

    case kFailed:
      EndStage(false);
      EndStatus(SessionPhase::kFailed);
      g_flashState = kFinish;
      return true;

    default:  // kFinish, 3, and any unknown state
      m_connected = false;
      host_.KillTimer(kProgressTimerId);
      host_.SetProgressPos(0);
      if (m_portState != 0) FinishPort();
      if (m_image.loaded) host_.EnableButton(kIdTransferVerify, true);
      host_.SetButtonFace(kIdFlash, kFaceUpgrade);
      host_.EnableButton(kIdOpenFile, true);
      host_.EnableButton(kIdExit, true);
      Refresh();
      g_flashState = kStart;
      return false;
  }
}

}  // namespace kestro
