// Invariants of a FirmwareImage shared by the fuzz targets that fill one.
#pragma once

#include <cstdint>
#include <vector>

#include "firmware/firmware_image.h"
#include "fuzz/fuzz_check.h"

namespace kestro {

inline bool NoRegionPresent(const FirmwareImage& image) {
  return image.pm.empty() && image.id.empty() && image.ee.empty() && image.cl.empty();
}

// Regions of the wrong sizes standing in for an earlier load: whatever the
// outcome, nothing of them may survive the next one.
inline void FillWithStaleRegions(FirmwareImage& image) {
  image.pm.assign(5, 0xA5);
  image.id.assign(3, 0xA5);
  image.ee.assign(2, 0xA5);
  image.cl.assign(1, 0xA5);
  image.loaded = true;
}

// A present region has exactly its size in the image's memory map.
inline void CheckRegionSizes(const FirmwareImage& image) {
  KESTRO_FUZZ_CHECK(image.memoryMap != nullptr);
  const MemoryMap& map = *image.memoryMap;
  KESTRO_FUZZ_CHECK(image.pm.empty() || image.pm.size() == map.pmSize);
  KESTRO_FUZZ_CHECK(image.id.empty() || image.id.size() == map.idSize);
  KESTRO_FUZZ_CHECK(image.ee.empty() || image.ee.size() == map.eeSize);
  KESTRO_FUZZ_CHECK(image.cl.empty() || image.cl.size() == map.clSize);
}

// The checksum takes an absent PM or CL region as erased memory: it must equal
// the checksum of the same image with those regions present and erased.
inline uint16_t CheckedImageChecksum(const FirmwareImage& image) {
  const uint16_t checksum = ComputeImageChecksum(image);
  if (image.pm.empty() || image.cl.empty()) {
    FirmwareImage erased;
    erased.memoryMap = image.memoryMap;
    const MemoryMap& map = *image.memoryMap;
    erased.pm = image.pm.empty() ? std::vector<uint8_t>(map.pmSize, kErasedByte) : image.pm;
    erased.cl = image.cl.empty() ? std::vector<uint8_t>(map.clSize, kErasedByte) : image.cl;
    KESTRO_FUZZ_CHECK(ComputeImageChecksum(erased) == checksum);
  }
  return checksum;
}

}  // namespace kestro
