// The byte layout of the module's replies: the version reply, the read-back
// reply and the two final reports of a flash, with the flash error codes. The
// module simulator builds replies with the Build functions; Kestro takes them
// apart with the Parse functions. A payload here starts with the reply code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/protocol.h"

namespace kestro {

// RSP_VERSION, kVersionReplyLength payload bytes: the code, the memory-map
// version letter, the identity as three ASCII decimal digits, the firmware
// version as four ASCII characters of a decimal number, and the read and the
// write block bytes (each used as its highest set bit).
constexpr size_t kVersionMapAt = 1;
constexpr size_t kVersionIdentityAt = 2;
constexpr size_t kVersionIdentityWidth = 3;
constexpr size_t kVersionFirmwareAt = 5;
constexpr size_t kVersionFirmwareWidth = 4;
constexpr size_t kVersionReadBlockAt = 9;
constexpr size_t kVersionWriteBlockAt = 10;
static_assert(kVersionIdentityAt + kVersionIdentityWidth == kVersionFirmwareAt &&
                  kVersionFirmwareAt + kVersionFirmwareWidth == kVersionReadBlockAt &&
                  kVersionWriteBlockAt + 1 == kVersionReplyLength,
              "the version reply's fields follow one another");

// The fields of a version reply as they travel.
struct VersionReply {
  uint8_t mapVersion = 0;
  std::string identity;  // kVersionIdentityWidth characters
  std::string firmware;  // kVersionFirmwareWidth characters
  uint8_t readBlock = 0;
  uint8_t writeBlock = 0;
};

// The kVersionReplyLength payload bytes of `reply`. A text longer than its
// field is cut, a shorter one padded with blanks.
std::vector<uint8_t> BuildVersionReply(const VersionReply& reply);

// Reads a version reply payload of `size` bytes. False, nothing read, unless it
// carries RSP_VERSION and all kVersionReplyLength bytes: a shorter reply would
// leave bytes of an earlier one in the fields.
bool ParseVersionReply(const uint8_t* payload, size_t size, VersionReply& reply);

// RSP_DATA answering CMD_READ_BLOCK: the code, the format byte (kFormatPlain or
// kFormatEnciphered), three bytes not examined, then the data.
constexpr size_t kReadFormatAt = 1;
constexpr size_t kReadDataAt = kReadReplyHeader;

// The final report of a flash: RSP_FLASH_ERROR with an error code, or RSP_DATA
// with kFlashResultTag and the checksum of what the product now holds.
constexpr size_t kFlashErrorCodeAt = 1;
constexpr size_t kFlashResultTagAt = 1;
constexpr size_t kFlashChecksumAt = 2;
constexpr uint8_t kFlashErrorReportLength = 2;
constexpr uint8_t kFlashChecksumReportLength = 4;

// Error codes of RSP_FLASH_ERROR that have a meaning of their own; any other
// code is only shown.
constexpr uint8_t kFlashErrorUnknownMap = 0x01;  // the connect named a map the module does not know
constexpr uint8_t kFlashErrorWrongProduct = 0x02;  // the attached product is not the image's
constexpr uint8_t kFlashErrorTransferIncomplete =
    0x07;                                       // no transfer was completed before the flash
constexpr uint8_t kFlashErrorNoProduct = 0x08;  // no product answered the module
// The module's answer to a block write that does not lie inside one region.
constexpr uint8_t kFlashErrorWriteAddress = 0x0A;

// Whether an error code points at the product attached to the module.
constexpr bool IsProductFlashError(uint8_t code) {
  return code == kFlashErrorUnknownMap || code == kFlashErrorWrongProduct ||
         code == kFlashErrorNoProduct;
}

struct FlashReport {
  enum class Kind {
    kOther,     // any other reply
    kError,     // RSP_FLASH_ERROR: errorCode
    kChecksum,  // RSP_DATA with kFlashResultTag: checksum
  };
  Kind kind = Kind::kOther;
  uint8_t errorCode = 0;
  uint16_t checksum = 0;
};

// Reads a reply payload of `size` bytes as a flash report. A report too short
// for its fields counts as another reply.
FlashReport ParseFlashReport(const uint8_t* payload, size_t size);

// The payload of an error report, and of a checksum report.
std::vector<uint8_t> BuildFlashErrorReport(uint8_t code);
std::vector<uint8_t> BuildFlashChecksumReport(uint16_t checksum);

}  // namespace kestro
