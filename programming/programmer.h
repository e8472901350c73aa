// The session object: owns the port, the packet areas, the loaded image, the
// module's identify values and the flags and states of the two sessions. Front
// ends forward their clicks to it and show what it reports through the host.
#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <cstdint>
#include <string>

#include "firmware/body_decryptor.h"
#include "firmware/firmware_image.h"
#include "link/comm_port.h"
#include "link/packet_link.h"
#include "programming/session_host.h"

namespace kestro {

class CProgrammer {
 public:
  // `decryptor` decrypts firmware files; nullptr: the decryption library.
  explicit CProgrammer(ISessionHost& host, BodyDecryptor* decryptor = nullptr);
  CProgrammer(const CProgrammer&) = delete;
  CProgrammer& operator=(const CProgrammer&) = delete;

  // --- Start-up ------------------------------------------------------------
  // Sets the line settings from the stored baud.
  void SetBaudRate(int baud) { m_port.SetBaudRate(baud); }
  // Finds the module's port: `explicitPort` when given, else the first serial
  // port with the module's USB ids. Sets m_modulePresent when one is found;
  // reports a missing module in the system's own box.
  bool FindModulePort(const QString& explicitPort, QString& portName);
  // Opens the port, identifies the module and closes the port again.
  void ProbeModule(const QString& portName);

  // --- Firmware file -------------------------------------------------------
  // Loads a .flx file in place of the current image and shows the outcome in
  // the File and Checksum texts. Refused while a session runs.
  void LoadFlxFile(const std::string& path);

  // A limit on the flash session's wait for the module's report, in ms; 0 (the
  // default) waits until the report comes or the user cancels. A wait that
  // reaches the limit ends as a cancel does, with a message saying so.
  void SetFlashTimeout(int ms) { flashTimeoutMs_ = ms > 0 ? ms : 0; }
  int FlashTimeout() const { return flashTimeoutMs_; }

  // --- Buttons -------------------------------------------------------------
  void OnTransferVerify();
  void OnFlash();
  // False (and nothing changes) while a session is being stepped.
  bool OnToggleMode();
  // True when the window may close now: no session is being stepped.
  bool CanClose() const { return !m_connected && !m_sessionBusy && !m_flashBusy; }
  bool SessionRunning() const { return m_sessionBusy || m_flashBusy; }

  // --- Module operations ---------------------------------------------------
  bool IdentifyModule();
  bool ConnectModule();
  bool DisconnectModule();

  bool WritePM();
  bool WriteID();
  bool WriteEE();
  bool WriteCL();
  bool VerifyPM();
  bool VerifyID();
  bool VerifyEE();
  bool VerifyCL();

  // --- Sessions: one state per call; false once the session has ended ------
  bool TransferVerifyStep();
  bool FlashStep();

  void Refresh();

  // --- State -----------------------------------------------------------------
  CCommPort m_port;
  CPacketLink m_link;
  FirmwareImage m_image;

  std::string m_progressText;
  std::string m_checksumText;
  std::string m_fileText;
  std::string m_messageText;

  int8_t m_mapVersion = 0;
  int32_t m_moduleId = 0;
  double m_firmwareVersion = 0;
  uint8_t m_readBlockSize = 0;
  uint8_t m_writeBlockSize = 0;

  bool m_transferMode = true;
  bool m_sessionBusy = false;
  bool m_flashBusy = false;  // the flash button's handler is stepping its session
  bool m_modulePresent = false;
  bool m_abortRequested = false;
  bool m_sessionOk = false;
  int m_portState = 0;
  bool m_connected = false;

  // Session state numbers; 0 when idle.
  int g_transferState = 0;
  int g_flashState = 0;

 private:
  struct Region;
  // One write or read-back request for `count` bytes at `offset` of a region.
  using BlockExchange = bool (CProgrammer::*)(const Region&, uint32_t offset, uint8_t count);
  bool ExchangeWrite(const Region& region, uint32_t offset, uint8_t count);
  bool ExchangeVerify(const Region& region, uint32_t offset, uint8_t count);
  // A region in blocks, with the progress bar set before each; a failed block
  // ends the region.
  bool ExchangeBlocks(const Region& region, uint8_t blockSize, BlockExchange exchange);
  // A region in one request.
  bool ExchangeWhole(const Region& region, BlockExchange exchange);
  bool Exchange(bool expectReply);
  // Opens the port and identifies the module: the first stage of both sessions.
  // False when the session is to fail; m_progressText then names the stage.
  bool OpenAndIdentify(const char* identifyText);
  void FinishPort();
  // A press of a session button while a session runs: asks it to stop.
  void RequestAbort();

  ISessionHost& host_;
  BodyDecryptor* decryptor_;
  int flashTimeoutMs_ = 0;
  QDeadlineTimer flashDeadline_;  // the end of the flash wait's limit
};

}  // namespace kestro
