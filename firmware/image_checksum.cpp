#include "firmware/firmware_image.h"

namespace kestro {

namespace {

constexpr uint8_t kErased = 0xFF;
constexpr int kProtectByte = 8;
constexpr int kProtectBitByte = 9;
constexpr uint8_t kProtectBit = 0x40;

}  // namespace

uint16_t ComputeImageChecksum(const FirmwareImage& image) {
  const MemoryMap& map = *image.memoryMap;
  uint32_t sum = 0;
  // An absent region was never written by the file: it is erased memory.
  if (image.pm.empty()) {
    sum = map.pmSize * kErased;
  } else {
    for (uint32_t i = 0; i < map.pmSize; ++i)
      sum += image.pm[i];
  }

  std::array<uint8_t, kClSize> cl;
  cl.fill(kErased);
  if (!image.cl.empty()) {
    for (int i = 0; i < map.clSize; ++i)
      cl[i] = image.cl[i];
  }
  if (map.protectFix) {
    cl[kProtectByte] = kErased;
    cl[kProtectBitByte] |= kProtectBit;
  }
  for (int i = 0; i < map.clSize; ++i)
    sum += map.clMask[i] & cl[i];
  return static_cast<uint16_t>(sum & 0xFFFF);
}

}  // namespace kestro
