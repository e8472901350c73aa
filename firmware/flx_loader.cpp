#include "firmware/flx_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <new>
#include <vector>

#include "base/unique_fd.h"
#include "firmware/product_header.h"

namespace kestro {

// The body length travels to the decryptor as a 32-bit number.
static_assert(kMaxFlxFileSize - kKeyHeaderSize < std::numeric_limits<uint32_t>::max());

namespace {

struct FailureText {
  FlxLoadStatus status;
  const char* fileText;
  const char* checksumText;
};

// Codes 00 to 02 are written "Not opened", the later ones "Not Opened".
constexpr FailureText kFailureTexts[] = {
    {FlxLoadStatus::kNotFlxName, "Not opened (00)", "Not flx File"},
    {FlxLoadStatus::kCannotOpen, "Not opened (01)", "Couldn't Open"},
    {FlxLoadStatus::kNotTrueFlx, "Not opened (02)", "Not True flx"},
    {FlxLoadStatus::kDecryptError, "Not Opened (03)", "Decrypt Error"},
    {FlxLoadStatus::kNotHexFile, "Not Opened (04)", "Not A Hex File"},
    {FlxLoadStatus::kProductError, "Not Opened (06)", "Product Error"},
    {FlxLoadStatus::kTooNew, "Not Opened (07)", "FLX is too new"},
    {FlxLoadStatus::kNoDecryptLibrary, "Not Opened (08)", "No Decrypt Lib"},
};

constexpr char kFlxExtension[] = "flx";
constexpr size_t kExtensionLength = 3;

FlxLoadResult Failure(FlxLoadStatus status) {
  FlxLoadResult result;
  result.status = status;
  for (const FailureText& text : kFailureTexts) {
    if (text.status == status) {
      result.fileText = text.fileText;
      result.checksumText = text.checksumText;
    }
  }
  return result;
}

bool HasFlxName(const std::string& path) {
  if (path.size() < kExtensionLength) return false;
  const char* tail = path.c_str() + path.size() - kExtensionLength;
  for (size_t i = 0; i < kExtensionLength; ++i) {
    if (std::tolower(static_cast<unsigned char>(tail[i])) != kFlxExtension[i]) return false;
  }
  return true;
}

// The part of the path after its last "/". A backslash is part of a name on
// this system, not a folder separator.
std::string FileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads up to `size` bytes; fewer only at the end of the file or on an error.
size_t ReadFully(int fd, uint8_t* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

FlxLoadResult LoadDecryptedBody(const uint8_t* body, size_t length, const std::string& fileText,
                                FirmwareImage& image) {
  image.loaded = false;
  ReleaseImage(image);

  const ProductHeader header = ReadProductHeader(body, length);
  image.memoryMap = header.memoryMap;
  image.productCode = header.productCode;
  image.tagO[0] = header.tagO[0];
  image.tagO[1] = header.tagO[1];
  image.tagS = header.tagS;
  image.tagL = header.tagL;

  if (image.memoryMap == nullptr) {
    return Failure(header.versionAccepted ? FlxLoadStatus::kProductError : FlxLoadStatus::kTooNew);
  }
  if (!ParseHexRecords(image, body + header.hexOffset, header.hexLength)) {
    return Failure(FlxLoadStatus::kNotHexFile);
  }

  const std::string checksum = FormatImageChecksum(ComputeImageChecksum(image));
  image.loaded = true;

  FlxLoadResult result;
  result.status = FlxLoadStatus::kLoaded;
  result.fileText = fileText;
  result.checksumText = checksum;
  result.loaded = true;
  return result;
}

FlxLoadResult LoadFlxFile(const std::string& path, FirmwareImage& image, BodyDecryptor& decryptor) {
  image.loaded = false;
  ReleaseImage(image);

  if (!HasFlxName(path)) return Failure(FlxLoadStatus::kNotFlxName);
  const std::string fileText = FileName(path);

  // Only a regular file is read: a device or a pipe could block the load.
  UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.Get() < 0) return Failure(FlxLoadStatus::kCannotOpen);
  struct stat st;
  if (fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Failure(FlxLoadStatus::kCannotOpen);
  }

  // The size measured here is all that is ever read, even if the file grows.
  const uint64_t fileLength = static_cast<uint64_t>(st.st_size);
  if (fileLength < kMinFlxFileSize || fileLength > kMaxFlxFileSize) {
    return Failure(FlxLoadStatus::kNotTrueFlx);
  }
  const uint64_t bodyLength = fileLength - kKeyHeaderSize;

  // The body is followed by a 0 byte.
  std::vector<uint8_t> body;
  try {
    body.assign(bodyLength + 1, 0);
  } catch (const std::bad_alloc&) {
    return Failure(FlxLoadStatus::kDecryptError);
  }

  if (!decryptor.Prepare()) return Failure(FlxLoadStatus::kNoDecryptLibrary);

  uint8_t keyHeader[kKeyHeaderSize];
  if (ReadFully(file.Get(), keyHeader, kKeyHeaderSize) != kKeyHeaderSize ||
      ReadFully(file.Get(), body.data(), bodyLength) != bodyLength) {
    return Failure(FlxLoadStatus::kDecryptError);
  }

  if (!decryptor.Decrypt(keyHeader, body.data(), static_cast<uint32_t>(bodyLength))) {
    return Failure(FlxLoadStatus::kNoDecryptLibrary);
  }
  return LoadDecryptedBody(body.data(), bodyLength, fileText, image);
}

}  // namespace kestro
