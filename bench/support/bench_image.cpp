/*
 * Builds Intel HEX text for every region of the bench memory map, filled with seeded pseudo-random
 * bytes, and parses it into a FirmwareImage handed to a programmer. Each region gets an extended
 * linear address record, then data records written by AppendRecord. One mt19937 is drawn through
 * the four regions in order, so a given seed yields the same text each time.
 */
#include "bench/support/bench_image.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "firmware/firmware_image.h"
#include "firmware/memory_map.h"

namespace kestro::bench {

namespace {

constexpr uint32_t kRecordBytes = 16;
constexpr uint8_t kTypeData = 0x00;
constexpr uint8_t kTypeEnd = 0x01;
constexpr uint8_t kTypeExtendedLinear = 0x04;

void AppendRecord(std::string& text, uint8_t type, uint16_t address, const uint8_t* data,
                  size_t count) {
  char head[16];
  std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(count), address, type);
  text += head;
  // The checksum is the two's complement of the low byte of the sum of the count, both address
  // bytes, the type and the data. For count 2, address 0, type 4 and data 00 00, the sum is 6 and
  // the checksum is FA.
  unsigned sum = static_cast<unsigned>(count) + (address >> 8) + (address & 0xFF) + type;
  char pair[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", data[i]);
    text += pair;
    sum += data[i];
  }
  std::snprintf(pair, sizeof pair, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  text += pair;
  text += "\r\n";
}

// One region at device address `base`, `size` bytes, in 16-byte records behind
// its extended linear address record.
void AppendRegion(std::string& text, uint32_t base, uint32_t size, std::mt19937& random) {
  const uint8_t upper[2] = {static_cast<uint8_t>(base >> 24), static_cast<uint8_t>(base >> 16)};
  AppendRecord(text, kTypeExtendedLinear, 0, upper, sizeof upper);
  std::vector<uint8_t> data(size);
  for (uint8_t& byte : data)
    byte = static_cast<uint8_t>(random());
  for (uint32_t offset = 0; offset < size; offset += kRecordBytes) {
    // When a region's size is not a multiple of 16, its last record is shorter. Each record holds
    // only the low 16 bits of its address; the extended record holds the upper 16.
    const uint32_t count = std::min(kRecordBytes, size - offset);
    AppendRecord(text, kTypeData, static_cast<uint16_t>((base + offset) & 0xFFFF),
                 data.data() + offset, count);
  }
}

}  // namespace

std::string BenchImageHexText(unsigned seed) {
  const MemoryMap& map = GetMemoryMap(kBenchMapIndex);
  std::mt19937 random(seed);
  std::string text;
  AppendRegion(text, kPmBase, map.pmSize, random);
  AppendRegion(text, map.idBase, map.idSize, random);
  AppendRegion(text, map.eeBase, map.eeSize, random);
  AppendRegion(text, map.clBase, map.clSize, random);
  AppendRecord(text, kTypeEnd, 0, nullptr, 0);
  return text;
}

bool LoadBenchImage(ModuleProgrammer& programmer, unsigned seed) {
  const std::string text = BenchImageHexText(seed);
  FirmwareImage image;
  image.memoryMap = &GetMemoryMap(kBenchMapIndex);
  if (!ParseHexRecords(image, reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
    return false;
  }
  image.tagO[0] = 0x01;
  image.tagO[1] = 0x02;
  image.tagS = 0x0010;
  image.tagL = 0x2000;
  image.loaded = true;
  programmer.UseImage(std::move(image));
  return true;
}

}  // namespace kestro::bench
