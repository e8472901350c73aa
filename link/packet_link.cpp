#include "link/packet_link.h"

#include <vector>

namespace kestro {

CPacketLink::CPacketLink(CCommPort& port) : port_(port), pollDecoder_(m_rxPacket) {}

void CPacketLink::TraceBytes(const char* prefix, const uint8_t* bytes, size_t count) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string line(prefix);
  for (size_t i = 0; i < count; ++i) {
    line += ' ';
    line += kHex[bytes[i] >> 4];
    line += kHex[bytes[i] & 0xF];
  }
  trace_(line);
}

bool CPacketLink::SendPacket() {
  uint8_t frame[kMaxFrameBytes];
  const size_t count = EncodeFrame(m_txPacket, frame);
  if (count == 0) return false;
  // The previous frame must have left before this one is queued; a stuck port
  // fails the send instead of hanging.
  if (!port_.WaitForTransmitDrain(kTransmitDrainTimeoutMs)) return false;
  for (size_t i = 0; i < count; ++i)
    port_.WriteByte(frame[i]);
  port_.Transmit();
  if (trace_) TraceBytes("TX", frame, count);
  return true;
}

bool CPacketLink::ReceivePacket(unsigned byteTimeoutMs) {
  FrameDecoder decoder(m_rxPacket);
  std::vector<uint8_t> seen;
  bool ok = false;
  for (;;) {
    const int byte = byteTimeoutMs != 0 ? port_.ReadByteTimeout(byteTimeoutMs) : port_.ReadByte();
    if (byte < 0) break;
    if (trace_) seen.push_back(static_cast<uint8_t>(byte));
    const FrameDecoder::Result r = decoder.Feed(static_cast<uint8_t>(byte));
    if (r == FrameDecoder::Result::kNeedMore) continue;
    ok = r == FrameDecoder::Result::kFrame;
    break;
  }
  if (trace_ && !seen.empty()) TraceBytes(ok ? "RX" : "RX (bad)", seen.data(), seen.size());
  return ok;
}

bool CPacketLink::PollPacket() {
  for (;;) {
    const int byte = port_.ReadByte();
    if (byte < 0) return false;
    const FrameDecoder::Result r = pollDecoder_.Feed(static_cast<uint8_t>(byte));
    if (r == FrameDecoder::Result::kFrame) {
      if (trace_) TraceBytes("RX", m_rxPacket, 1u + m_rxPacket[0]);
      return true;
    }
    // A bad frame is dropped; the decoder hunts for the next one.
  }
}

}  // namespace kestro
