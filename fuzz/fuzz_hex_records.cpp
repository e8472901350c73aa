// Intel HEX records into a firmware image, then its checksum.
//
// Input: one byte that picks the memory map (its value modulo 8), then the hex
// text. The text sits in a heap buffer of exactly its length, so a read past
// its end is caught.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "firmware/firmware_image.h"
#include "firmware/memory_map.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/image_checks.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const MemoryMap& map = GetMemoryMap(data[0] % kMemoryMapCount);
  const std::vector<uint8_t> text(data + 1, data + size);

  FirmwareImage image;
  FillWithStaleRegions(image);
  image.memoryMap = &map;
  const bool parsed = ParseHexRecords(image, text.data(), text.size());
  KESTRO_FUZZ_CHECK(image.memoryMap == &map);

  // The form that tells where it stopped accepts exactly the same texts, and
  // points inside the text.
  FirmwareImage again;
  again.memoryMap = &map;
  HexParseStop stop;
  KESTRO_FUZZ_CHECK(ParseHexRecords(again, text.data(), text.size(), stop) == parsed);
  KESTRO_FUZZ_CHECK((stop.fault == HexFault::kNone) == parsed);
  KESTRO_FUZZ_CHECK(parsed || stop.offset <= text.size());
  ReleaseImage(again);

  if (!parsed) {
    KESTRO_FUZZ_CHECK(NoRegionPresent(image));
    return 0;
  }
  KESTRO_FUZZ_CHECK(!text.empty() && text[0] == ':');
  // An accepted text wrote at least one byte, so some region is present.
  KESTRO_FUZZ_CHECK(!NoRegionPresent(image));
  CheckRegionSizes(image);
  CheckedImageChecksum(image);

  ReleaseImage(image);
  KESTRO_FUZZ_CHECK(NoRegionPresent(image));
  return 0;
}
