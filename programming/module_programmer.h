// The session object of one module: owns its module client (the port and the
// packet link), the loaded image, the status and the flags of the two
// sessions. Front ends forward their clicks to it, read what it reports
// through its accessors and show it through the host; none of them touches
// its state.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "firmware/body_decryptor.h"
#include "firmware/firmware_image.h"
#include "programming/module_client.h"
#include "programming/session_host.h"
#include "programming/session_record.h"
#include "programming/session_status.h"

namespace kestro {

class ModuleProgrammer {
 public:
  // `decryptor` decrypts firmware files; nullptr: the decryption library.
  explicit ModuleProgrammer(SessionHost& host, BodyDecryptor* decryptor = nullptr);
  ModuleProgrammer(const ModuleProgrammer&) = delete;
  ModuleProgrammer& operator=(const ModuleProgrammer&) = delete;

  // --- Start-up ------------------------------------------------------------
  // Sets the line settings from the stored baud.
  void SetBaudRate(int baud) { client_.Port().SetBaudRate(baud); }
  // The baud of the line settings.
  int BaudRate() { return client_.Port().GetBaudRate(); }
  // Finds the module's port: `explicitPort` when given, else the first serial
  // port with the module's USB ids. Sets modulePresent_ when one is found;
  // reports a missing module in the system's own box.
  bool FindModulePort(const QString& explicitPort, QString& portName);
  // Opens the port, identifies the module and closes the port again.
  void ProbeModule(const QString& portName);
  // The start-up probe: finds the port, clears the session flags and probes
  // the module. True when the module is present.
  bool StartUp(const QString& explicitPort);

  // --- Firmware file -------------------------------------------------------
  // Loads a .flx file in place of the current image and shows the outcome in
  // the File and Checksum texts. Refused while a session runs.
  void LoadFlxFile(const std::string& path);
  // Takes an image made in memory (loaded, with its memory map) in place of the
  // current one and sets the Checksum text to its checksum, without telling the
  // front end: for tests and benchmarks. Refused while a session runs.
  void UseImage(FirmwareImage image);
  // Releases the image; refused (false) while a session runs.
  bool ReleaseImage();
  const FirmwareImage& Image() const { return image_; }

  // A limit on the flash session's wait for the module's report, in ms; 0 (the
  // default) waits until the report comes or the user cancels. A wait that
  // reaches the limit ends as a cancel does, with a message saying so.
  void SetFlashTimeout(int ms) { flashTimeoutMs_ = ms > 0 ? ms : 0; }
  int FlashTimeout() const { return flashTimeoutMs_; }
  // The waits and attempts of every exchange (the module's own by default).
  void SetExchangeTimings(const ExchangeTimings& timings) { client_.SetTimings(timings); }

  // --- Buttons -------------------------------------------------------------
  void OnTransferVerify();
  void OnFlash();
  // False (and nothing changes) while a session is being stepped.
  bool OnToggleMode();
  // Sets the mode as the toggle does; false while a session is being stepped.
  bool SetTransferMode(bool transfer);
  // Asks the session under way (or the probe) to stop: the wait under way ends
  // at once and the step fails.
  void RequestAbort();
  // True when the window may close now: no session is being stepped.
  bool CanClose() const { return !connected_ && !sessionBusy_ && !flashBusy_; }
  bool SessionRunning() const { return sessionBusy_ || flashBusy_; }
  // A transfer/verify session is being stepped: the mode cannot change.
  bool SessionBusy() const { return sessionBusy_; }
  // Closes a port that a session left open; true when it is closed afterwards.
  // A port that vanished counts as closed.
  bool ClosePort();

  // --- What the front ends show ------------------------------------------
  const std::string& ProgressText() const { return progressText_; }
  const std::string& ChecksumText() const { return checksumText_; }
  const std::string& FileText() const { return fileText_; }
  const std::string& MessageText() const { return messageText_; }
  void ClearMessage() { messageText_.clear(); }
  void Refresh();

