#include "firmware/product_header.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "firmware/hex_number.h"

namespace kestro {

namespace {

constexpr size_t kRawHeaderLength = 3;
constexpr size_t kVersionDigits = 2;

inline bool IsTagLetter(char c) {
  return c >= 'a' && c <= 'z';
}

HexNumber FieldNumber(std::string_view value, size_t offset, size_t width) {
  if (offset >= value.size()) return {};
  width = std::min(width, value.size() - offset);
  return ReadHexNumber(reinterpret_cast<const uint8_t*>(value.data()) + offset, width);
}

HexNumber WholeNumber(std::string_view value) {
  return FieldNumber(value, 0, value.size());
}

// A byte of "o" needs both of its characters; one that is cut short is 0.
uint8_t OByte(std::string_view value, size_t offset) {
  if (value.size() < offset + 2) return 0;
  return static_cast<uint8_t>(FieldNumber(value, offset, 2).low);
}

void ReadTagged(ProductHeader& result, std::string_view header) {
  // p: the product code; without one there is no memory map. A number too
  // large for 32 bits names no product either.
  const std::string_view productValue = GetHeaderField(header, 'p');
  const HexNumber product = WholeNumber(productValue);
  result.productCode = product.overflow || product.low > std::numeric_limits<uint32_t>::max()
                           ? std::numeric_limits<uint32_t>::max()
                           : static_cast<uint32_t>(product.low);
  result.memoryMap = productValue.empty() ? nullptr : MemoryMapForProduct(result.productCode);

  // v: a missing version is taken as one too new to read.
  const std::string_view version = GetHeaderField(header, 'v');
  result.versionAccepted =
      !version.empty() && FieldNumber(version, 0, kVersionDigits).low <= kMaxFormatVersion;
  if (!result.versionAccepted) result.memoryMap = nullptr;

  const std::string_view o = GetHeaderField(header, 'o');
  result.tagO[0] = OByte(o, 0);
  result.tagO[1] = OByte(o, 2);
  result.tagS = static_cast<uint16_t>(WholeNumber(GetHeaderField(header, 's')).low);
  result.tagL = static_cast<uint16_t>(WholeNumber(GetHeaderField(header, 'l')).low);
}

}  // namespace

std::string_view GetHeaderField(std::string_view header, char tag) {
  const size_t start = header.find(tag);
  if (start == std::string_view::npos) return {};
  size_t end = start + 1;
  while (end < header.size() && !IsTagLetter(header[end]))
    ++end;
  return header.substr(start + 1, end - start - 1);
}

ProductHeader ReadProductHeader(const uint8_t* body, size_t length) {
  ProductHeader result;
  if (length > 0 && body[0] == static_cast<uint8_t>(kTaggedHeaderMark)) {
    const void* colon = std::memchr(body, kHexRecordMark, length);
    // Without a ":" there is no hex text and the header is empty.
    const size_t headerEnd =
        colon ? static_cast<size_t>(static_cast<const uint8_t*>(colon) - body) : 0;
    ReadTagged(result, std::string_view(reinterpret_cast<const char*>(body), headerEnd));
    result.hexOffset = colon ? headerEnd : length;
    result.hexLength = length - result.hexOffset;
    return result;
  }

  // Raw form: product code and tagO as bytes, no format version.
  uint8_t raw[kRawHeaderLength] = {0, 0, 0};
  const size_t rawLength = std::min(length, kRawHeaderLength);
  if (rawLength > 0) std::memcpy(raw, body, rawLength);
  result.productCode = raw[0];
  result.tagO[0] = raw[1];
  result.tagO[1] = raw[2];
  result.versionAccepted = true;
  result.memoryMap = MemoryMapForProduct(result.productCode);
  result.hexOffset = rawLength;
  result.hexLength = length - rawLength;
  return result;
}

}  // namespace kestro
