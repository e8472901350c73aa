/*
 * Region data is enciphered and deciphered in place as 8-byte blocks of two little-endian words.
 * Both public functions hand each whole block to one of the two round functions through
 * ForEachBlock.
 */
#include "protocol/payload_cipher.h"

#include <cstddef>

namespace kestro {

namespace {

constexpr uint32_t kPayloadKey[4] = {0x5E1F9A33u, 0xC07D42B8u, 0xE6A1093Fu, 0x7CD25B14u};
constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr int kCycles = 16;
constexpr uint32_t kDecipherStartSum = kDelta * kCycles;  // 0xE3779B90

// Little-endian: the bytes 01 02 03 04 give 0x04030201, and StoreWord writes them back in that
// order.
uint32_t LoadWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void StoreWord(uint8_t* p, uint32_t w) {
  p[0] = static_cast<uint8_t>(w);
  p[1] = static_cast<uint8_t>(w >> 8);
  p[2] = static_cast<uint8_t>(w >> 16);
  p[3] = static_cast<uint8_t>(w >> 24);
}

void EncipherBlock(uint8_t* block) {
  uint32_t y = LoadWord(block), z = LoadWord(block + 4), sum = 0;
  const uint32_t* k = kPayloadKey;
  for (int i = 0; i < kCycles; ++i) {
    sum += kDelta;
    y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
    z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
  }
  StoreWord(block, y);
  StoreWord(block + 4, z);
}

// Undoes EncipherBlock by running its rounds backwards: z before y, subtracting, with sum starting
// at the last value it reached and falling after each cycle.
void DecipherBlock(uint8_t* block) {
  uint32_t y = LoadWord(block), z = LoadWord(block + 4), sum = kDecipherStartSum;
  const uint32_t* k = kPayloadKey;
  for (int i = 0; i < kCycles; ++i) {
    z -= ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
    y -= ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
    sum -= kDelta;
  }
  StoreWord(block, y);
  StoreWord(block + 4, z);
}

template <typename BlockFn>
bool ForEachBlock(uint8_t* words, uint8_t wordCount, BlockFn fn) {
  // Only whole 8-byte blocks are used: a count of 5 gives 2 blocks, 16 bytes, and a count of 0 or
  // 1 returns false.
  const unsigned blocks = wordCount / 2u;
  if (blocks == 0) return false;
  for (unsigned b = 0; b < blocks; ++b)
    fn(words + 8 * std::size_t{b});
  return true;
}

}  // namespace

bool EncipherWords(uint8_t* words, uint8_t wordCount) {
  return ForEachBlock(words, wordCount, EncipherBlock);
}

bool DecipherWords(uint8_t* words, uint8_t wordCount) {
  return ForEachBlock(words, wordCount, DecipherBlock);
}

}  // namespace kestro
