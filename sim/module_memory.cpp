#include "sim/module_memory.h"

#include <algorithm>
#include <cstring>

#include "firmware/memory_map.h"

namespace kestro {

namespace {

constexpr uint8_t kErased = 0xFF;

uint32_t LargestPmSize() {
  uint32_t size = 0;
  for (int i = 0; i < kMemoryMapCount; ++i)
    size = std::max(size, GetMemoryMap(i).pmSize);
  return size;
}

}  // namespace

ModuleMemory::ModuleMemory() {
  // Every map places ID, CL and EE alike; the first one describes them all.
  const MemoryMap& map = GetMemoryMap(0);
  areas_[static_cast<int>(SimRegion::kPm)] = {kPmBase, std::vector<uint8_t>(LargestPmSize())};
  areas_[static_cast<int>(SimRegion::kId)] = {map.idBase, std::vector<uint8_t>(map.idSize)};
  areas_[static_cast<int>(SimRegion::kCl)] = {map.clBase, std::vector<uint8_t>(map.clSize)};
  areas_[static_cast<int>(SimRegion::kEe)] = {map.eeBase, std::vector<uint8_t>(map.eeSize)};
  Reset();
}

void ModuleMemory::Reset() {
  for (Area& area : areas_)
    std::fill(area.bytes.begin(), area.bytes.end(), kErased);
}

const ModuleMemory::Area* ModuleMemory::AreaFor(uint32_t address) const {
  for (const Area& area : areas_) {
    if (address >= area.base && address - area.base < area.bytes.size()) return &area;
  }
  return nullptr;
}

bool ModuleMemory::Write(uint32_t address, const uint8_t* data, size_t length) {
  const Area* found = AreaFor(address);
  if (found == nullptr) return false;
  const size_t offset = address - found->base;
  if (length > found->bytes.size() - offset) return false;
  Area& area = areas_[found - areas_];
  if (length > 0) std::memcpy(area.bytes.data() + offset, data, length);
  return true;
}

uint8_t ModuleMemory::ByteAt(uint32_t address) const {
  const Area* area = AreaFor(address);
  return area == nullptr ? kErased : area->bytes[address - area->base];
}

const std::vector<uint8_t>& ModuleMemory::Region(SimRegion region) const {
  return areas_[static_cast<int>(region)].bytes;
}

}  // namespace kestro
