// The in-memory form of a loaded firmware file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/memory_map.h"

namespace kestro {

// A region buffer is absent while it is empty: no region has size 0.
struct FirmwareImage {
  const MemoryMap* memoryMap = nullptr;
  std::vector<uint8_t> pm;
  std::vector<uint8_t> id;
  std::vector<uint8_t> ee;
  std::vector<uint8_t> cl;
  uint8_t tagO[2] = {0, 0};
  uint16_t tagS = 0;
  uint16_t tagL = 0;
  bool loaded = false;
};

// Fills the four regions from Intel HEX text of `length` bytes; `image.memoryMap`
// must be set. Never reads past `length`. A text none of whose records writes a
// byte is refused. On failure no region is present.
bool ParseHexRecords(FirmwareImage& image, const uint8_t* text, size_t length);

// The 16-bit checksum shown for an image and announced to the module. An absent
// PM or CL region counts as erased (all 0xFF).
uint16_t ComputeImageChecksum(const FirmwareImage& image);

// The checksum as the Checksum field shows it: four upper-case hexadecimal
// digits, e.g. "0A3F".
std::string FormatImageChecksum(uint16_t checksum);

// The checksum read back from the Checksum field's text, as the connect request
// announces it: the high byte from its first two characters and the low byte
// from its last two, each read as a hexadecimal number (0 when it is none).
uint16_t ImageChecksumFromText(const std::string& text);

// Frees the four region buffers. Safe on an empty image.
void ReleaseImage(FirmwareImage& image);

}  // namespace kestro
