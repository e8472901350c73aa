/*
 * Turns one decoded request payload into a Reply, keeping the module's memory and session state
 * across calls. Handle matches the request code and its length, then passes the request to one
 * handler. Connect and disconnect move the session flags that StartFlash later reads. Writes are
 * deciphered and stored in ModuleMemory, and reads fetch the bytes and may encipher them. A
 * flash's report is marked kAfterFlash so the caller can delay it. SimConfig shapes only the
 * replies, never the stored state.
 */
#include "sim/module_responder.h"

#include <algorithm>

#include "firmware/firmware_image.h"
#include "firmware/memory_map.h"
#include "protocol/payload_cipher.h"
#include "protocol/protocol.h"
#include "sim/reply_frame.h"

namespace kestro {

namespace {

// Only the code is tested here; each caller in Handle checks the length separately.
bool Is(const std::vector<uint8_t>& request, const RequestCode& code) {
  return HasRequestCode(request.data(), request.size(), code);
}

ModuleResponder::Reply Answer(std::vector<uint8_t> payload) {
  return {ModuleResponder::ReplyKind::kNow, std::move(payload)};
}

}  // namespace

ModuleResponder::Reply ModuleResponder::Handle(const std::vector<uint8_t>& request,
                                               const SimConfig& config) {
  const size_t n = request.size();
  ConnectParameters connect;
  if (Is(request, CMD_GET_VERSION) && n == CMD_GET_VERSION.size) return Version(config);
  // connect is used only when ReadConnectRequest accepts the request.
  if (ReadConnectRequest(request.data(), n, connect)) return Connect(connect);
  if (Is(request, CMD_DISCONNECT) && n == CMD_DISCONNECT.size) return Disconnect();
  // A write needs at least its header; every byte after the header is data.
  if (Is(request, CMD_WRITE_BLOCK) && n >= kWriteBlockHeader) return WriteBlock(request);
  if (Is(request, CMD_READ_BLOCK) && n == kReadBlockLength) return ReadBlock(request, config);
  if (Is(request, CMD_START_FLASH) && n == CMD_START_FLASH.size) return StartFlash(config);
  // The first match wins. Anything else returns a default Reply (kNone, empty payload) and leaves
  // memory and state untouched.
  return {};
}

ModuleResponder::Reply ModuleResponder::Version(const SimConfig& config) const {
  std::vector<uint8_t> p = BuildVersionReply(
      {config.mapVersion, config.identity, config.firmware, config.readBlock, config.writeBlock});
  // resize truncates or pads with zero bytes. For example, versionReplyLength 0 gives a 1-byte
  // reply, and any value above kVersionReplyLength gives kVersionReplyLength bytes.
  const size_t length = std::clamp<size_t>(config.versionReplyLength, 1, kVersionReplyLength);
  p.resize(length);
  return Answer(std::move(p));
}

ModuleResponder::Reply ModuleResponder::Connect(const ConnectParameters& connect) {
  state_.lastConnect = connect;
  state_.connectSeen = true;
  state_.sessionOpen = true;
  // A new session announces a new image: only its own disconnect completes it.
  state_.transferCompleted = false;
  return Answer({RSP_ACK});
}

ModuleResponder::Reply ModuleResponder::Disconnect() {
  // A disconnect without an open session leaves transferCompleted as it was, so a repeated
  // disconnect neither completes nor cancels a transfer.
  if (state_.sessionOpen) state_.transferCompleted = true;
  state_.sessionOpen = false;
  return Answer({RSP_ACK});
}

ModuleResponder::Reply ModuleResponder::WriteBlock(const std::vector<uint8_t>& request) {
  const uint32_t address = ReadAddress24(&request[kWriteAddressAt]);
  std::vector<uint8_t> data(request.begin() + kWriteDataAt, request.end());
  // Fewer than 8 bytes were sent plain: the cipher refuses them and they stay as they are.
  DecipherWords(data.data(), static_cast<uint8_t>(data.size() / 4));
  // A run that crosses a region's end is refused whole: nothing is stored, and the error report is
  // the answer.
  if (!memory_.Write(address, data.data(), data.size())) {
    return Answer(BuildFlashErrorReport(kFlashErrorWriteAddress));
  }
  return Answer({RSP_ACK});
}

ModuleResponder::Reply ModuleResponder::ReadBlock(const std::vector<uint8_t>& request,
                                                  const SimConfig& config) const {
  // The length byte of the reply is the one limit: past it the data is cut.
  const size_t count = std::min<size_t>(request[kReadCountAt], kMaxReplyPayload - kReadDataAt);
  const uint32_t address = ReadAddress24(&request[kReadAddressAt]);
  // For example, a count of 10 fills 10 bytes after the header, and addresses outside every region
  // read as kErasedByte.
  std::vector<uint8_t> p(kReadDataAt + count);
  p[0] = RSP_DATA;
  p[kReadFormatAt] = config.readFormat;
  for (size_t i = 0; i < count; ++i)
    p[kReadDataAt + i] = memory_.ByteAt(static_cast<uint32_t>(address + i));
  if (config.readFormat == kFormatEnciphered) {
    // Only whole 4-byte words go through the cipher: with 10 bytes, 2 words are enciphered and the
    // last 2 bytes stay plain.
    EncipherWords(p.data() + kReadDataAt, static_cast<uint8_t>(count / 4));
  }
  return Answer(std::move(p));
}

ModuleResponder::Reply ModuleResponder::StartFlash(const SimConfig& config) {
  // Read before clearing so the checksum case knows whether this flash had a completed transfer;
  // the kError and kRawReply outcomes clear it too, without looking at it.
  const bool completed = state_.transferCompleted;
  state_.transferCompleted = false;  // a flash consumes the transfer
  Reply report{ReplyKind::kAfterFlash, {}};
  switch (config.flashOutcome) {
    case FlashOutcome::kError:
      report.payload = BuildFlashErrorReport(config.flashErrorCode);
      break;
    case FlashOutcome::kRawReply:
      report.payload = config.flashReply;
      break;
    case FlashOutcome::kChecksum: {
      const int mapCode = state_.lastConnect.mapCode;
      // Tested before the map code, so an incomplete transfer reports
      // kFlashErrorTransferIncomplete even when the map code is unknown.
      if (!completed) {
        report.payload = BuildFlashErrorReport(kFlashErrorTransferIncomplete);
      } else if (mapCode >= kMemoryMapCount) {
        report.payload = BuildFlashErrorReport(kFlashErrorUnknownMap);
      } else {
        report.payload = BuildFlashChecksumReport(HeldImageChecksum(mapCode));
      }
      break;
    }
  }
  return report;
}

uint16_t ModuleResponder::HeldImageChecksum(int mapCode) const {
  FirmwareImage image;
  image.memoryMap = &GetMemoryMap(mapCode);
  const std::vector<uint8_t>& pm = memory_.Region(MemoryRegion::kPm);
  // Only the first pmSize bytes of the PM buffer, which is sized for the largest map, go into this
  // map's checksum.
  image.pm.assign(pm.begin(), pm.begin() + image.memoryMap->pmSize);
  image.cl = memory_.Region(MemoryRegion::kCl);
  return ComputeImageChecksum(image);
}

}  // namespace kestro
