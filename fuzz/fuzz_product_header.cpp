// The product header of a decrypted body, and the tag lookup it is built on.
//
// Input: the body. libFuzzer hands it over in a heap buffer of exactly its
// length, so a read past its end is caught.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "firmware/memory_map.h"
#include "firmware/product_header.h"
#include "fuzz/fuzz_check.h"

using namespace kestro;

namespace {

bool IsTagLetter(char c) {
  return c >= 'a' && c <= 'z';
}

bool IsOneOfTheMaps(const MemoryMap* map) {
  for (int i = 0; i < kMemoryMapCount; ++i) {
    if (map == &GetMemoryMap(i)) return true;
  }
  return false;
}

// Every tag letter's value is the run after the letter's first occurrence, up
// to the next tag letter or the end, and lies inside the header.
void CheckHeaderFields(std::string_view header) {
  for (char tag = 'a'; tag <= 'z'; ++tag) {
    const std::string_view value = GetHeaderField(header, tag);
    const size_t first = header.find(tag);
    if (first == std::string_view::npos) {
      KESTRO_FUZZ_CHECK(value.empty());
      continue;
    }
    if (value.empty()) {
      KESTRO_FUZZ_CHECK(first + 1 == header.size() || IsTagLetter(header[first + 1]));
      continue;
    }
    KESTRO_FUZZ_CHECK(value.data() == header.data() + first + 1);
    KESTRO_FUZZ_CHECK(value.size() <= header.size() - first - 1);
    for (char c : value)
      KESTRO_FUZZ_CHECK(!IsTagLetter(c));
    const size_t end = first + 1 + value.size();
    KESTRO_FUZZ_CHECK(end == header.size() || IsTagLetter(header[end]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ProductHeader header = ReadProductHeader(data, size);

  // The hex text runs from its offset to the end of the body.
  KESTRO_FUZZ_CHECK(header.hexOffset <= size);
  KESTRO_FUZZ_CHECK(header.hexLength <= size - header.hexOffset);
  KESTRO_FUZZ_CHECK(header.hexOffset + header.hexLength == size);

  if (header.memoryMap != nullptr) {
    KESTRO_FUZZ_CHECK(IsOneOfTheMaps(header.memoryMap));
    KESTRO_FUZZ_CHECK(header.versionAccepted);
    KESTRO_FUZZ_CHECK(MemoryMapForProduct(header.productCode) == header.memoryMap);
  }

  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const bool tagged = size > 0 && data[0] == 'H';
  if (tagged) {
    // The hex text starts at the first ":", or there is none.
    const size_t colon = body.find(':');
    KESTRO_FUZZ_CHECK(header.hexOffset == (colon == std::string_view::npos ? size : colon));
    CheckHeaderFields(body.substr(0, colon == std::string_view::npos ? 0 : colon));
  } else {
    KESTRO_FUZZ_CHECK(header.versionAccepted);
    // Three raw bytes: the product code and the two bytes of tagO.
    if (size >= 3) {
      KESTRO_FUZZ_CHECK(header.hexOffset == 3);
      KESTRO_FUZZ_CHECK(header.productCode == data[0]);
      KESTRO_FUZZ_CHECK(header.tagO[0] == data[1] && header.tagO[1] == data[2]);
    }
  }

  // The lookup on any text, not only on a header that ends before a ":".
  CheckHeaderFields(body);
  return 0;
}
