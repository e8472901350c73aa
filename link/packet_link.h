// Request and reply packet areas, and the frame send and receive over the port.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "link/comm_port.h"
#include "link/frame_codec.h"
#include "link/protocol.h"

namespace kestro {

class CPacketLink {
 public:
  explicit CPacketLink(CCommPort& port);

  CCommPort& Port() { return port_; }

  // Sends the request in m_txPacket as one frame. False when the request is
  // longer than a packet (nothing is sent), or when the transmit queue did not
  // drain in time.
  bool SendPacket();

  // Receives one frame into m_rxPacket. With `byteTimeoutMs` non-zero each byte
  // is awaited that long; with 0 only bytes already received are taken and a
  // partial frame is dropped. True for a complete frame with a good checksum.
  bool ReceivePacket(unsigned byteTimeoutMs);

  // Like ReceivePacket(0), but a frame whose bytes are still arriving is kept
  // across calls until it is whole. ResetPoll() drops such a partial frame.
  bool PollPacket();
  void ResetPoll() { pollDecoder_.Reset(); }

  // Trace of every frame sent and received, in hex; off when empty.
  void SetTrace(std::function<void(const std::string&)> trace) { trace_ = std::move(trace); }

  uint8_t m_txPacket[kPacketAreaSize] = {};
  uint8_t m_rxPacket[kPacketAreaSize] = {};

 private:
  void TraceBytes(const char* prefix, const uint8_t* bytes, size_t count);

  CCommPort& port_;
  FrameDecoder pollDecoder_;
  std::function<void(const std::string&)> trace_;
};

// One request/reply exchange with up to kExchangeAttempts sends: a missing,
// damaged or busy reply sends the request again. An abort request found at the
// start of an attempt makes the exchange fail after that attempt. With
// `expectReply` false the request is sent once and nothing is read.
bool ExchangeCommand(CPacketLink& link, bool expectReply, const bool& abortRequested);

}  // namespace kestro
