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

ModuleProgrammer::ModuleProgrammer(ISessionHost& host, BodyDecryptor* decryptor)
    : m_link(m_port), host_(host), decryptor_(decryptor ? decryptor : &LibraryDecryptor()) {}

bool ModuleProgrammer::StartUp(const QString& explicitPort) {
  QString portName;
  FindModulePort(explicitPort, portName);
  m_abortRequested = false;
  m_portState = 0;
  if (m_modulePresent) ProbeModule(portName);
  return m_modulePresent;
}

void ModuleProgrammer::UseImage(FirmwareImage image) {
  if (SessionRunning()) return;
  m_image = std::move(image);
  m_checksumText = FormatImageChecksum(ComputeImageChecksum(m_image));
}

bool ModuleProgrammer::ReleaseImage() {
  if (SessionRunning() || m_connected) return false;
  kestro::ReleaseImage(m_image);
  m_image.loaded = false;
  return true;
}

bool ModuleProgrammer::ClosePort() {
  if (m_portState != 0) {
    const int result = m_port.ClosePort();
    m_portState = result < 0 ? 0 : result;  // a port already gone counts as closed
  }
  return m_portState == 0;
}

int ModuleProgrammer::OpenPortForTest(const QString& portName) {
  m_port.InitPort(portName);
  m_portState = m_port.OpenPort();
  return m_portState;
}

void ModuleProgrammer::NoteOutcome(SessionOutcome::Kind kind, bool succeeded) {
  outcome_ = SessionOutcome{};
  outcome_.kind = kind;
  const std::string& status = m_progressText;
  if (succeeded) {
    outcome_.result = SessionOutcome::Result::kSucceeded;
    const size_t prefix = sizeof text::kDonePrefix - 1;
    const size_t suffix = sizeof text::kDoneSuffix - 1;
    if (kind == SessionOutcome::Kind::kFlash && status.size() >= prefix + suffix) {
      outcome_.flashChecksum = status.substr(prefix, status.size() - prefix - suffix);
    }
    return;
  }
  outcome_.result =
      cancelRequested_ ? SessionOutcome::Result::kCancelled : SessionOutcome::Result::kFailed;
  const size_t prefix = sizeof text::kFailPrefix - 1;
  outcome_.failedStep = status.rfind(text::kFailPrefix, 0) == 0 ? status.substr(prefix) : status;
  if (cancelRequested_) {
    outcome_.cause = ExchangeCauseText(ExchangeCause::kAborted);
  } else if (!stepCause_.empty()) {
    outcome_.cause = stepCause_;
  } else {
    outcome_.cause = "the module's answer was refused";
  }
  if (kind == SessionOutcome::Kind::kFlash) outcome_.flashErrorCode = flashErrorCode_;
}

void ModuleProgrammer::StartRecord() {
  record_ = SessionRecord{};
  record_.startedAtMs = QDateTime::currentMSecsSinceEpoch();
  record_.baud = m_port.GetBaudRate();
  record_.lineBytesSent = m_port.BytesSent();
  record_.lineBytesReceived = m_port.BytesReceived();
  recordClock_.start();
  stageOpen_ = false;
}

void ModuleProgrammer::BeginStage(const char* name) {
  EndStage(true);
  StageRecord stage;
  stage.name = name;
  stage.startMs = recordClock_.elapsed();
  stage.lineBytesSent = m_port.BytesSent();
  stage.lineBytesReceived = m_port.BytesReceived();
  record_.stages.push_back(stage);
  stageOpen_ = true;
}

void ModuleProgrammer::EndStage(bool completed) {
  if (!stageOpen_) return;
  stageOpen_ = false;
  StageRecord& stage = record_.stages.back();
  stage.durationMs = recordClock_.elapsed() - stage.startMs;
  stage.lineBytesSent = m_port.BytesSent() - stage.lineBytesSent;
  stage.lineBytesReceived = m_port.BytesReceived() - stage.lineBytesReceived;
  stage.completed = completed;
}

void ModuleProgrammer::FinishRecord() {
  EndStage(outcome_.Succeeded());
  record_.durationMs = recordClock_.elapsed();
  record_.lineBytesSent = m_port.BytesSent() - record_.lineBytesSent;
  record_.lineBytesReceived = m_port.BytesReceived() - record_.lineBytesReceived;
}

void ModuleProgrammer::LoadFlxFile(const std::string& path) {
  if (SessionRunning()) return;
  host_.EnableButton(kIdTransferVerify, false);
  host_.Repaint();
  const FlxLoadResult result = kestro::LoadFlxFile(path, m_image, *decryptor_);
  m_fileText = result.fileText;
  m_checksumText = result.checksumText;
  if (result.loaded) host_.EnableButton(kIdTransferVerify, true);
  Refresh();
}

void ModuleProgrammer::Refresh() {
  host_.Refresh(DialogTexts{m_progressText, m_checksumText, m_fileText, m_messageText});
}

void ModuleProgrammer::OnTransferVerify() {
  if (!m_image.loaded) {
    m_progressText = text::kNoFile;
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
  while (TransferVerifyStep()) {
  }
  m_sessionBusy = false;
  NoteOutcome(m_transferMode ? SessionOutcome::Kind::kTransfer : SessionOutcome::Kind::kVerify,
              m_sessionOk);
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
  flashErrorCode_ = -1;
  StartRecord();
  while (FlashStep()) {
  }
  m_flashBusy = false;
  NoteOutcome(SessionOutcome::Kind::kFlash, m_progressText.rfind(text::kDonePrefix, 0) == 0);
  FinishRecord();
}

void ModuleProgrammer::RequestAbort() {
  m_abortRequested = true;
  cancelRequested_ = true;
  // Whatever the session waits for (a reply, the transmit queue, the flash
  // report), the wait ends now and the session fails at the step under way.
  m_port.EndWait();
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

bool ModuleProgrammer::OpenAndIdentify(const char* identifyText) {
  stepCause_.clear();
  if (!m_modulePresent) {
    stepCause_ = "no module found at start-up";
    if (!startUpCause_.empty()) stepCause_ += ": " + startUpCause_;
    host_.ShowMessage(text::kBoxNotPluggedIn);
    m_progressText = text::kConnectNotPresent;
    return false;
  }
  m_portState = m_port.OpenPort();
  if (m_portState == 0 || m_portState == -1) {
    stepCause_ = OpenFailureCause();
    host_.ShowMessage(text::kBoxNotDetected);
    m_portState = 0;
    m_progressText = text::kConnectOpenPort;
    return false;
  }
  if (m_port.GetInCount() != 0) m_port.FlushInput();
  m_progressText = identifyText;
  Refresh();
  m_abortRequested = false;
  return IdentifyModule();
}

std::string ModuleProgrammer::OpenFailureCause() const {
  // A port in use says so and names its holder in a sentence of its own.
  const std::string text = m_port.OpenErrorText().toStdString();
  return m_port.OpenFailure() == PortOpenFailure::kInUse ? text
                                                         : "the port could not be opened: " + text;
}

void ModuleProgrammer::FinishPort() {
  // A reply that a cancel left on its way must not reach the next session.
  m_link.SettleAbandonedReply();
  // A port that vanished has closed itself already; it counts as closed, not
  // as open, so that Exit does not ask about it for ever.
  const int result = m_port.ClosePort();
  m_portState = result < 0 ? 0 : result;
}

}  // namespace kestro
