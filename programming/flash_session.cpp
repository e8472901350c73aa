// The flash session: identify, tell the module to program its product, and
// wait for its report.
#include <QDeadlineTimer>
#include <algorithm>
#include <cstdio>

#include "base/scope_guard.h"
#include "firmware/firmware_image.h"
#include "programming/module_programmer.h"
#include "programming/status_texts.h"
#include "protocol/reply_layout.h"

namespace kestro {

namespace {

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

void ModuleProgrammer::RunFlash() {
  BeginStatus(SessionKind::kFlash);
  host_.EnableButton(kIdOpenFile, false);
  host_.EnableButton(kIdExit, false);
  host_.EnableButton(kIdTransferVerify, false);
  host_.SetButtonFace(kIdFlash, kFaceCancelUpgrade);
  Refresh();
  // However the session ends: the animation stopped, the port closed, then
  // the buttons back as they were.
  const ScopeGuard cleanUp([this] {
    connected_ = false;
    host_.KillTimer(kProgressTimerId);
    host_.SetProgressPos(0);
    if (portState_ != 0) FinishPort();
    if (image_.loaded) host_.EnableButton(kIdTransferVerify, true);
    host_.SetButtonFace(kIdFlash, kFaceUpgrade);
    host_.EnableButton(kIdOpenFile, true);
    host_.EnableButton(kIdExit, true);
    Refresh();
  });

  BeginStage(stage::kIdentify);
  if (!OpenAndIdentify()) return FailStage();
  SetStage(SessionStage::kFlashStart);
  Refresh();
  BeginStage(stage::kFlash);
  if (!Note(client_.StartFlash())) return FailStage();
  SetStage(SessionStage::kFlashWait);
  connected_ = true;
  host_.SetProgressRange(0, 100);
  host_.StartTimer(kProgressTimerId, kProgressTimerPeriodMs);
  if (!AwaitFlashReport()) return FailStage();
  EndStage(true);
  EndStatus(SessionPhase::kSucceeded);
}

bool ModuleProgrammer::AwaitFlashReport() {
  client_.BeginReportWait();
  const QDeadlineTimer deadline = flashTimeoutMs_ > 0 ? QDeadlineTimer(flashTimeoutMs_)
                                                      : QDeadlineTimer(QDeadlineTimer::Forever);
  for (;;) {
    // A wait that reached its limit ends as a cancel does; a report that came
    // meanwhile is still taken.
    const bool aborted = client_.AbortRequested();
    const bool timedOut = !aborted && deadline.hasExpired();
    if (aborted || timedOut) SetFault(StageFault::kWaitEnded);
    host_.PumpEvents();
    // A report whose bytes are still arriving is kept until it is whole.
    const ReportPoll poll = client_.PollReport();
    if (poll.kind == ReportPoll::Kind::kReport) return TakeFlashReport(poll.report);
    if (timedOut) {
      messageText_ = FormatText(text::kErrorFlashReportTimeoutFormat, flashTimeoutMs_ / 1000.0);
      stepCause_ = "the flash report did not come in time";
      return false;
    }
    if (aborted) return false;
    if (poll.kind == ReportPoll::Kind::kPortLost) {
      // The module was unplugged: no report can come any more.
      SetFault(StageFault::kPortLost);
      exchangeCause_ = ExchangeCause::kPortLost;
      systemText_ = poll.systemText;
      stepCause_ = ExchangeCauseText(ExchangeCause::kPortLost);
      if (!systemText_.empty()) stepCause_ += ": " + systemText_;
      return false;
    }
    if (poll.kind == ReportPoll::Kind::kBabbling) {
      // Bytes keep coming that make no frame: whatever sends them, it is not
      // the module's report.
      SetFault(StageFault::kOtherReport);
      exchangeCause_ = ExchangeCause::kDamagedReply;
      stepCause_ = ExchangeCauseText(ExchangeCause::kDamagedReply);
      return false;
    }
    if (!client_.AbortRequested()) {
      const qint64 left = deadline.remainingTime();  // -1: no limit
      client_.WaitForReport(left < 0
                                ? kReportWaitLimitMs
                                : static_cast<int>(std::min<qint64>(left, kReportWaitLimitMs)));
    }
  }
}

bool ModuleProgrammer::TakeFlashReport(const FlashReport& report) {
  switch (report.kind) {
    case FlashReport::Kind::kChecksum:
      status_.flashChecksum = report.checksum;
      SetFault(StageFault::kNone);
      return true;
    case FlashReport::Kind::kError:
      if (const char* message = FlashErrorMessage(report.errorCode)) messageText_ = message;
      stepCause_ = "the module reported a flash error";
      status_.flashErrorCode = report.errorCode;
      SetFault(StageFault::kFlashError);
      return false;
    case FlashReport::Kind::kOther:
      break;
  }
  SetFault(StageFault::kOtherReport);
  stepCause_ = "the module's report was not understood";
  return false;
}

}  // namespace kestro
