// The memory the simulated module holds: PM, ID, EE and CL at their device
// addresses, erased (kErasedByte) at the start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "firmware/memory_map.h"

namespace kestro {

class ModuleMemory {
 public:
  ModuleMemory();

  // Erases every region.
  void Reset();

  // Stores `length` bytes at `address`. Refuses (false, nothing stored) unless
  // the whole run lies inside one region.
  bool Write(uint32_t address, const uint8_t* data, size_t length);

  // The byte at `address`; kErasedByte outside every region.
  uint8_t ByteAt(uint32_t address) const;

  // PM holds the largest program memory of any map; the others their region size.
  const std::vector<uint8_t>& Region(MemoryRegion region) const;

 private:
  struct Area {
    uint32_t base;
    std::vector<uint8_t> bytes;
  };
  const Area* AreaFor(uint32_t address) const;

  Area areas_[kMemoryRegionCount];
};

}  // namespace kestro
