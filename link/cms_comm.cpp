#include "link/cms_comm.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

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

// Busy ports and held lock files are reported as permission errors too; their
// words tell them apart.
PortOpenFailure ClassifyOpenError(QSerialPort::SerialPortError error, const QString& text) {
  if (error == QSerialPort::DeviceNotFoundError) return PortOpenFailure::kNoSuchPort;
  if (error != QSerialPort::PermissionError) return PortOpenFailure::kOther;
  if (text.contains(QLatin1String("lock"), Qt::CaseInsensitive) ||
      text.contains(QLatin1String("busy"), Qt::CaseInsensitive)) {
    return PortOpenFailure::kInUse;
  }
  return PortOpenFailure::kPermissionDenied;
}

}  // namespace

CMSComm::CMSComm() {
  QObject::connect(&port_, &QSerialPort::errorOccurred, this,
                   [this](QSerialPort::SerialPortError e) { OnError(e); });
}

CMSComm::~CMSComm() {
  if (port_.isOpen()) port_.close();
}

int CMSComm::BaudOfSettings(const QString& settings) {
  const QString head = settings.section(QLatin1Char(','), 0, 0);
  int baud = 0;
  for (QChar c : head) {
    if (!c.isDigit()) break;
    baud = baud * 10 + c.digitValue();
    if (baud > kHighestBaud) break;  // stops overflow
  }
  return baud;
}

void CMSComm::OnError(QSerialPort::SerialPortError error) {
  if (!IsFatal(error) || lost_) return;
  lost_ = true;
  lostError_ = port_.errorString();
  if (waitLoop_) waitLoop_->quit();
  // Closing inside QSerialPort's own notification is not safe: do it next pass.
  QTimer::singleShot(0, this, [this] { CloseLost(); });
}

void CMSComm::EndWait() {
  if (!waitLoop_) return;
  waitEnded_ = true;
  waitLoop_->quit();
}

void CMSComm::CloseLost() {
  if (!lost_) return;
  lost_ = false;
  outQueue_.clear();
  if (port_.isOpen()) port_.close();
}

bool CMSComm::PortOpen() {
  if (lost_) CloseLost();
  return port_.isOpen();
}

bool CMSComm::SetPortOpen(bool open) {
  if (!open) {
    lost_ = false;
    outQueue_.clear();
    if (port_.isOpen()) port_.close();
    return true;
  }
  if (port_.isOpen()) return true;
  lost_ = false;
  openError_.clear();
  openLockError_ = false;
  openFailure_ = PortOpenFailure::kNone;
  const int baud = BaudOfSettings(settings_);
  if (baud <= 0 || portName_.isEmpty()) {
    openError_ =
        baud <= 0 ? QStringLiteral("no usable baud rate in the line settings \"%1\"").arg(settings_)
                  : QStringLiteral("no port named");
    openFailure_ = PortOpenFailure::kOther;
    return false;
  }
  port_.setPortName(portName_);
  if (!port_.open(QIODevice::ReadWrite)) {
    openError_ = port_.errorString();
    openLockError_ = port_.error() == QSerialPort::PermissionError &&
                     openError_.contains(QLatin1String("lock"), Qt::CaseInsensitive);
    openFailure_ = ClassifyOpenError(port_.error(), openError_);
    return false;
  }
  const bool configured = port_.setBaudRate(baud) && port_.setDataBits(QSerialPort::Data8) &&
                          port_.setParity(QSerialPort::NoParity) &&
                          port_.setStopBits(QSerialPort::OneStop) &&
                          port_.setFlowControl(handshaking_ == 0 ? QSerialPort::NoFlowControl
                                                                 : QSerialPort::HardwareControl);
  if (!configured) {
    openError_ = port_.errorString();
    openFailure_ = PortOpenFailure::kOther;
    port_.close();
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

void CMSComm::PullPending() {
  // Takes what the system has received into the port's buffer, without running
  // the event loop. A zero wait that finds nothing only reports a time-out.
  if (port_.isOpen() && port_.bytesAvailable() == 0) {
    port_.waitForReadyRead(0);
    if (port_.error() == QSerialPort::TimeoutError) port_.clearError();
  }
}

int CMSComm::InBufferCount() {
  if (!PortOpen()) return 0;
  PullPending();
  return static_cast<int>(port_.bytesAvailable());
}

void CMSComm::SetInBufferCount(int count) {
  if (count == 0 && PortOpen()) port_.clear(QSerialPort::Input);
}

int CMSComm::OutBufferCount() {
  if (!PortOpen()) return 0;
  return static_cast<int>(outQueue_.size() + port_.bytesToWrite());
}

bool CMSComm::Input(uint8_t& byte) {
  if (!PortOpen()) return false;
  PullPending();
  char c = 0;
  if (port_.bytesAvailable() == 0 || port_.read(&c, 1) != 1) return false;
  byte = static_cast<uint8_t>(c);
  ++bytesReceived_;
  return true;
}

bool CMSComm::Output(const uint8_t* data, size_t count) {
  if (!PortOpen()) return false;
  const size_t limit = outBufferSize_ > 0 ? static_cast<size_t>(outBufferSize_) : SIZE_MAX;
  if (outQueue_.size() + static_cast<size_t>(port_.bytesToWrite()) + count > limit) return false;
  outQueue_.insert(outQueue_.end(), data, data + count);
  return true;
}

void CMSComm::Transmit() {
  if (!PortOpen() || outQueue_.empty()) return;
  const qint64 taken = port_.write(reinterpret_cast<const char*>(outQueue_.data()),
                                   static_cast<qint64>(outQueue_.size()));
  if (taken > 0) bytesSent_ += static_cast<uint64_t>(taken);
  outQueue_.clear();
  port_.flush();
}

bool CMSComm::WaitForTransmitDrain(int timeoutMs) {
  Transmit();
  if (!PortOpen()) return false;
  // What the system takes at once has left already; only a stuck line waits.
  RunWait(timeoutMs, [this] { return port_.bytesToWrite() == 0; });
  return PortOpen() && port_.bytesToWrite() == 0;
}

bool CMSComm::WaitForInput(int timeoutMs) {
  if (!PortOpen()) return false;
  RunWait(timeoutMs, [this] { return port_.bytesAvailable() > 0; });
  return PortOpen() && port_.bytesAvailable() > 0;
}

void CMSComm::RunWait(int timeoutMs, const std::function<bool()>& done) {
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
