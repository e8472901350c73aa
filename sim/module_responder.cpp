#include "sim/module_responder.h"

#include <algorithm>

#include "firmware/firmware_image.h"
#include "firmware/memory_map.h"
#include "link/protocol.h"
#include "programming/payload_cipher.h"
#include "sim/reply_frame.h"

namespace kestro {

namespace {

bool Is(const std::vector<uint8_t>& request, const RequestCode& code) {
  if (request.size() < code.size) return false;
  return std::equal(code.bytes, code.bytes + code.size, request.begin());
}

uint32_t Address24(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 16) | (uint32_t{bytes[1]} << 8) | bytes[2];
}

uint16_t Word16(const uint8_t* bytes) {
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

// `text` cut or blank-padded to exactly `width` characters.
void AppendField(const std::string& text, size_t width, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < width; ++i)
    out.push_back(i < text.size() ? text[i] : ' ');
}

ModuleResponder::Reply Answer(std::vector<uint8_t> payload) {
  return {ModuleResponder::ReplyKind::kNow, std::move(payload)};
}

}  // namespace

ModuleResponder::Reply ModuleResponder::Handle(const std::vector<uint8_t>& request,
                                               const SimConfig& config) {
  const size_t n = request.size();
  if (Is(request, CMD_GET_VERSION) && n == CMD_GET_VERSION.size) return Version(config);
  if (Is(request, CMD_CONNECT) && n == kConnectLength) return Connect(request);
  if (Is(request, CMD_DISCONNECT) && n == CMD_DISCONNECT.size) return Disconnect();
  if (Is(request, CMD_WRITE_BLOCK) && n >= kWriteBlockHeader) return WriteBlock(request);
  if (Is(request, CMD_READ_BLOCK) && n == kReadBlockLength) return ReadBlock(request, config);
  if (Is(request, CMD_START_FLASH) && n == CMD_START_FLASH.size) return StartFlash(config);
  return {};
}

ModuleResponder::Reply ModuleResponder::Version(const SimConfig& config) const {
  std::vector<uint8_t> p{RSP_VERSION, config.mapVersion};
  AppendField(config.identity, 3, p);
  AppendField(config.firmware, 4, p);
  p.push_back(config.readBlock);
  p.push_back(config.writeBlock);
  const size_t length = std::clamp<size_t>(config.versionReplyLength, 1, kVersionReplyLength);
  p.resize(length);
  return Answer(std::move(p));
}

ModuleResponder::Reply ModuleResponder::Connect(const std::vector<uint8_t>& request) {
  ConnectInfo& c = state_.lastConnect;
  c.mapCode = request[2];
  c.tagO[0] = request[3];
  c.tagO[1] = request[4];
  c.tagS = Word16(&request[5]);
  c.tagL = Word16(&request[7]);
  c.checksum = Word16(&request[9]);
  state_.connectSeen = true;
  state_.sessionOpen = true;
  // A new session announces a new image: only its own disconnect completes it.
  state_.transferCompleted = false;
  return Answer({RSP_ACK});
}

ModuleResponder::Reply ModuleResponder::Disconnect() {
  if (state_.sessionOpen) state_.transferCompleted = true;
  state_.sessionOpen = false;
  return Answer({RSP_ACK});
}

ModuleResponder::Reply ModuleResponder::WriteBlock(const std::vector<uint8_t>& request) {
  const uint32_t address = Address24(&request[2]);
  std::vector<uint8_t> data(request.begin() + kWriteBlockHeader, request.end());
  // Fewer than 8 bytes were sent plain: the cipher refuses them and they stay as they are.
  DecipherWords(data.data(), static_cast<uint8_t>(data.size() / 4));
  if (!memory_.Write(address, data.data(), data.size())) {
    return Answer({RSP_FLASH_ERROR, kSimErrorWriteAddress});
  }
  return Answer({RSP_ACK});
}

ModuleResponder::Reply ModuleResponder::ReadBlock(const std::vector<uint8_t>& request,
                                                  const SimConfig& config) const {
  // The length byte of the reply is the one limit: past it the data is cut.
  const size_t count = std::min<size_t>(request[2], kMaxReplyPayload - kReadReplyHeader);
  const uint32_t address = Address24(&request[3]);
  std::vector<uint8_t> p{RSP_DATA, config.readFormat, 0, 0, 0};
  for (size_t i = 0; i < count; ++i)
    p.push_back(memory_.ByteAt(address + i));
  if (config.readFormat == kFormatEnciphered) {
    EncipherWords(p.data() + kReadReplyHeader, static_cast<uint8_t>(count / 4));
  }
  return Answer(std::move(p));
}

ModuleResponder::Reply ModuleResponder::StartFlash(const SimConfig& config) {
  const bool completed = state_.transferCompleted;
  state_.transferCompleted = false;  // a flash consumes the transfer
  Reply report{ReplyKind::kAfterFlash, {}};
  switch (config.flashOutcome) {
    case FlashOutcome::kError:
      report.payload = {RSP_FLASH_ERROR, config.flashErrorCode};
      break;
    case FlashOutcome::kRawReply:
      report.payload = config.flashReply;
      break;
    case FlashOutcome::kChecksum: {
      const int mapCode = state_.lastConnect.mapCode;
      if (!completed) {
        report.payload = {RSP_FLASH_ERROR, kSimErrorTransferIncomplete};
      } else if (mapCode >= kMemoryMapCount) {
        report.payload = {RSP_FLASH_ERROR, kSimErrorUnknownMap};
      } else {
        const uint16_t sum = HeldImageChecksum(mapCode);
        report.payload = {RSP_DATA, kFlashResultTag, static_cast<uint8_t>(sum >> 8),
                          static_cast<uint8_t>(sum & 0xFF)};
      }
      break;
    }
  }
  return report;
}

uint16_t ModuleResponder::HeldImageChecksum(int mapCode) const {
  FirmwareImage image;
  image.memoryMap = &GetMemoryMap(mapCode);
  const std::vector<uint8_t>& pm = memory_.Region(SimRegion::kPm);
  image.pm.assign(pm.begin(), pm.begin() + image.memoryMap->pmSize);
  image.cl = memory_.Region(SimRegion::kCl);
  return ComputeImageChecksum(image);
}

}  // namespace kestro
