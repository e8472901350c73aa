// Writing the image's regions to the module and reading them back to compare.
#include <algorithm>

#include "programming/payload_cipher.h"
#include "programming/programmer.h"
#include "programming/request_layout.h"

namespace kestro {

namespace {

constexpr int kProgressMax = 100;
// Regions shorter than one cipher block travel plain.
constexpr uint32_t kCipherBlockBytes = 8;
constexpr size_t kMaxBlockData = kPacketPayloadMax - kWriteBlockHeader;

}  // namespace

struct CProgrammer::Region {
  const std::vector<uint8_t>& data;
  uint32_t start;   // device address of byte 0
  uint32_t length;  // bytes in the region
  bool blockWise;   // sent in blocks of the module's block size

  // Blocks are always ciphered; a whole region only when it fills a cipher block.
  bool Ciphered() const { return blockWise || length >= kCipherBlockBytes; }
};

bool CProgrammer::ExchangeWrite(const Region& region, uint32_t offset, uint8_t count) {
  // A block that does not fit a request fails the region before any byte is
  // copied past the request area.
  if (count > kMaxBlockData || offset + count > region.data.size()) return false;
  uint8_t* tx = m_link.m_txPacket;
  PutRequestCode(tx, CMD_WRITE_BLOCK, static_cast<uint8_t>(kWriteBlockHeader + count));
  PutAddress24(tx + 3, region.start + offset);
  uint8_t* data = tx + 1 + kWriteBlockHeader;
  std::copy_n(region.data.data() + offset, count, data);
  bool ok = true;
  if (region.Ciphered()) {
    // A refused block is still sent, and fails the region afterwards.
    ok = EncipherWords(data, static_cast<uint8_t>(count / 4));
  }
  if (!Exchange(true) || m_link.m_rxPacket[1] != RSP_ACK) ok = false;
  return ok;
}

bool CProgrammer::ExchangeVerify(const Region& region, uint32_t offset, uint8_t count) {
  if (offset + count > region.data.size()) return false;
  uint8_t* tx = m_link.m_txPacket;
  PutRequestCode(tx, CMD_READ_BLOCK, kReadBlockLength);
  tx[3] = count;
  PutAddress24(tx + 4, region.start + offset);
  if (!Exchange(true)) return false;

  uint8_t* rx = m_link.m_rxPacket;
  const uint8_t format = rx[2];
  if (rx[1] != RSP_DATA || (format != kFormatPlain && format != kFormatEnciphered)) return false;
  // A reply that does not carry every byte asked for fails: stale bytes of an
  // earlier reply are never compared.
  if (rx[0] < kReadReplyHeader + count) return false;
  uint8_t* data = rx + 1 + kReadReplyHeader;
  bool ok = true;
  if (format == kFormatEnciphered && region.Ciphered()) {
    ok = DecipherWords(data, static_cast<uint8_t>(count / 4));
  }
  // Every byte is compared, also after a difference.
  if (!std::equal(data, data + count, region.data.data() + offset)) ok = false;
  return ok;
}

bool CProgrammer::ExchangeBlocks(const Region& region, uint8_t blockSize, BlockExchange exchange) {
  host_.SetProgressRange(0, kProgressMax);
  bool ok = blockSize != 0;  // a block size of 0 would never advance
  for (uint32_t offset = 0; ok && offset < region.length; offset += blockSize) {
    host_.SetProgressPos(static_cast<int>(offset * kProgressMax / region.length));
    Refresh();
    ok = (this->*exchange)(region, offset, blockSize);
  }
  host_.SetProgressPos(0);
  Refresh();
  return ok;
}

bool CProgrammer::ExchangeWhole(const Region& region, BlockExchange exchange) {
  const bool ok = (this->*exchange)(region, 0, static_cast<uint8_t>(region.length));
  host_.SetProgressPos(0);
  Refresh();
  return ok;
}

bool CProgrammer::WritePM() {
  return ExchangeBlocks({m_image.pm, kPmBase, m_image.memoryMap->pmSize, true}, m_writeBlockSize,
                        &CProgrammer::ExchangeWrite);
}
bool CProgrammer::WriteID() {
  return ExchangeWhole({m_image.id, m_image.memoryMap->idBase, m_image.memoryMap->idSize, false},
                       &CProgrammer::ExchangeWrite);
}
bool CProgrammer::WriteEE() {
  return ExchangeBlocks({m_image.ee, m_image.memoryMap->eeBase, m_image.memoryMap->eeSize, true},
                        m_writeBlockSize, &CProgrammer::ExchangeWrite);
}
bool CProgrammer::WriteCL() {
  return ExchangeWhole({m_image.cl, m_image.memoryMap->clBase, m_image.memoryMap->clSize, false},
                       &CProgrammer::ExchangeWrite);
}
bool CProgrammer::VerifyPM() {
  return ExchangeBlocks({m_image.pm, kPmBase, m_image.memoryMap->pmSize, true}, m_readBlockSize,
                        &CProgrammer::ExchangeVerify);
}
bool CProgrammer::VerifyID() {
  return ExchangeWhole({m_image.id, m_image.memoryMap->idBase, m_image.memoryMap->idSize, false},
                       &CProgrammer::ExchangeVerify);
}
bool CProgrammer::VerifyEE() {
  return ExchangeBlocks({m_image.ee, m_image.memoryMap->eeBase, m_image.memoryMap->eeSize, true},
                        m_readBlockSize, &CProgrammer::ExchangeVerify);
}
bool CProgrammer::VerifyCL() {
  return ExchangeWhole({m_image.cl, m_image.memoryMap->clBase, m_image.memoryMap->clSize, false},
                       &CProgrammer::ExchangeVerify);
}

}  // namespace kestro
