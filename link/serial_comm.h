// Our serial-communications control: the properties of a classic serial port
// control (port, settings text, open state, queue counts, input and output) as
// methods, on QSerialPort.
#pragma once

#include <QObject>
#include <QSerialPort>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/unique_fd.h"

class QEventLoop;

namespace kestro {

// Why a port would not open, in classes a user can act on. kNotSerialPort: the
// path names something other than a terminal device (a file, a folder, a
// device that is no tty).
enum class PortOpenFailure {
  kNone,
  kNoSuchPort,
  kPermissionDenied,
  kInUse,
  kNotSerialPort,
  kOther
};

class SerialComm : public QObject {
 public:
  SerialComm();
  ~SerialComm() override;
  SerialComm(const SerialComm&) = delete;
  SerialComm& operator=(const SerialComm&) = delete;

  // The port: a device path such as /dev/ttyACM0, or a link to one. The name
  // given is kept for display; the device is opened and locked by its real
  // node, whatever name reached it.
  void SetPortName(const QString& port) { portName_ = port; }
  QString PortName() const { return portName_; }
  // The device node the last open resolved the port to (/dev/ttyACM0 for
  // /dev/serial/by-id/usb-...); empty when the name did not resolve.
  QString DeviceNode() const { return node_; }

  // Line settings "baud,parity,data bits,stop bits", e.g. "19200,N,8,1".
  void SetSettings(const QString& settings) { settings_ = settings; }
  QString Settings() const { return settings_; }
  // The baud of a settings text: the leading decimal digits before the first
  // comma, 0 when there are none.
  static int BaudOfSettings(const QString& settings);

  void SetInBufferSize(int size) { inBufferSize_ = size; }
  void SetOutBufferSize(int size) { outBufferSize_ = size; }
  void SetHandshaking(int mode) { handshaking_ = mode; }
  void SetDTREnable(bool on) { dtr_ = on; }
  void SetRTSEnable(bool on) { rts_ = on; }
  void SetBreak(bool on) { break_ = on; }

  // True while the port is open. A port that has vanished (the device was
  // unplugged) is closed here and reads as closed.
  bool PortOpen();
  // Opens or closes the port. Returns false when the port could not be opened
  // with the current settings, or when another session or program holds it.
  // An open port holds the device three ways, so that a second opener is
  // refused whatever name it uses: the serial library's lock file named after
  // the real node, a flock on the device, and the tty's exclusive mode (which
  // root may pass; the flock it may not).
  bool SetPortOpen(bool open);
  // Why the last open failed, in the system's words ("No such file or
  // directory", "Permission denied", ...); for a port in use, who holds it
  // ("the port /dev/pts/3 (reached as /tmp/x/kq417t-1) is in use by process
  // 1234 (kestro-cli), user root"); for a path that is no terminal, "not a
  // serial port (...)". Empty after an open that worked.
  QString OpenErrorText() const { return openError_; }
  // The last open failed because another session or program holds the port.
  bool OpenFailedOnLock() const { return openFailure_ == PortOpenFailure::kInUse; }
  // The class of the last open's failure; kNone after an open that worked.
  PortOpenFailure OpenFailure() const { return openFailure_; }
  // The system's words for the error that last took the port away.
  QString LostErrorText() const { return lostError_; }

  // Bytes received and not yet read; SetInBufferCount(0) discards them.
  int InBufferCount();
  void SetInBufferCount(int count);
  // Bytes queued and not yet handed to the system.
  int OutBufferCount();
  // Bytes handed to the system and bytes taken by Input() since this object
  // was made: what went over the line, for rates and summaries.
  uint64_t BytesSent() const { return bytesSent_; }
  uint64_t BytesReceived() const { return bytesReceived_; }

  // Takes one received byte; false when none is waiting.
  bool Input(uint8_t& byte);
  // Queues bytes for sending; nothing reaches the system until Transmit().
  // False when the queue would exceed its size or the port is not open.
  bool Output(const uint8_t* data, size_t count);
  // Hands every queued byte to the system in one write.
  void Transmit();
  // Hands the queue to the system and, when the system does not take it all at
  // once (a stuck line), runs the event loop until the queue is empty, the port
  // is lost, `timeoutMs` has passed or EndWait() is called. False unless the
  // queue is empty afterwards.
  bool WaitForTransmitDrain(int timeoutMs);
  // Runs the event loop until a byte is waiting, the port is lost, `timeoutMs`
  // has passed or EndWait() is called. True when a byte is waiting.
  bool WaitForInput(int timeoutMs);
  // Ends the innermost wait under way (WaitForInput or WaitForTransmitDrain),
  // if any, as if its time were up: for an event handler that has work for the
  // waiting code (a cancel click).
  void EndWait();

 private:
  void OnError(QSerialPort::SerialPortError error);
  void CloseLost();
  void PullPending();
  // Resolves, checks and locks the device before the serial library opens
  // it; false (with the failure set) when the port may not be opened.
  bool TakeDevice();
  void Fail(PortOpenFailure failure, const QString& text);
  // Closes the serial port, then lets the device go.
  void CloseDevice();
  // Runs the event loop until `done` holds, the port is lost, `timeoutMs` has
  // passed or EndWait() is called.
  void RunWait(int timeoutMs, const std::function<bool()>& done);

  QSerialPort port_;
  QString portName_;
  QString settings_;
  QString openError_;
  QString lostError_;
  QString node_;
  // Our own descriptor of the device, holding its flock while the port is
  // open.
  UniqueFd deviceLock_;
  PortOpenFailure openFailure_ = PortOpenFailure::kNone;
  int inBufferSize_ = 0;
  int outBufferSize_ = 0;
  int handshaking_ = 0;
  bool dtr_ = false;
  bool rts_ = false;
  bool break_ = false;
  bool lost_ = false;
  std::vector<uint8_t> outQueue_;
  QEventLoop* waitLoop_ = nullptr;
  bool waitEnded_ = false;
  uint64_t bytesSent_ = 0;
  uint64_t bytesReceived_ = 0;
};

}  // namespace kestro
