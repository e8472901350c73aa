#include "programming/module_programmer.h"

#include <QDateTime>

#include "firmware/decrypt_library.h"
#include "firmware/firmware_image.h"
#include "firmware/flx_loader.h"
#include "programming/status_texts.h"

namespace kestro {

namespace {

BodyDecryptor& LibraryDecryptor() {
  static DecryptLibrary library;
  return library;
}

}  // namespace

ModuleProgrammer::ModuleProgrammer(SessionHost& host, BodyDecryptor* decryptor)
    : host_(host), decryptor_(decryptor ? decryptor : &LibraryDecryptor()) {}

bool ModuleProgrammer::StartUp(const QString& explicitPort) {
  QString portName;
  FindModulePort(explicitPort, portName);
  client_.ClearAbort();
  m_portState = 0;
  if (m_modulePresent) ProbeModule(portName);
  return m_modulePresent;
}

void ModuleProgrammer::UseImage(FirmwareImage image) {
  if (SessionRunning()) return;
  m_image = std::move(image);
  imageChecksum_ = ComputeImageChecksum(m_image);
  m_checksumText = FormatImageChecksum(imageChecksum_);
}

bool ModuleProgrammer::ReleaseImage() {
  if (SessionRunning() || m_connected) return false;
  kestro::ReleaseImage(m_image);
  m_image.loaded = false;
  return true;
}

bool ModuleProgrammer::ClosePort() {
  if (m_portState != 0) {
    const int result = client_.Port().ClosePort();
    m_portState = result < 0 ? 0 : result;  // a port already gone counts as closed
  }
  return m_portState == 0;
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

void ModuleProgrammer::SetStage(SessionStage stage, std::optional<MemoryRegion> region) {
  status_.stage = stage;
  status_.region = region;
  status_.progress = 0;
  status_.fault = StageFault::kNone;
  m_progressText = StatusText(status_);
}

void ModuleProgrammer::SetFault(StageFault fault) {
  status_.fault = fault;
}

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
  m_progressText = StatusText(status_);
}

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
  if (!stageOpen_) return;
  stageOpen_ = false;
  StageRecord& stage = record_.stages.back();
  stage.durationMs = recordClock_.elapsed() - stage.startMs;
  stage.lineBytesSent = client_.Port().BytesSent() - stage.lineBytesSent;
  stage.lineBytesReceived = client_.Port().BytesReceived() - stage.lineBytesReceived;
  stage.completed = completed;
}

void ModuleProgrammer::FinishRecord() {
  EndStage(outcome_.Succeeded());
  record_.durationMs = recordClock_.elapsed();
  record_.lineBytesSent = client_.Port().BytesSent() - record_.lineBytesSent;
  record_.lineBytesReceived = client_.Port().BytesReceived() - record_.lineBytesReceived;
}

void ModuleProgrammer::LoadFlxFile(const std::string& path) {
  if (SessionRunning()) return;
  host_.EnableButton(kIdTransferVerify, false);
  host_.Repaint();
  const FlxLoadResult result = kestro::LoadFlxFile(path, m_image, *decryptor_);
  m_fileText = result.fileText;
  m_checksumText = result.checksumText;
  if (result.loaded) {
    imageChecksum_ = ComputeImageChecksum(m_image);
    host_.EnableButton(kIdTransferVerify, true);
  }
  Refresh();
}

void ModuleProgrammer::Refresh() {
  host_.Refresh(DialogTexts{m_progressText, m_checksumText, m_fileText, m_messageText});
}

void ModuleProgrammer::OnTransferVerify() {
  if (!m_image.loaded) {
    status_ = SessionStatus{};
    status_.kind = m_transferMode ? SessionKind::kTransfer : SessionKind::kVerify;
    EndStatus(SessionPhase::kNoImage);
    Refresh();
    return;
  }
  m_messageText.clear();
  Refresh();
  // A press while a session is under way, connected or still starting, only
  // asks that session to stop: sessions never nest.
  if (m_connected || SessionRunning()) {
    RequestAbort();
    return;
  }
  m_sessionBusy = true;
  cancelRequested_ = false;
  StartRecord();
  RunTransferVerify();
  m_sessionBusy = false;
  NoteOutcome();
  FinishRecord();
}

void ModuleProgrammer::OnFlash() {
  if (m_connected || SessionRunning()) {
    RequestAbort();
    return;
  }
  m_messageText.clear();
  Refresh();
  m_flashBusy = true;
  cancelRequested_ = false;
  StartRecord();
  RunFlash();
  m_flashBusy = false;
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
  if (m_transferMode == transfer) return !m_sessionBusy;
  return OnToggleMode();
}

bool ModuleProgrammer::OnToggleMode() {
  if (m_sessionBusy) return false;
  m_transferMode = !m_transferMode;
  host_.SetButtonFace(kIdTransferVerify, m_transferMode ? kFaceTransfer : kFaceVerify);
  return true;
}

bool ModuleProgrammer::OpenAndIdentify() {
  if (!m_modulePresent) {
    stepCause_ = "no module found at start-up";
    if (!startUpCause_.empty()) stepCause_ += ": " + startUpCause_;
    host_.ShowMessage(text::kBoxNotPluggedIn);
    SetFault(StageFault::kNotPresent);
    return false;
  }
  m_portState = client_.Open();
  if (m_portState == 0 || m_portState == -1) {
    stepCause_ = OpenFailureCause();
    systemText_ = client_.Port().OpenErrorText().toStdString();
    host_.ShowMessage(text::kBoxNotDetected);
    m_portState = 0;
    SetFault(StageFault::kPortNotOpened);
    return false;
  }
  SetStage(SessionStage::kIdentify);
  Refresh();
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
  m_portState = result < 0 ? 0 : result;
}

}  // namespace kestro
