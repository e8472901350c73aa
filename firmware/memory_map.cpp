/*
 * Holds the constant layouts of the supported products: eight maps that share fixed ID, CL and EE
 * regions and differ in PM size, CL mask row and protectFix, plus a table from product code to
 * map.
 */
#include "firmware/memory_map.h"

namespace kestro {

namespace {

// Geometry shared by every map: ID, CL and EE regions at fixed device addresses.
constexpr uint32_t kIdBase = 0x200000;
constexpr uint8_t kIdSize = 8;
constexpr uint32_t kClBase = 0x300000;
constexpr uint32_t kEeBase = 0xF00000;
constexpr uint16_t kEeSize = 256;

// The three PM sizes.
constexpr uint32_t kPm8K = 0x2000;
constexpr uint32_t kPm16K = 0x4000;
constexpr uint32_t kPm32K = 0x8000;

using Mask = std::array<uint8_t, kClSize>;

// Configuration mask rows, one per map.
constexpr Mask kClMaskRows[kMemoryMapCount] = {
    {0x00, 0x27, 0x0F, 0x0F, 0x00, 0x01, 0x85, 0x00, 0x03, 0xC0, 0x03, 0xE0, 0x03, 0x40},
    {0x00, 0x27, 0x0F, 0x0F, 0x00, 0x01, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40},
    {0x3F, 0xCF, 0x3F, 0x1F, 0x00, 0x87, 0xE5, 0x00, 0x07, 0xC0, 0x07, 0xE0, 0x07, 0x40},
    {0x3F, 0xCF, 0x3F, 0x1F, 0x00, 0x87, 0xE5, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40},
    {0x00, 0xCF, 0x1F, 0x1F, 0x00, 0x17, 0xFD, 0x00, 0x03, 0xC0, 0x03, 0xE0, 0x03, 0x40},
    {0x00, 0xCF, 0x0F, 0x1F, 0x00, 0x83, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40},
    {0x00, 0xCF, 0x1F, 0x1F, 0x00, 0x87, 0xC5, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40},
    {0x00, 0xCF, 0x1F, 0x1F, 0x00, 0x87, 0xC5, 0x00, 0x03, 0xC0, 0x03, 0xE0, 0x03, 0x40},
};

// Row `code` of kClMaskRows becomes the mask, so mapCode and the mask row match the position the
// map is given in kMemoryMaps.
constexpr MemoryMap MakeMap(uint8_t code, uint32_t pmSize, bool protectFix) {
  return MemoryMap{pmSize,  kIdBase, kIdSize, kClBase,           kClSize,
                   kEeBase, kEeSize, code,    kClMaskRows[code], protectFix};
}

// Entry n is built with code n, which GetMemoryMap relies on: index 4 returns the 8K-PM map with
// mask row 4 and no protect fix.
constexpr MemoryMap kMemoryMaps[kMemoryMapCount] = {
    MakeMap(0, kPm16K, true),  MakeMap(1, kPm32K, true),  MakeMap(2, kPm16K, true),
    MakeMap(3, kPm32K, true),  MakeMap(4, kPm8K, false),  MakeMap(5, kPm8K, false),
    MakeMap(6, kPm32K, false), MakeMap(7, kPm16K, false),
};

constexpr int kNoMap = -1;

// Memory map of each product code 0..29; kNoMap where the product is unsupported.
// clang-format off
constexpr int kProductTable[kProductCodeCount] = {
    /*  0.. 9 */ 0,      1,      0,      1,      2,      3,      2,      3,      kNoMap, 4,
    /* 10..19 */ kNoMap, 4,      6,      kNoMap, 6,      kNoMap, kNoMap, kNoMap, 6,      kNoMap,
    /* 20..29 */ 6,      kNoMap, kNoMap, kNoMap, 5,      5,      7,      7,      7,      7,
};
// clang-format on

}  // namespace

// `index` must be 0..7; it indexes the array directly.
const MemoryMap& GetMemoryMap(int index) {
  return kMemoryMaps[index];
}

// Codes 30 and above return nullptr before the table is read; below that, code 8 is kNoMap and
// gives nullptr, while code 9 gives map 4.
const MemoryMap* MemoryMapForProduct(uint32_t productCode) {
  if (productCode >= kProductCodeCount) return nullptr;
  const int map = kProductTable[productCode];
  return map == kNoMap ? nullptr : &kMemoryMaps[map];
}

}  // namespace kestro
