// Constant memory layouts of the supported products, and the table that maps a
// product code to its layout. These tables live here and nowhere else.
#pragma once

#include <array>
#include <cstdint>

namespace kestro {

constexpr int kClSize = 14;

struct MemoryMap {
  uint32_t pmSize;
  uint32_t idBase;
  uint8_t idSize;
  uint32_t clBase;
  uint8_t clSize;
  uint32_t eeBase;
  uint16_t eeSize;
  uint8_t mapCode;
  std::array<uint8_t, kClSize> clMask;
  bool protectFix;
};

constexpr int kMemoryMapCount = 8;
constexpr uint32_t kProductCodeCount = 30;
constexpr uint32_t kPmBase = 0x000000;

// The regions of a product's memory, in the order they go to the module.
enum class MemoryRegion { kPm, kId, kEe, kCl };
constexpr int kMemoryRegionCount = 4;

// A byte of erased memory: what a region holds where nothing was written.
constexpr uint8_t kErasedByte = 0xFF;

// Where a region lies on the device: the address of its first byte and its
// length in bytes.
struct RegionSpan {
  uint32_t base;
  uint32_t size;
};
constexpr RegionSpan RegionOf(const MemoryMap& map, MemoryRegion region) {
  switch (region) {
    case MemoryRegion::kPm:
      return {kPmBase, map.pmSize};
    case MemoryRegion::kId:
      return {map.idBase, map.idSize};
    case MemoryRegion::kEe:
      return {map.eeBase, map.eeSize};
    case MemoryRegion::kCl:
      return {map.clBase, map.clSize};
  }
  return {0, 0};
}

// The map numbered `index` (0..7).
const MemoryMap& GetMemoryMap(int index);

// The layout of a product, or nullptr when the product is not supported.
const MemoryMap* MemoryMapForProduct(uint32_t productCode);

}  // namespace kestro
