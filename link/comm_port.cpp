#include "link/comm_port.h"

#include "protocol/protocol.h"

namespace kestro {

void CCommPort::InitPort(const QString& portName) {
  SetCommPort(portName);
  SetInBufferSize(kPortQueueSize);
  SetOutBufferSize(kPortQueueSize);
  SetHandshaking(0);
  SetRTSEnable(true);
  SetDTREnable(true);
  SetBreak(false);
}

void CCommPort::SetBaudRate(int baud) {
  SetSettings(QStringLiteral("%1,N,8,1").arg(baud));
}

int CCommPort::GetBaudRate() {
  return BaudOfSettings(Settings());
}

int CCommPort::OpenPort() {
  if (PortOpen()) SetPortOpen(false);
  SetPortOpen(true);
  return PortOpen() ? 1 : -1;
}

int CCommPort::ClosePort() {
  if (!PortOpen()) return -1;
  SetPortOpen(false);
  return PortOpen() ? 1 : 0;
}

int CCommPort::GetInCount() {
  return InBufferCount();
}

int CCommPort::GetOutCount() {
  return OutBufferCount();
}

void CCommPort::FlushInput() {
  SetInBufferCount(0);
}

int CCommPort::ReadByte() {
  uint8_t byte = 0;
  return Input(byte) ? byte : -1;
}

int CCommPort::ReadByteTimeout(unsigned timeoutMs) {
  const int byte = ReadByte();
  if (byte >= 0) return byte;
  WaitForInput(static_cast<int>(timeoutMs));
  // A byte that arrived as the time ran out is still returned.
  return ReadByte();
}

void CCommPort::WriteByte(uint8_t value) {
  Output(&value, 1);
}

}  // namespace kestro
