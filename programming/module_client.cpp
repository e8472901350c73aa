#include "programming/module_client.h"

#include <algorithm>
#include <array>

#include "programming/number_text.h"
#include "protocol/payload_cipher.h"
#include "protocol/request_layout.h"

namespace kestro {

namespace {

constexpr int8_t kHighestMapVersion = 0x41;  // the letter A
constexpr int32_t kUsableModuleId = 67;
constexpr double kLowestFirmwareVersion = 0.02;

constexpr int kProgressMax = 100;
// Regions shorter than one cipher block travel plain.
constexpr uint32_t kCipherBlockBytes = 8;

// How each region travels, indexed by MemoryRegion: in blocks of the module's
// block size, or in one request.
struct RegionTravel {
  bool inBlocks;
};
constexpr std::array<RegionTravel, kMemoryRegionCount> kRegionTravel = {{
    {true},   // PM
    {false},  // ID
    {true},   // EE
    {false},  // CL
}};

// The value of the most significant one bit, 0 for 0.
uint8_t HighestSetBit(uint8_t byte) {
  uint8_t bit = 0x80;
  while (bit != 0 && (byte & bit) == 0)
    bit >>= 1;
  return bit;
}

}  // namespace

struct ModuleClient::Region {
  const std::vector<uint8_t>& data;
  uint32_t start;   // device address of byte 0
  uint32_t length;  // bytes in the region
  bool inBlocks;    // sent in blocks of the module's block size

