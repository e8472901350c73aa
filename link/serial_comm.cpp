#include "link/serial_comm.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <cerrno>
#include <cstdlib>

#include "link/port_lock.h"
#include "protocol/protocol.h"

namespace kestro {

namespace {

bool IsFatal(QSerialPort::SerialPortError error) {
  // A read or resource error means the device is gone (unplugged, or the far end
  // of a pseudo-terminal closed). QSerialPort keeps reporting it on every pass
  // of the event loop until the port is closed.
  return error == QSerialPort::ReadError || error == QSerialPort::WriteError ||
         error == QSerialPort::ResourceError;
}

// The serial library's open failing after our own open of the same node
// worked: a permission error is its lock file, held by another session.
PortOpenFailure ClassifyOpenError(QSerialPort::SerialPortError error) {
  switch (error) {
    case QSerialPort::DeviceNotFoundError:
      return PortOpenFailure::kNoSuchPort;
    case QSerialPort::PermissionError:
      return PortOpenFailure::kInUse;
    case QSerialPort::UnsupportedOperationError:  // no terminal settings to read
      return PortOpenFailure::kNotSerialPort;
    default:
      return PortOpenFailure::kOther;
  }
}

// The class of a failed system call on the port's path or node.
PortOpenFailure ClassifyErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
      return PortOpenFailure::kNoSuchPort;
    case EACCES:
    case EPERM:
      return PortOpenFailure::kPermissionDenied;
    case EBUSY:  // the tty is in exclusive mode: another program holds it
      return PortOpenFailure::kInUse;
    default:
      return PortOpenFailure::kOther;
  }
}

// What a path that is not a terminal names instead.
QString NotSerialPortText(mode_t mode) {
  const char* what = S_ISREG(mode)    ? "a regular file"
                     : S_ISDIR(mode)  ? "a folder"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISCHR(mode)  ? "a device that is not a terminal"
                                      : "not a device";
  return QStringLiteral("not a serial port (%1)").arg(QLatin1String(what));
}

}  // namespace

SerialComm::SerialComm() {
  QObject::connect(&port_, &QSerialPort::errorOccurred, this,
                   [this](QSerialPort::SerialPortError e) { OnError(e); });
}

SerialComm::~SerialComm() {
  CloseDevice();
}

int SerialComm::BaudOfSettings(const QString& settings) {
  const QString head = settings.section(QLatin1Char(','), 0, 0);
  int baud = 0;
  for (QChar c : head) {
    if (!c.isDigit()) break;
    baud = baud * 10 + c.digitValue();
    if (baud > kHighestBaud) break;  // stops overflow
  }
  return baud;
}

void SerialComm::OnError(QSerialPort::SerialPortError error) {
  if (!IsFatal(error) || lost_) return;
  lost_ = true;
  lostError_ = port_.errorString();
  if (waitLoop_) waitLoop_->quit();
  // Closing inside QSerialPort's own notification is not safe: do it next pass.
  QTimer::singleShot(0, this, [this] { CloseLost(); });
}

void SerialComm::EndWait() {
  if (!waitLoop_) return;
  waitEnded_ = true;
  waitLoop_->quit();
}

void SerialComm::CloseLost() {
  if (!lost_) return;
  lost_ = false;
  outQueue_.clear();
  CloseDevice();
}

void SerialComm::CloseDevice() {
  if (port_.isOpen()) port_.close();
  deviceLock_.Reset();
}

void SerialComm::Fail(PortOpenFailure failure, const QString& text) {
  openFailure_ = failure;
  openError_ =
      failure == PortOpenFailure::kInUse ? DescribePortInUse(node_, portName_, text) : text;
}

