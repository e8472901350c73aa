/*
 * Runs the sessions of one module around its client: each button handler opens a session record,
 * runs the session, then turns the final status into an outcome and closes the record. Status
 * changes go through BeginStatus, SetStage, SetFault and EndStatus, and Note copies a client
 * result's fault and cause into that status. The record's stage times come from recordClock_, and
 * its byte counts are differences of the port's running counters, taken at the start and end of
 * each stage and of the whole session.
 */
#include "programming/module_programmer.h"

#include <QDateTime>

#include "firmware/decrypt_library.h"
#include "firmware/firmware_image.h"
#include "firmware/flx_loader.h"
#include "programming/status_texts.h"

namespace kestro {

namespace {

// Built on first use and shared by every programmer constructed without its own decryptor.
BodyDecryptor& LibraryDecryptor() {
  static DecryptLibrary library;
  return library;
}

}  // namespace

ModuleProgrammer::ModuleProgrammer(SessionHost& host, BodyDecryptor* decryptor)
    : host_(host), decryptor_(decryptor ? decryptor : &LibraryDecryptor()) {}

// Whether the probe runs is decided by modulePresent_, which FindModulePort sets; portState_ is
// reset to closed without closing anything.
bool ModuleProgrammer::StartUp(const QString& explicitPort) {
  QString portName;
  FindModulePort(explicitPort, portName);
  client_.ClearAbort();
  portState_ = 0;
  if (modulePresent_) ProbeModule(portName);
  return modulePresent_;
}

void ModuleProgrammer::UseImage(FirmwareImage image) {
  if (SessionRunning()) return;
  image_ = std::move(image);
  imageChecksum_ = ComputeImageChecksum(image_);
  checksumText_ = FormatImageChecksum(imageChecksum_);
}

bool ModuleProgrammer::ReleaseImage() {
  if (SessionRunning() || connected_) return false;
  kestro::ReleaseImage(image_);
  image_.loaded = false;
  return true;
}

bool ModuleProgrammer::ClosePort() {
  if (portState_ != 0) {
    const int result = client_.Port().ClosePort();
    portState_ = result < 0 ? 0 : result;  // a port already gone counts as closed
  }
  return portState_ == 0;
}

void ModuleProgrammer::BeginStatus(SessionKind kind) {
  status_ = SessionStatus{};
  status_.kind = kind;
  status_.phase = SessionPhase::kRunning;
  SetStage(SessionStage::kOpen);
  stepCause_.clear();
  exchangeCause_ = ExchangeCause::kNone;
  systemText_.clear();
}

// Each new stage clears the fault and the progress, so a fault belongs to the stage set last;
// SetFault alone leaves progressText_ as it was until the next SetStage or EndStatus.
void ModuleProgrammer::SetStage(SessionStage stage, std::optional<MemoryRegion> region) {
  status_.stage = stage;
  status_.region = region;
  status_.progress = 0;
  status_.fault = StageFault::kNone;
  progressText_ = StatusText(status_);
}

void ModuleProgrammer::SetFault(StageFault fault) {
  status_.fault = fault;
}

// The cause text comes from the result's exchange cause plus any system words. Differing bytes
// come from an exchange that worked, so a fixed sentence replaces that cause text.
bool ModuleProgrammer::Note(const StepResult& result) {
  exchangeCause_ = result.cause;
  systemText_ = result.systemText;
  stepCause_ = ExchangeCauseText(result.cause);
  if (!systemText_.empty()) stepCause_ += ": " + systemText_;
  if (result.fault == StageFault::kDifferentBytes) {
    stepCause_ = "the module holds other bytes than the file";
  }
  SetFault(result.fault);
  return result.Ok();
}

void ModuleProgrammer::EndStatus(SessionPhase phase) {
  status_.phase = phase;
  progressText_ = StatusText(status_);
}

// A succeeded session keeps only its kind and, for a flash, the reported checksum. A failed one
// keeps the stage, region and fault where it stopped. A cancel overrides the kept cause, and when
// no cause text was kept, the reply is taken as refused.
void ModuleProgrammer::NoteOutcome() {
  outcome_ = SessionOutcome{};
  outcome_.kind = status_.kind;
  const bool flash = status_.kind == SessionKind::kFlash;
  if (status_.phase == SessionPhase::kSucceeded) {
    outcome_.result = SessionOutcome::Result::kSucceeded;
    if (flash) {
      outcome_.flashChecksumValue = status_.flashChecksum;
      outcome_.flashChecksum = FormatImageChecksum(status_.flashChecksum);
    }
    return;
  }
  outcome_.result =
      cancelRequested_ ? SessionOutcome::Result::kCancelled : SessionOutcome::Result::kFailed;
  outcome_.failedStage = status_.stage;
  outcome_.failedRegion = status_.region;
  outcome_.fault = status_.fault;
  outcome_.failedStep = FailedStepText(status_);
  outcome_.exchangeCause = cancelRequested_ ? ExchangeCause::kAborted : exchangeCause_;
  outcome_.systemText = systemText_;
  if (cancelRequested_) {
    outcome_.cause = ExchangeCauseText(ExchangeCause::kAborted);
  } else if (!stepCause_.empty()) {
    outcome_.cause = stepCause_;
  } else {
    outcome_.cause = "the module's answer was refused";
  }
  if (flash && status_.fault == StageFault::kFlashError) {
    outcome_.flashErrorCode = status_.flashErrorCode;
  }
}

void ModuleProgrammer::StartRecord() {
  record_ = SessionRecord{};
  record_.startedAtMs = QDateTime::currentMSecsSinceEpoch();
  record_.baud = client_.Port().GetBaudRate();
  record_.lineBytesSent = client_.Port().BytesSent();
  record_.lineBytesReceived = client_.Port().BytesReceived();
  recordClock_.start();
  stageOpen_ = false;
}

// The new stage first stores the counters as they stand; EndStage turns them into the bytes sent
// and received during the stage.
void ModuleProgrammer::BeginStage(const char* name) {
  EndStage(true);
  StageRecord stage;
  stage.name = name;
  stage.startMs = recordClock_.elapsed();
  stage.lineBytesSent = client_.Port().BytesSent();
  stage.lineBytesReceived = client_.Port().BytesReceived();
  record_.stages.push_back(stage);
  stageOpen_ = true;
}

void ModuleProgrammer::EndStage(bool completed) {
  // The guard keeps a second end from running on the same stage, which would subtract the counters
  // from a difference already taken.
  if (!stageOpen_) return;
  stageOpen_ = false;
  StageRecord& stage = record_.stages.back();
  stage.durationMs = recordClock_.elapsed() - stage.startMs;
  stage.lineBytesSent = client_.Port().BytesSent() - stage.lineBytesSent;
  stage.lineBytesReceived = client_.Port().BytesReceived() - stage.lineBytesReceived;
  stage.completed = completed;
}

void ModuleProgrammer::FinishRecord() {
  // The last stage counts as completed only when the session succeeded.
  EndStage(outcome_.Succeeded());
  record_.durationMs = recordClock_.elapsed();
  record_.lineBytesSent = client_.Port().BytesSent() - record_.lineBytesSent;
  record_.lineBytesReceived = client_.Port().BytesReceived() - record_.lineBytesReceived;
}

void ModuleProgrammer::LoadFlxFile(const std::string& path) {
  if (SessionRunning()) return;
  // The button stays disabled during the load and is enabled again only when the file loaded; the
  // texts show the outcome either way.
  host_.EnableButton(kIdTransferVerify, false);
  host_.Repaint();
  const FlxLoadResult result = kestro::LoadFlxFile(path, image_, *decryptor_);
  fileText_ = result.fileText;
  checksumText_ = result.checksumText;
  if (result.loaded) {
    imageChecksum_ = ComputeImageChecksum(image_);
    host_.EnableButton(kIdTransferVerify, true);
  }
  Refresh();
}

void ModuleProgrammer::Refresh() {
  host_.Refresh(DialogTexts{progressText_, checksumText_, fileText_, messageText_});
}

void ModuleProgrammer::OnTransferVerify() {
  // With no image, the status shows kNoImage and the handler returns before StartRecord, so the
  // last outcome and record stay as they were.
  if (!image_.loaded) {
    status_ = SessionStatus{};
    status_.kind = transferMode_ ? SessionKind::kTransfer : SessionKind::kVerify;
    EndStatus(SessionPhase::kNoImage);
    Refresh();
    return;
  }
  messageText_.clear();
  Refresh();
  // A press while a session is under way, connected or still starting, only
  // asks that session to stop: sessions never nest.
  if (connected_ || SessionRunning()) {
    RequestAbort();
    return;
  }
  // sessionBusy_ stays set while RunTransferVerify steps, so a press that arrives meanwhile only
  // aborts and the mode cannot toggle. It is cleared before NoteOutcome, which reads status_ and
  // cancelRequested_.
  sessionBusy_ = true;
  cancelRequested_ = false;
  StartRecord();
  RunTransferVerify();
  sessionBusy_ = false;
  NoteOutcome();
  FinishRecord();
}

void ModuleProgrammer::OnFlash() {
  if (connected_ || SessionRunning()) {
    RequestAbort();
    return;
  }
  messageText_.clear();
  Refresh();
  flashBusy_ = true;
  cancelRequested_ = false;
  StartRecord();
  RunFlash();
  flashBusy_ = false;
  NoteOutcome();
  FinishRecord();
}

void ModuleProgrammer::RequestAbort() {
  cancelRequested_ = true;
  // Whatever the session waits for (a reply, the transmit queue, the flash
  // report), the wait ends now and the session fails at the step under way.
  client_.RequestAbort();
}

bool ModuleProgrammer::SetTransferMode(bool transfer) {
  // Asking for the mode already set changes nothing and reports whether the toggle would be
  // allowed.
  if (transferMode_ == transfer) return !sessionBusy_;
  return OnToggleMode();
}

bool ModuleProgrammer::OnToggleMode() {
  if (sessionBusy_) return false;
  transferMode_ = !transferMode_;
  host_.SetButtonFace(kIdTransferVerify, transferMode_ ? kFaceTransfer : kFaceVerify);
  return true;
}

bool ModuleProgrammer::OpenAndIdentify() {
  if (!modulePresent_) {
    stepCause_ = "no module found at start-up";
    // When a start-up reason was kept, the cause names it too.
    if (!startUpCause_.empty()) stepCause_ += ": " + startUpCause_;
    host_.ShowMessage(text::kBoxNotPluggedIn);
    SetFault(StageFault::kNotPresent);
    return false;
  }
  portState_ = client_.Open();
  // 0 and -1 both mean not open; portState_ is forced to 0 because any nonzero value counts as an
  // open port.
  if (portState_ == 0 || portState_ == -1) {
    stepCause_ = OpenFailureCause();
    systemText_ = client_.Port().OpenErrorText().toStdString();
    host_.ShowMessage(text::kBoxNotDetected);
    portState_ = 0;
    SetFault(StageFault::kPortNotOpened);
    return false;
  }
  SetStage(SessionStage::kIdentify);
  Refresh();
  // A cancel left set in the client from before would otherwise fail the identify exchange at
  // once.
  client_.ClearAbort();
  return Note(client_.Identify());
}

std::string ModuleProgrammer::OpenFailureCause() const {
  // A port in use says so and names its holder in a sentence of its own.
  const std::string text = client_.Port().OpenErrorText().toStdString();
  return client_.Port().OpenFailure() == PortOpenFailure::kInUse
             ? text
             : "the port could not be opened: " + text;
}

void ModuleProgrammer::FinishPort() {
  // A port that vanished has closed itself already; it counts as closed, not
  // as open, so that Exit does not ask about it for ever.
  const int result = client_.Close();
  portState_ = result < 0 ? 0 : result;
}

}  // namespace kestro
