// The program's only path to the module: one serial port with byte reads, a
// timed read that keeps the event loop running, and queued byte writes.
#pragma once

#include <QString>
#include <cstdint>

#include "link/serial_comm.h"

namespace kestro {

class CommPort : public SerialComm {
 public:
  // The fixed configuration: the port, 2000-byte queues, one byte per input,
  // no handshaking, binary, RTS and DTR on, no break.
  void InitPort(const QString& portName);
  // Line settings "%d,N,8,1" made from `baud`.
  void SetBaudRate(int baud);
  // The baud back from the settings text: leading digits before the first
  // comma, 0 when there are none.
  int GetBaudRate();

  // An open port is closed and opened again. 1 when open afterwards, -1 when it
  // could not be opened.
  int OpenPort();
  // 0 when closed afterwards, 1 when still open, -1 when it was not open.
  int ClosePort();

  int GetInCount();
  int GetOutCount();
  void FlushInput();

  // The next received byte (0..255), or -1 when none is waiting. Never waits.
  int ReadByte();
  // The next received byte, or -1 when none arrives within `timeoutMs`. The
  // event loop runs while it waits; a byte already waiting comes back at once.
  int ReadByteTimeout(unsigned timeoutMs);
  // Queues one byte; Transmit() hands the queue to the system.
  void WriteByte(uint8_t value);
};

}  // namespace kestro