  // Blocks are always ciphered; a whole region only when it fills a cipher block.
  bool Ciphered() const { return inBlocks || length >= kCipherBlockBytes; }
};

ModuleClient::ModuleClient() : link_(port_) {}

int ModuleClient::Open() {
  const int state = port_.OpenPort();
  if (state != 0 && state != -1 && port_.GetInCount() != 0) port_.FlushInput();
  return state;
}

int ModuleClient::Close() {
  link_.SettleAbandonedReply();
  return port_.ClosePort();
}

void ModuleClient::RequestAbort() {
  abort_ = true;
  // Whatever the client waits for (a reply, the transmit queue, the flash
  // report), the wait ends now.
  port_.EndWait();
}

bool ModuleClient::Exchange(bool expectReply, StepResult& result) {
  const bool ok = ExchangeCommand(link_, expectReply, abort_);
  result.cause = link_.LastExchangeCause();
  result.systemText.clear();
  if (result.cause == ExchangeCause::kPortLost) {
    result.systemText = port_.LostErrorText().toStdString();
  }
  if (!ok) result.fault = StageFault::kExchange;
  return ok;
}

bool ModuleClient::Acknowledged(StepResult& result) {
  if (link_.ReplyCode() == RSP_ACK) return true;
  result.fault = StageFault::kRefused;
  return false;
}

StepResult ModuleClient::Identify() {
  StepResult result;
  uint8_t request[kPacketAreaSize] = {};
  PutRequestCode(request, CMD_GET_VERSION, CMD_GET_VERSION.size);
  link_.SetRequest(request);
  if (!Exchange(true, result)) return result;
  // A short reply would leave bytes of an earlier reply in the versions.
  const uint8_t* rx = link_.Reply();
  VersionReply reply;
  if (!ParseVersionReply(rx + 1, rx[0], reply)) {
    result.fault = StageFault::kRefused;
    return result;
  }
  identity_.mapVersion = static_cast<int8_t>(reply.mapVersion);
  identity_.moduleId =
      static_cast<int32_t>(LeadingInteger(reply.identity.data(), reply.identity.size()));
  identity_.firmwareVersion = LeadingDecimal(reply.firmware.data(), reply.firmware.size());
  identity_.readBlockSize = HighestSetBit(reply.readBlock);
  identity_.writeBlockSize = HighestSetBit(reply.writeBlock);

  // Of the checks that fail, the last one names the fault.
  if (identity_.mapVersion > kHighestMapVersion) result.fault = StageFault::kMapVersion;
  if (identity_.moduleId != kUsableModuleId) result.fault = StageFault::kModuleId;
  if (!(identity_.firmwareVersion >= kLowestFirmwareVersion)) {
    result.fault = StageFault::kFirmwareVersion;
  }
  return result;
}

StepResult ModuleClient::Connect(const FirmwareImage& image, uint16_t imageChecksum) {
  ConnectParameters connect;
  connect.mapCode = image.memoryMap ? image.memoryMap->mapCode : 0;
  connect.tagO[0] = image.tagO[0];
  connect.tagO[1] = image.tagO[1];
  connect.tagS = image.tagS;
  connect.tagL = image.tagL;
  connect.checksum = imageChecksum;
  uint8_t request[kPacketAreaSize] = {};
  PutConnectRequest(request, connect);
  link_.SetRequest(request);
  StepResult result;
  if (Exchange(true, result)) Acknowledged(result);
  return result;
}

StepResult ModuleClient::Disconnect() {
  uint8_t request[kPacketAreaSize] = {};
  PutRequestCode(request, CMD_DISCONNECT, CMD_DISCONNECT.size);
  link_.SetRequest(request);
  StepResult result;
  if (Exchange(true, result)) Acknowledged(result);
  return result;
}

bool ModuleClient::SentInBlocks(MemoryRegion region) {
  return kRegionTravel[static_cast<size_t>(region)].inBlocks;
}

StepResult ModuleClient::Write(const FirmwareImage& image, MemoryRegion region,
                               const BlockProgress& progress) {
  return Transfer(image, region, Direction::kWrite, progress);
}

StepResult ModuleClient::Verify(const FirmwareImage& image, MemoryRegion region,
                                const BlockProgress& progress) {
  return Transfer(image, region, Direction::kVerify, progress);
}

StepResult ModuleClient::Transfer(const FirmwareImage& image, MemoryRegion region,
                                  Direction direction, const BlockProgress& progress) {
  StepResult result;
  if (image.memoryMap == nullptr) {
    result.fault = StageFault::kRefused;
    return result;
  }
  const RegionSpan span = RegionOf(*image.memoryMap, region);
  const Region r{RegionBytes(image, region), span.base, span.size, SentInBlocks(region)};
  const auto exchange = [&](uint32_t offset, uint8_t count) {
    return direction == Direction::kWrite ? WriteBlock(r, offset, count, result)
                                          : VerifyBlock(r, offset, count, result);
  };
  if (!r.inBlocks) {
    exchange(0, static_cast<uint8_t>(r.length));
    return result;
  }
  const uint8_t blockSize =
      direction == Direction::kWrite ? identity_.writeBlockSize : identity_.readBlockSize;
  if (blockSize == 0) {  // a block size of 0 would never advance
    result.fault = StageFault::kRefused;
    return result;
  }
  for (uint32_t offset = 0; offset < r.length; offset += blockSize) {
    if (progress) progress(static_cast<int>(offset * kProgressMax / r.length));
    if (!exchange(offset, blockSize)) break;
  }
  return result;
}

bool ModuleClient::WriteBlock(const Region& region, uint32_t offset, uint8_t count,
                              StepResult& result) {
  // A block that does not fit a request fails the region before any byte is
  // copied past the request area.
  if (count > kMaxWriteData || offset + count > region.data.size()) {
    result.fault = StageFault::kRefused;
    return false;
  }
  uint8_t request[kPacketAreaSize] = {};
  uint8_t* data = PutWriteBlockRequest(request, region.start + offset, count);
  std::copy_n(region.data.data() + offset, count, data);
  bool ciphered = true;
  if (region.Ciphered()) {
    // A refused block is still sent, and fails the region afterwards.
    ciphered = EncipherWords(data, static_cast<uint8_t>(count / 4));
  }
  link_.SetRequest(request);
  if (!Exchange(true, result) || !Acknowledged(result)) return false;
  if (!ciphered) {
    result.fault = StageFault::kRefused;
    return false;
  }
  result.fileBytes += count;
  return true;
}

bool ModuleClient::VerifyBlock(const Region& region, uint32_t offset, uint8_t count,
                               StepResult& result) {
  if (offset + count > region.data.size()) {
    result.fault = StageFault::kRefused;
    return false;
  }
  uint8_t request[kPacketAreaSize] = {};
  PutReadBlockRequest(request, region.start + offset, count);
  link_.SetRequest(request);
  if (!Exchange(true, result)) return false;

  const uint8_t* rx = link_.Reply();
  const uint8_t format = rx[1 + kReadFormatAt];
  // A reply that does not carry every byte asked for fails: stale bytes of an
  // earlier reply are never compared.
  if (rx[1] != RSP_DATA || (format != kFormatPlain && format != kFormatEnciphered) ||
      rx[0] < kReadDataAt + count) {
    result.fault = StageFault::kRefused;
    return false;
  }
  uint8_t data[kPacketPayloadMax] = {};
  std::copy_n(rx + 1 + kReadDataAt, count, data);
  bool ok = true;
  if (format == kFormatEnciphered && region.Ciphered()) {
    ok = DecipherWords(data, static_cast<uint8_t>(count / 4));
  }
  if (!ok) result.fault = StageFault::kRefused;
  // Every byte is compared, also after a difference.
  if (!std::equal(data, data + count, region.data.data() + offset)) {
    result.fault = StageFault::kDifferentBytes;
    ok = false;
  }
  if (ok) result.fileBytes += count;
  return ok;
}

StepResult ModuleClient::StartFlash() {
  uint8_t request[kPacketAreaSize] = {};
  PutRequestCode(request, CMD_START_FLASH, CMD_START_FLASH.size);
  link_.SetRequest(request);
  StepResult result;
  Exchange(false, result);
  return result;
}

void ModuleClient::BeginReportWait() {
  link_.ResetPoll();
}

ReportPoll ModuleClient::PollReport() {
  ReportPoll poll;
  if (link_.PollPacket()) {
    poll.kind = ReportPoll::Kind::kReport;
    const uint8_t* rx = link_.Reply();
    poll.report = ParseFlashReport(rx + 1, rx[0]);
  } else if (!port_.PortOpen()) {
    poll.kind = ReportPoll::Kind::kPortLost;
    poll.systemText = port_.LostErrorText().toStdString();
  } else if (link_.PollBabbling()) {
    poll.kind = ReportPoll::Kind::kBabbling;
  }
  return poll;
}

void ModuleClient::WaitForReport(int ms) {
  port_.WaitForInput(ms);
}

}  // namespace kestro
