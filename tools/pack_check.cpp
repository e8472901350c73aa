/*
 * Turns the loader's verdict on a plaintext body into a message for the user. CheckPackedBody runs
 * LoadDecryptedBody on the body. When the hex records fail, it parses them again with
 * ParseHexRecords to learn the fault and its offset. LineAt maps that offset to a line of the
 * packed text, and FaultReason supplies the words for the fault.
 */
#include "tools/pack_check.h"

#include <algorithm>
#include <cstddef>

#include "firmware/firmware_image.h"
#include "firmware/flx_loader.h"
#include "firmware/product_header.h"

namespace kestro {

namespace {

const char* FaultReason(HexFault fault) {
  switch (fault) {
    case HexFault::kNone:
      break;
    case HexFault::kNoRecordMark:
      return "a record must start here with ':' (each record ends with CR LF)";
    case HexFault::kCutShort:
      return "the text ends inside this record";
    case HexFault::kTooLong:
      return "the record holds more than 16 data bytes";
    case HexFault::kOutsideMemory:
      return "the record lies outside the memory of the product the header names";
    case HexFault::kBadForm:
      return "an end or extended address record with the wrong count or address";
    case HexFault::kUnknownType:
      return "a record type other than 00 (data), 01 (end) and 04 (extended address)";
    case HexFault::kBadChecksum:
      return "the record's checksum is wrong";
    case HexFault::kNoEndRecord:
      return "the text ends without an end record (:00000001FF)";
    case HexFault::kTextAfterEnd:
      return "text follows the end record";
    case HexFault::kNoData:
      return "no record writes any data";
  }
  // Reached for kNone and for any value outside the listed cases.
  return "the records do not parse";
}

// The 1-based line of `text` that holds byte `offset`.
size_t LineAt(const std::string& text, size_t offset) {
  // The offset is clamped to the text size, so an offset past the end counts every newline.
  const auto end = text.begin() + static_cast<std::ptrdiff_t>(std::min(offset, text.size()));
  return 1 + static_cast<size_t>(std::count(text.begin(), end, '\n'));
}

}  // namespace

bool CheckPackedBody(const std::vector<uint8_t>& body, const std::string& hexText,
                     const std::string& inputName, std::string& error) {
  FirmwareImage image;
  const FlxLoadResult load = LoadDecryptedBody(body.data(), body.size(), inputName, image);
  const std::string refused = "the load would refuse this file (" + load.checksumText + "): ";
  // The hex text starts where the header the load reads ends; any text before
  // the first ':' is read as part of a tagged header.
  const ProductHeader header = ReadProductHeader(body.data(), body.size());
  // The body is the header followed by hexText, so the text begins at the body size minus the text
  // length.
  const size_t textStart = body.size() - hexText.size();
  // The hex offset is made relative to the text and clamped at 0. With 3 header bytes, a hexOffset
  // of 10 gives 7, and a hexOffset of 2 gives 0.
  const size_t hexOffset = std::max(header.hexOffset, textStart) - textStart;

  switch (load.status) {
    case FlxLoadStatus::kLoaded:
      return true;
    case FlxLoadStatus::kProductError:
      error = "the header names no known product (the load would say Product Error)";
      return false;
    case FlxLoadStatus::kTooNew:
      // When the body starts with the tagged-header mark, header bytes come before the text and
      // the header read has no hex span, the too-new status is put down to a header that never
      // ends rather than to its version.
      if (header.hexLength == 0 && textStart > 0 && body[0] == kTaggedHeaderMark) {
        error = inputName + ": line 1: " + refused +
                "no line starts a record with ':', so the tagged header never ends";
      } else {
        error = "the header's format version is missing or above " +
                std::to_string(kMaxFormatVersion) + " (the load would say FLX is too new)";
      }
      return false;
    case FlxLoadStatus::kNotHexFile: {
      HexParseStop stop;
      // The load gives only a status, so parsing again into the same image yields the fault and
      // its offset from the start of the hex span.
      ParseHexRecords(image, body.data() + header.hexOffset, header.hexLength, stop);
      error = inputName + ": ";
      // kNoData has no record to point at, so no line is named.
      if (stop.fault != HexFault::kNoData) {
        error += "line " + std::to_string(LineAt(hexText, hexOffset + stop.offset)) + ": ";
      }
      error += refused + FaultReason(stop.fault);
      return false;
    }
    // Every other status is reported with the load's own file text.
    default:
      error = refused + load.fileText;
      return false;
  }
}

}  // namespace kestro
