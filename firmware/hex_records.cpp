#include "firmware/firmware_image.h"
#include "firmware/hex_number.h"
#include "firmware/product_header.h"

namespace kestro {

namespace {

constexpr uint32_t kMaxRecordCount = 16;
constexpr size_t kLineEndLength = 2;  // CR LF, skipped without being looked at

constexpr uint32_t kTypeData = 0x00;
constexpr uint32_t kTypeEnd = 0x01;
constexpr uint32_t kTypeExtendedLinear = 0x04;

// Upper 16 bits of a region's device address, as an extended linear address
// record gives them.
constexpr uint32_t UpperAddress(uint32_t base) {
  return base >> 16;
}

// The slow path of a field: blanks before it, or a character that ends it early.
uint32_t FieldValueSlow(const uint8_t* p, size_t width) {
  return static_cast<uint32_t>(ReadHexNumber(p, width).low);
}

inline uint32_t ByteField(const uint8_t* p) {
  const uint8_t high = kHexDigits.value[p[0]];
  const uint8_t low = kHexDigits.value[p[1]];
  if ((high | low) < 16) return static_cast<uint32_t>(high << 4 | low);
  return FieldValueSlow(p, 2);
}

inline uint32_t WordField(const uint8_t* p) {
  const uint8_t d0 = kHexDigits.value[p[0]];
  const uint8_t d1 = kHexDigits.value[p[1]];
  const uint8_t d2 = kHexDigits.value[p[2]];
  const uint8_t d3 = kHexDigits.value[p[3]];
  if ((d0 | d1 | d2 | d3) < 16) return static_cast<uint32_t>(d0 << 12 | d1 << 8 | d2 << 4 | d3);
  return FieldValueSlow(p, 4);
}

inline uint32_t ByteSum(uint32_t word) {
  return (word >> 8) + (word & 0xFF);
}

struct Region {
  std::vector<uint8_t>* buffer;
  uint32_t size;
  bool used;
};

// Reads every record; stops at the first fault and returns it, with `stopAt`
// where the record at fault starts. Data lands in the regions, which the
// caller releases on failure. `wroteData` tells whether any record wrote at
// least one byte.
HexFault ReadRecords(Region (&regions)[kMemoryRegionCount], const MemoryMap& map,
                     const uint8_t* text, size_t length, bool& wroteData, size_t& stopAt) {
  const uint32_t idUpper = UpperAddress(map.idBase);
  const uint32_t clUpper = UpperAddress(map.clBase);
  const uint32_t eeUpper = UpperAddress(map.eeBase);

  uint32_t upperAddress = 0;
  size_t pos = 0;
  // ':' + count + address + type, then the data, checksum and line end.
  constexpr size_t kHeadLength = 1 + 2 + 4 + 2;
  constexpr size_t kTailLength = 2 + kLineEndLength;
  for (;;) {
    // Here pos < length: the text is not empty and every record but the end
    // record is followed by more.
    stopAt = pos;
    const uint8_t* rec = text + pos;
    if (rec[0] != static_cast<uint8_t>(kHexRecordMark)) return HexFault::kNoRecordMark;
    if (length - pos < kHeadLength) return HexFault::kCutShort;
    const uint32_t count = ByteField(rec + 1);
    if (count > kMaxRecordCount) return HexFault::kTooLong;
    const uint32_t address = WordField(rec + 3);
    const uint32_t type = ByteField(rec + 7);
    uint32_t sum = count + ByteSum(address) + type;
    pos += kHeadLength;

    bool end = false;
    switch (type) {
      case kTypeData: {
        MemoryRegion index = MemoryRegion::kPm;
        if (upperAddress == idUpper) {
          index = MemoryRegion::kId;
        } else if (upperAddress == clUpper) {
          index = MemoryRegion::kCl;
        } else if (upperAddress == eeUpper) {
          index = MemoryRegion::kEe;
        }
        Region& region = regions[static_cast<int>(index)];
        if (address >= region.size || address + count > region.size) {
          return HexFault::kOutsideMemory;
        }
        region.used = true;
        if (length - pos < 2 * size_t{count}) return HexFault::kCutShort;
        uint8_t* out = region.buffer->data() + address;
        const uint8_t* in = text + pos;
        for (uint32_t i = 0; i < count; ++i) {
          const uint32_t value = ByteField(in + 2 * size_t{i});
          out[i] = static_cast<uint8_t>(value);
          sum += value;
        }
        pos += 2 * size_t{count};
        if (count > 0) wroteData = true;
        break;
      }
      case kTypeEnd:
        if (count != 0) return HexFault::kBadForm;
        end = true;
        break;
      case kTypeExtendedLinear: {
        if (count != 2 || address != 0) return HexFault::kBadForm;
        if (length - pos < 4) return HexFault::kCutShort;
        const uint32_t value = WordField(text + pos);
        if (value > 0xFF) return HexFault::kOutsideMemory;
        upperAddress = value;
        sum += ByteSum(value);
        pos += 4;
        break;
      }
      default:
        return HexFault::kUnknownType;
    }

    if (length - pos < kTailLength) return HexFault::kCutShort;
    sum += ByteField(text + pos);
    if ((sum & 0xFF) != 0) return HexFault::kBadChecksum;
    pos += kTailLength;

    // The end record's line end must close the text exactly; any other record
    // must be followed by more text.
    if (end) {
      if (pos == length) return HexFault::kNone;
      stopAt = pos;
      return HexFault::kTextAfterEnd;
    }
    if (pos == length) return HexFault::kNoEndRecord;
  }
}

}  // namespace

bool ParseHexRecords(FirmwareImage& image, const uint8_t* text, size_t length) {
  HexParseStop stop;
  return ParseHexRecords(image, text, length, stop);
}

bool ParseHexRecords(FirmwareImage& image, const uint8_t* text, size_t length, HexParseStop& stop) {
  ReleaseImage(image);
  stop = HexParseStop{};
  if (length == 0 || text == nullptr || image.memoryMap == nullptr) {
    stop.fault = HexFault::kNoEndRecord;
    return false;
  }
  const MemoryMap& map = *image.memoryMap;

  image.pm.assign(map.pmSize, kErasedByte);
  image.id.assign(map.idSize, kErasedByte);
  image.ee.assign(map.eeSize, kErasedByte);
  image.cl.assign(map.clSize, kErasedByte);

  // In the order of MemoryRegion.
  Region regions[kMemoryRegionCount] = {
      {&image.pm, map.pmSize, false},
      {&image.id, map.idSize, false},
      {&image.ee, map.eeSize, false},
      {&image.cl, map.clSize, false},
  };
  // A text that writes no byte anywhere holds no firmware, however well formed.
  bool wroteData = false;
  stop.fault = ReadRecords(regions, map, text, length, wroteData, stop.offset);
  if (stop.fault == HexFault::kNone && !wroteData) stop = {HexFault::kNoData, 0};
  if (stop.fault != HexFault::kNone) {
    ReleaseImage(image);
    return false;
  }
  // A region that no data record addressed is absent.
  for (Region& region : regions) {
    if (!region.used) std::vector<uint8_t>().swap(*region.buffer);
  }
  return true;
}

}  // namespace kestro
