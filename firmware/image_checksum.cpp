/*
 * Sums the PM bytes and the mask-filtered CL bytes of an image into a 16-bit checksum, and formats
 * it as four upper-case hex digits.
 */
#include "firmware/firmware_image.h"

namespace kestro {

namespace {

constexpr int kProtectByte = 8;
constexpr int kProtectBitByte = 9;
constexpr uint8_t kProtectBit = 0x40;

}  // namespace

std::string FormatImageChecksum(uint16_t checksum) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text(4, '0');
  // Fills from the last digit: 0x0A3F gives F, 3, A, 0 from right to left, so the text is "0A3F".
  for (int i = 3; i >= 0; --i, checksum = static_cast<uint16_t>(checksum >> 4))
    text[static_cast<size_t>(i)] = kHex[checksum & 0xF];
  return text;
}

uint16_t ComputeImageChecksum(const FirmwareImage& image) {
  const MemoryMap& map = *image.memoryMap;
  uint32_t sum = 0;
  // An absent region was never written by the file: it is erased memory.
  if (image.pm.empty()) {
    sum = map.pmSize * kErasedByte;
  } else {
    for (uint32_t i = 0; i < map.pmSize; ++i)
      sum += image.pm[i];
  }

  // Starts erased so that an absent CL region still adds 0xFF under each set mask bit.
  std::array<uint8_t, kClSize> cl;
  cl.fill(kErasedByte);
  if (!image.cl.empty()) {
    for (size_t i = 0; i < map.clSize; ++i)
      cl[i] = image.cl[i];
  }
  if (map.protectFix) {
    cl[kProtectByte] = kErasedByte;
    cl[kProtectBitByte] |= kProtectBit;
  }
  for (size_t i = 0; i < map.clSize; ++i)
    sum += map.clMask[i] & cl[i];
  return static_cast<uint16_t>(sum & 0xFFFF);
}

}  // namespace kestro
