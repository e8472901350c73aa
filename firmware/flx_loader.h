// Loading a firmware file (.flx): a 24-byte key header and an encrypted body
// that decrypts to a product header followed by Intel HEX records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "firmware/body_decryptor.h"
#include "firmware/firmware_image.h"

namespace kestro {

// Outcome of a load; every failure has its File and Checksum texts.
enum class FlxLoadStatus {
  kLoaded,
  kNotFlxName,        // "Not opened (00)"  "Not flx File"
  kCannotOpen,        // "Not opened (01)"  "Couldn't Open"
  kNotTrueFlx,        // "Not opened (02)"  "Not True flx"
  kDecryptError,      // "Not Opened (03)"  "Decrypt Error"
  kNotHexFile,        // "Not Opened (04)"  "Not A Hex File"
  kProductError,      // "Not Opened (06)"  "Product Error"
  kTooNew,            // "Not Opened (07)"  "FLX is too new"
  kNoDecryptLibrary,  // "Not Opened (08)"  "No Decrypt Lib"
};

struct FlxLoadResult {
  FlxLoadStatus status = FlxLoadStatus::kNotFlxName;
  std::string fileText;      // the file name, or the failure code
  std::string checksumText;  // the checksum as four upper-case hex digits, or the reason
  bool loaded = false;       // an image is present and may be transferred
};

// Smallest file that can hold a key header and a body.
constexpr uint64_t kMinFlxFileSize = 28;
// Largest file that is read: far more than the hex text of the largest image
// needs, and small enough to hold in memory. A larger file is refused by its
// size alone, before any of it is read.
constexpr uint64_t kMaxFlxFileSize = uint64_t{16} * 1024 * 1024;

// Loads the file at `path` into `image`. The previous image is released first,
// whatever the outcome; on failure no region is present and `image.loaded` is
// false. Sets memoryMap, tagO, tagS and tagL once the body has been decrypted.
FlxLoadResult LoadFlxFile(const std::string& path, FirmwareImage& image, BodyDecryptor& decryptor);

// The part of a load that works on a decrypted body of `length` bytes: the
// product header, the memory map, the records and the checksum. `fileText` is
// the File text of a success. Never reads past `length`.
FlxLoadResult LoadDecryptedBody(const uint8_t* body, size_t length, const std::string& fileText,
                                FirmwareImage& image);

}  // namespace kestro
