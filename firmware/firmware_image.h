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
  uint32_t productCode = 0;  // the product the file is for, from its header
  bool loaded = false;
};

// The bytes of `region` in `image`; empty when the file wrote none of it.
inline const std::vector<uint8_t>& RegionBytes(const FirmwareImage& image, MemoryRegion region) {
  switch (region) {
    case MemoryRegion::kPm:
      return image.pm;
    case MemoryRegion::kId:
      return image.id;
    case MemoryRegion::kEe:
      return image.ee;
    case MemoryRegion::kCl:
      break;
  }
  return image.cl;
}

// Fills the four regions from Intel HEX text of `length` bytes; `image.memoryMap`
// must be set. Never reads past `length`. A text none of whose records writes a
// byte is refused. On failure no region is present.
bool ParseHexRecords(FirmwareImage& image, const uint8_t* text, size_t length);

// Why ParseHexRecords refused a text.
enum class HexFault {
  kNone,
  kNoRecordMark,   // the record does not start with ':'
  kCutShort,       // the text ends inside the record
  kTooLong,        // more than 16 data bytes
  kOutsideMemory,  // data, or an extended address, outside the product's memory
  kBadForm,        // an end or extended address record with the wrong count or address
  kUnknownType,    // a record type other than 00, 01 and 04
  kBadChecksum,    // the checksum byte does not match the record
  kNoEndRecord,    // the text ends without an end record (or is empty)
  kTextAfterEnd,   // more text follows the end record
  kNoData,         // no record writes a byte
};

// Where a parse stopped: the fault and the byte offset in the text of the
// record at fault (for kTextAfterEnd, of the text after the end record; 0 for
// kNoData, which is the whole text's).
struct HexParseStop {
  HexFault fault = HexFault::kNone;
  size_t offset = 0;
};

// ParseHexRecords, also telling in `stop` why and where a refused text failed.
// It accepts and refuses exactly the same texts.
bool ParseHexRecords(FirmwareImage& image, const uint8_t* text, size_t length, HexParseStop& stop);

// The 16-bit checksum shown for an image and announced to the module. An absent
// PM or CL region counts as erased (all 0xFF).
uint16_t ComputeImageChecksum(const FirmwareImage& image);

// The checksum as the Checksum field shows it: four upper-case hexadecimal
// digits, e.g. "0A3F".
std::string FormatImageChecksum(uint16_t checksum);

// Frees the four region buffers. Safe on an empty image.
void ReleaseImage(FirmwareImage& image);

}  // namespace kestro
