/*
 * Reply payloads are filled and read at the offsets the header names. The Build functions size a
 * zeroed vector and place each field. The Parse functions check the length and the code before
 * reading anything. Text fields are padded to a fixed width on the way out and copied whole,
 * blanks included, on the way in. 16-bit values go through the big-endian helpers of the request
 * layout.
 */
#include "protocol/reply_layout.h"

#include "protocol/request_layout.h"

namespace kestro {

namespace {

// `text` cut or blank-padded to exactly `width` characters at `at`.
void PutTextField(const std::string& text, size_t width, uint8_t* at) {
  // Example: "12" into width 3 gives '1', '2', ' '; "12345" into width 4 gives "1234".
  for (size_t i = 0; i < width; ++i)
    at[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

std::string TextField(const uint8_t* at, size_t width) {
  return std::string(reinterpret_cast<const char*>(at), width);
}

}  // namespace

std::vector<uint8_t> BuildVersionReply(const VersionReply& reply) {
  std::vector<uint8_t> p(kVersionReplyLength);
  p[0] = RSP_VERSION;
  p[kVersionMapAt] = reply.mapVersion;
  PutTextField(reply.identity, kVersionIdentityWidth, &p[kVersionIdentityAt]);
  PutTextField(reply.firmware, kVersionFirmwareWidth, &p[kVersionFirmwareAt]);
  p[kVersionReadBlockAt] = reply.readBlock;
  p[kVersionWriteBlockAt] = reply.writeBlock;
  return p;
}

bool ParseVersionReply(const uint8_t* payload, size_t size, VersionReply& reply) {
  if (size < kVersionReplyLength || payload[0] != RSP_VERSION) return false;
  reply.mapVersion = payload[kVersionMapAt];
  reply.identity = TextField(payload + kVersionIdentityAt, kVersionIdentityWidth);
  reply.firmware = TextField(payload + kVersionFirmwareAt, kVersionFirmwareWidth);
  reply.readBlock = payload[kVersionReadBlockAt];
  reply.writeBlock = payload[kVersionWriteBlockAt];
  return true;
}

FlashReport ParseFlashReport(const uint8_t* payload, size_t size) {
  FlashReport report;
  // The error report is tried first; a reply that is neither kind, or too short for its kind,
  // leaves kOther with zero fields.
  if (size >= kFlashErrorReportLength && payload[0] == RSP_FLASH_ERROR) {
    report.kind = FlashReport::Kind::kError;
    report.errorCode = payload[kFlashErrorCodeAt];
  } else if (size >= kFlashChecksumReportLength && payload[0] == RSP_DATA &&
             payload[kFlashResultTagAt] == kFlashResultTag) {
    report.kind = FlashReport::Kind::kChecksum;
    // Big-endian: the bytes 12 34 read as 0x1234.
    report.checksum = ReadWord16(payload + kFlashChecksumAt);
  }
  return report;
}

std::vector<uint8_t> BuildFlashErrorReport(uint8_t code) {
  std::vector<uint8_t> p(kFlashErrorReportLength);
  p[0] = RSP_FLASH_ERROR;
  p[kFlashErrorCodeAt] = code;
  return p;
}

std::vector<uint8_t> BuildFlashChecksumReport(uint16_t checksum) {
  std::vector<uint8_t> p(kFlashChecksumReportLength);
  p[0] = RSP_DATA;
  p[kFlashResultTagAt] = kFlashResultTag;
  PutWord16(&p[kFlashChecksumAt], checksum);
  return p;
}

}  // namespace kestro
