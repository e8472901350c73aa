// Writing the image's regions to the module and reading them back to compare.
#include <algorithm>

#include "programming/module_programmer.h"
#include "protocol/payload_cipher.h"
#include "protocol/reply_layout.h"
#include "protocol/request_layout.h"

namespace kestro {

namespace {

constexpr int kProgressMax = 100;
// Regions shorter than one cipher block travel plain.
constexpr uint32_t kCipherBlockBytes = 8;

}  // namespace

struct ModuleProgrammer::Region {
  const std::vector<uint8_t>& data;
  uint32_t start;   // device address of byte 0
  uint32_t length;  // bytes in the region
  bool blockWise;   // sent in blocks of the module's block size

  // Blocks are always ciphered; a whole region only when it fills a cipher block.
  bool Ciphered() const { return blockWise || length >= kCipherBlockBytes; }
};

bool ModuleProgrammer::ExchangeWrite(const Region& region, uint32_t offset, uint8_t count) {
  // A block that does not fit a request fails the region before any byte is
  // copied past the request area.
  if (count > kMaxWriteData || offset + count > region.data.size()) {
    SetFault(StageFault::kRefused);
    return false;
  }
  uint8_t* data = PutWriteBlockRequest(m_link.m_txPacket, region.start + offset, count);
  std::copy_n(region.data.data() + offset, count, data);
  bool ok = true;
  if (region.Ciphered()) {
    // A refused block is still sent, and fails the region afterwards.
    ok = EncipherWords(data, static_cast<uint8_t>(count / 4));
  }
  if (!Exchange(true)) return false;
  if (!Acknowledged()) return false;
  if (!ok) {
    SetFault(StageFault::kRefused);
    return false;
  }
  if (stageOpen_) record_.stages.back().fileBytes += count;
  return true;
}

bool ModuleProgrammer::ExchangeVerify(const Region& region, uint32_t offset, uint8_t count) {
  if (offset + count > region.data.size()) {
    SetFault(StageFault::kRefused);
    return false;
  }
  PutReadBlockRequest(m_link.m_txPacket, region.start + offset, count);
  if (!Exchange(true)) return false;

  uint8_t* rx = m_link.m_rxPacket;
  const uint8_t format = rx[1 + kReadFormatAt];
  // A reply that does not carry every byte asked for fails: stale bytes of an
  // earlier reply are never compared.
  if (rx[1] != RSP_DATA || (format != kFormatPlain && format != kFormatEnciphered) ||
      rx[0] < kReadDataAt + count) {
    SetFault(StageFault::kRefused);
    return false;
  }
  uint8_t* data = rx + 1 + kReadDataAt;
  bool ok = true;
  if (format == kFormatEnciphered && region.Ciphered()) {
    ok = DecipherWords(data, static_cast<uint8_t>(count / 4));
  }
  if (!ok) SetFault(StageFault::kRefused);
  // Every byte is compared, also after a difference.
  if (!std::equal(data, data + count, region.data.data() + offset)) {
    stepCause_ = "the module holds other bytes than the file";
    SetFault(StageFault::kDifferentBytes);
    ok = false;
  }
  if (ok && stageOpen_) record_.stages.back().fileBytes += count;
  return ok;
}

bool ModuleProgrammer::ExchangeBlocks(const Region& region, uint8_t blockSize,
                                      BlockExchange exchange) {
  host_.SetProgressRange(0, kProgressMax);
  bool ok = blockSize != 0;  // a block size of 0 would never advance
  for (uint32_t offset = 0; ok && offset < region.length; offset += blockSize) {
    status_.progress = static_cast<int>(offset * kProgressMax / region.length);
    host_.SetProgressPos(status_.progress);
    Refresh();
    ok = (this->*exchange)(region, offset, blockSize);
  }
  status_.progress = 0;
  host_.SetProgressPos(0);
  Refresh();
  return ok;
}

bool ModuleProgrammer::ExchangeWhole(const Region& region, BlockExchange exchange) {
  const bool ok = (this->*exchange)(region, 0, static_cast<uint8_t>(region.length));
  host_.SetProgressPos(0);
  Refresh();
  return ok;
}

bool ModuleProgrammer::WritePM() {
  return ExchangeBlocks({m_image.pm, kPmBase, m_image.memoryMap->pmSize, true},
                        identity_.writeBlockSize, &ModuleProgrammer::ExchangeWrite);
}
bool ModuleProgrammer::WriteID() {
  return ExchangeWhole({m_image.id, m_image.memoryMap->idBase, m_image.memoryMap->idSize, false},
                       &ModuleProgrammer::ExchangeWrite);
}
bool ModuleProgrammer::WriteEE() {
  return ExchangeBlocks({m_image.ee, m_image.memoryMap->eeBase, m_image.memoryMap->eeSize, true},
                        identity_.writeBlockSize, &ModuleProgrammer::ExchangeWrite);
}
bool ModuleProgrammer::WriteCL() {
  return ExchangeWhole({m_image.cl, m_image.memoryMap->clBase, m_image.memoryMap->clSize, false},
                       &ModuleProgrammer::ExchangeWrite);
}
bool ModuleProgrammer::VerifyPM() {
  return ExchangeBlocks({m_image.pm, kPmBase, m_image.memoryMap->pmSize, true},
                        identity_.readBlockSize, &ModuleProgrammer::ExchangeVerify);
}
bool ModuleProgrammer::VerifyID() {
  return ExchangeWhole({m_image.id, m_image.memoryMap->idBase, m_image.memoryMap->idSize, false},
                       &ModuleProgrammer::ExchangeVerify);
}
bool ModuleProgrammer::VerifyEE() {
  return ExchangeBlocks({m_image.ee, m_image.memoryMap->eeBase, m_image.memoryMap->eeSize, true},
                        identity_.readBlockSize, &ModuleProgrammer::ExchangeVerify);
}
bool ModuleProgrammer::VerifyCL() {
  return ExchangeWhole({m_image.cl, m_image.memoryMap->clBase, m_image.memoryMap->clSize, false},
                       &ModuleProgrammer::ExchangeVerify);
}

}  // namespace kestro