  const ModuleIdentity& Identity() const { return client_.Identity(); }
  // Where the session under way (or the last one, or the probe) stands; the
  // status line shows StatusText(Status()).
  const SessionStatus& Status() const { return status_; }
  const SessionOutcome& LastOutcome() const { return outcome_; }
  // The stages of the last session, with their times and byte counts.
  const SessionRecord& LastRecord() const { return record_; }
  bool ModulePresent() const { return modulePresent_; }
  // Why the start-up probe found no usable module, in words a person can act
  // on (the system's reason for a port that would not open, the exchange's
  // cause for a module that did not answer); empty when it found one.
  const std::string& StartUpCause() const { return startUpCause_; }
  bool Connected() const { return connected_; }
  bool TransferMode() const { return transferMode_; }
  bool SessionOk() const { return sessionOk_; }
  // Nonzero while the port counts as open.
  int PortState() const { return portState_; }
  bool PortOpen() { return client_.Port().PortOpen(); }
  QString PortName() const { return client_.Port().PortName(); }
  // Why the last open of the port failed, in the system's words; empty when it
  // did not fail.
  QString PortOpenError() const { return client_.Port().OpenErrorText(); }
  bool PortLockedByOther() const { return client_.Port().OpenFailedOnLock(); }
  PortOpenFailure PortOpenFailureKind() const { return client_.Port().OpenFailure(); }

 private:
  // A port whose close did not report it closed cannot be brought about
  // through a session; the window's tests set it (tests/support).
  friend struct ModuleProgrammerTestAccess;

  // Takes the result of one client operation into the status and the cause
  // of the step under way; true when it worked.
  bool Note(const StepResult& result);
  // The two sessions, each from its first stage to its clean-up.
  void RunTransferVerify();
  void RunFlash();
  // Writes, or reads back, every present region of the image in order; one
  // region, with the progress bar. False when the region failed.
  bool TransferRegions(bool writing);
  bool TransferRegion(bool writing, MemoryRegion region);
  // The flash wait: true for a checksum report; false for an error report,
  // another reply, a lost port, a babbling line, a cancel or the time limit.
  bool AwaitFlashReport();
  bool TakeFlashReport(const FlashReport& report);
  // Ends the stage under way as failed, and the status with it.
  void FailStage();
  // Opens the port and identifies the module: the first stage of both sessions.
  // False when the session is to fail; the status then names the stage and
  // its fault.
  bool OpenAndIdentify();
  void FinishPort();
  // Why the port would not open, as a cause of a failed step.
  std::string OpenFailureCause() const;
  // The status: a new session of `kind` at its first stage, a stage (and
  // region) begun, the stage under way failed for `fault`, the session ended
  // in `phase`. Each sets the status line's text from the status.
  void BeginStatus(SessionKind kind);
  void SetStage(SessionStage stage, std::optional<MemoryRegion> region = std::nullopt);
  void SetFault(StageFault fault);
  void EndStatus(SessionPhase phase);
  // Records how the session ended, from its status.
  void NoteOutcome();
  // The session record: started with a session, a stage begun (ending the one
  // before as completed), the stage under way ended, the record closed.
  void StartRecord();
  void BeginStage(const char* name);
  void EndStage(bool completed);
  void FinishRecord();

  ModuleClient client_;
  FirmwareImage image_;

  std::string progressText_;
  std::string checksumText_;
  std::string fileText_;
  std::string messageText_;

  SessionStatus status_;
  uint16_t imageChecksum_ = 0;  // of the image, announced by the connect request

  bool transferMode_ = true;
  bool sessionBusy_ = false;
  bool flashBusy_ = false;  // the flash button's handler is running its session
  bool modulePresent_ = false;
  bool sessionOk_ = false;
  int portState_ = 0;
  bool connected_ = false;

  SessionOutcome outcome_;
  SessionRecord record_;
  QElapsedTimer recordClock_;
  bool stageOpen_ = false;
  bool cancelRequested_ = false;                        // the session under way was asked to stop
  std::string stepCause_;                               // why the step under way failed, when known
  ExchangeCause exchangeCause_ = ExchangeCause::kNone;  // of the step under way
  std::string systemText_;    // the system's words on the port, for the step under way
  std::string startUpCause_;  // why the start-up probe found no module
  SessionHost& host_;
  BodyDecryptor* decryptor_;
  int flashTimeoutMs_ = 0;
};

}  // namespace kestro