bool SerialComm::TakeDevice() {
  const QByteArray given = QFile::encodeName(portName_);
  node_.clear();
  char* real = ::realpath(given.constData(), nullptr);
  if (real == nullptr) {
    const int error = errno;
    Fail(ClassifyErrno(error), qt_error_string(error));
    return false;
  }
  const QByteArray path(real);
  std::free(real);
  node_ = QFile::decodeName(path);
  struct stat info {};
  if (::stat(path.constData(), &info) != 0) {
    const int error = errno;
    Fail(ClassifyErrno(error), qt_error_string(error));
    return false;
  }
  if (!S_ISCHR(info.st_mode)) {
    Fail(PortOpenFailure::kNotSerialPort, NotSerialPortText(info.st_mode));
    return false;
  }
  UniqueFd device(::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!device.IsValid()) {
    const int error = errno;
    Fail(ClassifyErrno(error), qt_error_string(error));
    return false;
  }
  if (!::isatty(device.Get())) {
    Fail(PortOpenFailure::kNotSerialPort, NotSerialPortText(info.st_mode));
    return false;
  }
  // Our lock on the device, whatever name reached it; a file system without
  // flock leaves the lock file and the exclusive mode to do the work.
  if (::flock(device.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    const int error = errno;
    device.Reset();
    Fail(PortOpenFailure::kInUse, qt_error_string(error));
    return false;
  }
  deviceLock_ = std::move(device);
  return true;
}

bool SerialComm::PortOpen() {
  if (lost_) CloseLost();
  return port_.isOpen();
}

bool SerialComm::SetPortOpen(bool open) {
  if (!open) {
    lost_ = false;
    outQueue_.clear();
    CloseDevice();
    return true;
  }
  if (port_.isOpen()) return true;
  lost_ = false;
  openError_.clear();
  openFailure_ = PortOpenFailure::kNone;
  const int baud = BaudOfSettings(settings_);
  if (baud <= 0 || portName_.isEmpty()) {
    openError_ =
        baud <= 0 ? QStringLiteral("no usable baud rate in the line settings \"%1\"").arg(settings_)
                  : QStringLiteral("no port named");
    openFailure_ = PortOpenFailure::kOther;
    return false;
  }
  if (!TakeDevice()) return false;
  // Opened by its real node, the serial library's lock file is named after the
  // device too (LCK..ttyACM0), as other serial programs name it.
  port_.setPortName(node_);
  if (!port_.open(QIODevice::ReadWrite)) {
    // Our own lock goes first, so that the holder found is the other one.
    deviceLock_.Reset();
    Fail(ClassifyOpenError(port_.error()), port_.errorString());
    return false;
  }
  // No further open of the tty, except by root (whom the flock stops). A
  // terminal that refuses it is used all the same.
  ::ioctl(port_.handle(), TIOCEXCL);
  const bool configured = port_.setBaudRate(baud) && port_.setDataBits(QSerialPort::Data8) &&
                          port_.setParity(QSerialPort::NoParity) &&
                          port_.setStopBits(QSerialPort::OneStop) &&
                          port_.setFlowControl(handshaking_ == 0 ? QSerialPort::NoFlowControl
                                                                 : QSerialPort::HardwareControl);
  if (!configured) {
    openError_ = port_.errorString();
    openFailure_ = PortOpenFailure::kOther;
    CloseDevice();
    return false;
  }
  // Modem lines and break are best effort: a pseudo-terminal has none.
  port_.setDataTerminalReady(dtr_);
  port_.setRequestToSend(rts_);
  if (port_.isBreakEnabled() != break_) port_.setBreakEnabled(break_);
  port_.setReadBufferSize(inBufferSize_);
  port_.clearError();
  outQueue_.clear();
  return true;
}

void SerialComm::PullPending() {
  // Takes what the system has received into the port's buffer, without running
  // the event loop. A zero wait that finds nothing only reports a time-out.
  if (port_.isOpen() && port_.bytesAvailable() == 0) {
    port_.waitForReadyRead(0);
    if (port_.error() == QSerialPort::TimeoutError) port_.clearError();
  }
}

int SerialComm::InBufferCount() {
  if (!PortOpen()) return 0;
  PullPending();
  return static_cast<int>(port_.bytesAvailable());
}

void SerialComm::SetInBufferCount(int count) {
  if (count == 0 && PortOpen()) port_.clear(QSerialPort::Input);
}

int SerialComm::OutBufferCount() {
  if (!PortOpen()) return 0;
  return static_cast<int>(outQueue_.size() + static_cast<size_t>(port_.bytesToWrite()));
}

bool SerialComm::Input(uint8_t& byte) {
  if (!PortOpen()) return false;
  PullPending();
  char c = 0;
  if (port_.bytesAvailable() == 0 || port_.read(&c, 1) != 1) return false;
  byte = static_cast<uint8_t>(c);
  ++bytesReceived_;
  return true;
}

bool SerialComm::Output(const uint8_t* data, size_t count) {
  if (!PortOpen()) return false;
  const size_t limit = outBufferSize_ > 0 ? static_cast<size_t>(outBufferSize_) : SIZE_MAX;
  if (outQueue_.size() + static_cast<size_t>(port_.bytesToWrite()) + count > limit) return false;
  outQueue_.insert(outQueue_.end(), data, data + count);
  return true;
}

void SerialComm::Transmit() {
  if (!PortOpen() || outQueue_.empty()) return;
  const qint64 taken = port_.write(reinterpret_cast<const char*>(outQueue_.data()),
                                   static_cast<qint64>(outQueue_.size()));
  if (taken > 0) bytesSent_ += static_cast<uint64_t>(taken);
  outQueue_.clear();
  port_.flush();
}

bool SerialComm::WaitForTransmitDrain(int timeoutMs) {
  Transmit();
  if (!PortOpen()) return false;
  // What the system takes at once has left already; only a stuck line waits.
  RunWait(timeoutMs, [this] { return port_.bytesToWrite() == 0; });
  return PortOpen() && port_.bytesToWrite() == 0;
}

bool SerialComm::WaitForInput(int timeoutMs) {
  if (!PortOpen()) return false;
  RunWait(timeoutMs, [this] { return port_.bytesAvailable() > 0; });
  return PortOpen() && port_.bytesAvailable() > 0;
}

void SerialComm::RunWait(int timeoutMs, const std::function<bool()>& done) {
  if (done()) return;
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  // Any traffic on the port wakes the loop to look again.
  const auto read = QObject::connect(&port_, &QSerialPort::readyRead, &loop, &QEventLoop::quit);
  const auto written =
      QObject::connect(&port_, &QSerialPort::bytesWritten, &loop, &QEventLoop::quit);
  QEventLoop* outer = waitLoop_;
  const bool outerEnded = waitEnded_;
  waitLoop_ = &loop;
  waitEnded_ = false;
  QDeadlineTimer deadline(timeoutMs);
  // Other events may wake the loop early (a nested wait ending, a stray quit):
  // go on until the time is up or the wait is over.
  while (port_.isOpen() && !lost_ && !waitEnded_ && !done()) {
    const qint64 left = deadline.remainingTime();
    if (left <= 0) break;
    timer.start(static_cast<int>(left));
    loop.exec();
  }
  waitLoop_ = outer;
  waitEnded_ = outerEnded;
  QObject::disconnect(read);
  QObject::disconnect(written);
}

}  // namespace kestro
