// The cipher that scrambles region data on the wire: TEA with its standard round
// and delta, run for 16 cycles, under a fixed key shared with the module.
#pragma once

#include <cstdint>

namespace kestro {

// Both work in place on `wordCount` little-endian 32-bit words starting at
// `words` (no alignment needed). The count is rounded down to even; below 2
// they return false and change nothing. A trailing odd word stays plain.
bool EncipherWords(uint8_t* words, uint8_t wordCount);
bool DecipherWords(uint8_t* words, uint8_t wordCount);

}  // namespace kestro
