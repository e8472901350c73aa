// Finding the module at start-up and asking it who it is.
#include <cerrno>
#include <cstring>

#include "link/port_discovery.h"
#include "programming/module_programmer.h"
#include "programming/status_texts.h"

namespace kestro {

bool ModuleProgrammer::FindModulePort(const QString& explicitPort, QString& portName) {
  modulePresent_ = false;
  startUpCause_.clear();
  if (!explicitPort.isEmpty()) {
    portName = explicitPort;
  } else if (!FindModuleSerialPort(portName)) {
    // No port carries the module's ids: the module was never plugged in here,
    // reported as the system reports a missing file.
    host_.ShowSystemMessage(text::kFindingComErrorCaption, std::strerror(ENOENT));
    startUpCause_ = "no serial port has the module's USB ids";
    return false;
  }
  modulePresent_ = true;
  return true;
}

void ModuleProgrammer::ProbeModule(const QString& portName) {
  status_ = SessionStatus{};  // the probe is no session: its kind is kNone
  status_.stage = SessionStage::kOpen;
  client_.Port().InitPort(portName);
  portState_ = client_.Open();
  if (portState_ == 0 || portState_ == -1) {
    host_.ShowMessage(text::kBoxNotDetected);
    status_.fault = StageFault::kPortNotOpened;
    EndStatus(SessionPhase::kFailed);
    portState_ = 0;
    modulePresent_ = false;
    startUpCause_ = OpenFailureCause();
    return;
  }
  status_.stage = SessionStage::kIdentify;
  const StepResult identify = client_.Identify();
  if (Note(identify)) {
    EndStatus(SessionPhase::kSucceeded);
    host_.EnableButton(kIdFlash, true);
  } else {
    host_.ShowMessage(text::kBoxNotPresent);
    EndStatus(SessionPhase::kFailed);
    modulePresent_ = false;
    // An exchange that failed says why; a reply that came names no usable module.
    startUpCause_ = identify.cause != ExchangeCause::kNone
                        ? stepCause_
                        : "the module's version reply names no usable module";
  }
  FinishPort();
}

}  // namespace kestro
