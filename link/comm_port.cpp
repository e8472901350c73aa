/*
 * Turns the underlying serial wrapper's property-style calls into byte-level port operations.
 * InitPort applies the fixed queue sizes, handshaking and line states, and the baud rate travels
 * only through the settings text. Reads go through Input and never block, except in
 * ReadByteTimeout. Writes only queue bytes until Transmit sends them.
 */
#include "link/comm_port.h"

#include "protocol/protocol.h"

namespace kestro {

void CommPort::InitPort(const QString& portName) {
  SetPortName(portName);
  SetInBufferSize(kPortQueueSize);
  SetOutBufferSize(kPortQueueSize);
  SetHandshaking(0);
  SetRTSEnable(true);
  SetDTREnable(true);
  SetBreak(false);
}

void CommPort::SetBaudRate(int baud) {
  SetSettings(QStringLiteral("%1,N,8,1").arg(baud));
}

int CommPort::GetBaudRate() {
  return BaudOfSettings(Settings());
}

int CommPort::OpenPort() {
  // Closing an open port first makes the open start afresh with the current settings.
  if (PortOpen()) SetPortOpen(false);
  SetPortOpen(true);
  return PortOpen() ? 1 : -1;
}

int CommPort::ClosePort() {
  if (!PortOpen()) return -1;
  SetPortOpen(false);
  return PortOpen() ? 1 : 0;
}

int CommPort::GetInCount() {
  return InBufferCount();
}

int CommPort::GetOutCount() {
  return OutBufferCount();
}

void CommPort::FlushInput() {
  SetInBufferCount(0);
}

int CommPort::ReadByte() {
  uint8_t byte = 0;
  return Input(byte) ? byte : -1;
}

int CommPort::ReadByteTimeout(unsigned timeoutMs) {
  const int byte = ReadByte();
  if (byte >= 0) return byte;
  // The wait's own result is ignored; the second read alone decides.
  WaitForInput(static_cast<int>(timeoutMs));
  // A byte that arrived as the time ran out is still returned.
  return ReadByte();
}

void CommPort::WriteByte(uint8_t value) {
  Output(&value, 1);
}

}  // namespace kestro
