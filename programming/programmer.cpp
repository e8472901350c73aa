#include "programming/programmer.h"

#include "firmware/decrypt_library.h"
#include "firmware/flx_loader.h"
#include "programming/status_texts.h"

namespace kestro {

namespace {

BodyDecryptor& LibraryDecryptor() {
  static DecryptLibrary library;
  return library;
}

}  // namespace

CProgrammer::CProgrammer(ISessionHost& host, BodyDecryptor* decryptor)
    : m_link(m_port), host_(host), decryptor_(decryptor ? decryptor : &LibraryDecryptor()) {}

void CProgrammer::LoadFlxFile(const std::string& path) {
  if (SessionRunning()) return;
  host_.EnableButton(kIdTransferVerify, false);
  host_.Repaint();
  const FlxLoadResult result = kestro::LoadFlxFile(path, m_image, *decryptor_);
  m_fileText = result.fileText;
  m_checksumText = result.checksumText;
  if (result.loaded) host_.EnableButton(kIdTransferVerify, true);
  Refresh();
}

void CProgrammer::Refresh() {
  host_.Refresh(DialogTexts{m_progressText, m_checksumText, m_fileText, m_messageText});
}

void CProgrammer::OnTransferVerify() {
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
  while (TransferVerifyStep()) {
  }
  m_sessionBusy = false;
}

void CProgrammer::OnFlash() {
  if (m_connected || SessionRunning()) {
    RequestAbort();
    return;
  }
  m_messageText.clear();
  Refresh();
  m_flashBusy = true;
  while (FlashStep()) {
  }
  m_flashBusy = false;
}

void CProgrammer::RequestAbort() {
  m_abortRequested = true;
  // Whatever the session waits for (a reply, the transmit queue, the flash
  // report), the wait ends now and the session fails at the step under way.
  m_port.EndWait();
}

bool CProgrammer::OnToggleMode() {
  if (m_sessionBusy) return false;
  m_transferMode = !m_transferMode;
  host_.SetButtonFace(kIdTransferVerify, m_transferMode ? kFaceTransfer : kFaceVerify);
  return true;
}

bool CProgrammer::OpenAndIdentify(const char* identifyText) {
  if (!m_modulePresent) {
    host_.ShowMessage(text::kBoxNotPluggedIn);
    m_progressText = text::kConnectNotPresent;
    return false;
  }
  m_portState = m_port.OpenPort();
  if (m_portState == 0 || m_portState == -1) {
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

void CProgrammer::FinishPort() {
  // A reply that a cancel left on its way must not reach the next session.
  m_link.SettleAbandonedReply();
  // A port that vanished has closed itself already; it counts as closed, not
  // as open, so that Exit does not ask about it for ever.
  const int result = m_port.ClosePort();
  m_portState = result < 0 ? 0 : result;
}

}  // namespace kestro
