// The product header at the start of a decrypted firmware body: which product
// the file is for, its format version and the values passed on to the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "firmware/memory_map.h"

namespace kestro {

// Highest format version of a tagged header that this program reads.
constexpr uint32_t kMaxFormatVersion = 3;
// The first byte of a tagged product header, and the mark that starts every
// Intel HEX record (and so ends a tagged header).
constexpr char kTaggedHeaderMark = 'H';
constexpr char kHexRecordMark = ':';

struct ProductHeader {
  uint32_t productCode = 0;
  bool versionAccepted = false;          // always true in the raw form
  const MemoryMap* memoryMap = nullptr;  // none for an unsupported product or a rejected version
  uint8_t tagO[2] = {0, 0};
  uint16_t tagS = 0;
  uint16_t tagL = 0;
  size_t hexOffset = 0;  // where the Intel HEX text starts in the body
  size_t hexLength = 0;  // its length, up to the end of the body
};

// The value of tag letter `tag` in a tagged header: the characters after the
// letter's first occurrence up to the next lower-case letter or the end. Empty
// when the letter does not occur.
std::string_view GetHeaderField(std::string_view header, char tag);

// Reads the header of a decrypted body of `length` bytes. A body starting with
// "H" has a tagged header up to its first ":"; any other body starts with three
// raw bytes (product code and the two bytes of tagO). Never reads past `length`.
ProductHeader ReadProductHeader(const uint8_t* body, size_t length);

}  // namespace kestro
