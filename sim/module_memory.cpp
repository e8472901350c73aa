/*
 * Keeps one byte buffer per memory region at that region's device base address, sized from the
 * memory maps and filled with kErasedByte. Reads and writes find their buffer by scanning the
 * areas for the first one whose address range holds the address. Region() hands out a buffer by
 * its MemoryRegion index.
 */
#include "sim/module_memory.h"

#include <algorithm>
#include <cstring>

namespace kestro {

namespace {

// Scans every map so that one PM buffer can hold the program memory of whichever map a later
// connect names.
uint32_t LargestPmSize() {
  uint32_t size = 0;
  for (int i = 0; i < kMemoryMapCount; ++i)
    size = std::max(size, GetMemoryMap(i).pmSize);
  return size;
}

}  // namespace

ModuleMemory::ModuleMemory() {
  // Every map places ID, EE and CL alike; the first one describes them all.
  // PM is as large as the largest of any map.
  const MemoryMap& map = GetMemoryMap(0);
  for (int i = 0; i < kMemoryRegionCount; ++i) {
    const MemoryRegion region = static_cast<MemoryRegion>(i);
    const RegionSpan span = RegionOf(map, region);
    const uint32_t size = region == MemoryRegion::kPm ? LargestPmSize() : span.size;
    // areas_ is indexed by the MemoryRegion value, and Region() relies on that order.
    areas_[i] = {span.base, std::vector<uint8_t>(size)};
  }
  Reset();
}

void ModuleMemory::Reset() {
  for (Area& area : areas_)
    std::fill(area.bytes.begin(), area.bytes.end(), kErasedByte);
}

const ModuleMemory::Area* ModuleMemory::AreaFor(uint32_t address) const {
  for (const Area& area : areas_) {
    // The subtraction runs only once address >= base, so it cannot wrap; for example, base
    // 0x200000 with 8 bytes covers 0x200000 to 0x200007.
    if (address >= area.base && address - area.base < area.bytes.size()) return &area;
  }
  return nullptr;
}

bool ModuleMemory::Write(uint32_t address, const uint8_t* data, size_t length) {
  const Area* found = AreaFor(address);
  if (found == nullptr) return false;
  const size_t offset = address - found->base;
  // offset is below the size, so this difference cannot wrap; a run that would reach past the
  // area's end is refused whole.
  if (length > found->bytes.size() - offset) return false;
  // Turns the const pointer from AreaFor back into the mutable element through its index.
  Area& area = areas_[found - areas_];
  if (length > 0) std::memcpy(area.bytes.data() + offset, data, length);
  return true;
}

uint8_t ModuleMemory::ByteAt(uint32_t address) const {
  const Area* area = AreaFor(address);
  return area == nullptr ? kErasedByte : area->bytes[address - area->base];
}

const std::vector<uint8_t>& ModuleMemory::Region(MemoryRegion region) const {
  return areas_[static_cast<int>(region)].bytes;
}

}  // namespace kestro
