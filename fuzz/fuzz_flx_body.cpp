// The whole load of a firmware file after decryption: product header, memory
// map, records and checksum.
//
// Input: the decrypted body (a product header, then Intel HEX text). libFuzzer
// hands it over in a heap buffer of exactly its length, so a read past its end
// is caught.
#include <cstddef>
#include <cstdint>
#include <string>

#include "firmware/firmware_image.h"
#include "firmware/flx_loader.h"
#include "firmware/product_header.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/image_checks.h"

using namespace kestro;

namespace {

constexpr char kFileText[] = "fuzz.flx";

bool IsUpperHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FirmwareImage image;
  FillWithStaleRegions(image);
  const FlxLoadResult result = LoadDecryptedBody(data, size, kFileText, image);

  KESTRO_FUZZ_CHECK(result.loaded == image.loaded);
  KESTRO_FUZZ_CHECK(result.loaded == (result.status == FlxLoadStatus::kLoaded));

  // The header's values reach the image whatever the outcome, and decide
  // between the header failures and the records.
  const ProductHeader header = ReadProductHeader(data, size);
  KESTRO_FUZZ_CHECK(image.memoryMap == header.memoryMap);
  KESTRO_FUZZ_CHECK(image.tagO[0] == header.tagO[0] && image.tagO[1] == header.tagO[1]);
  KESTRO_FUZZ_CHECK(image.tagS == header.tagS && image.tagL == header.tagL);
  if (header.memoryMap == nullptr) {
    KESTRO_FUZZ_CHECK(result.status == (header.versionAccepted ? FlxLoadStatus::kProductError
                                                               : FlxLoadStatus::kTooNew));
  } else {
    KESTRO_FUZZ_CHECK(result.status == FlxLoadStatus::kLoaded ||
                      result.status == FlxLoadStatus::kNotHexFile);
  }

  if (!result.loaded) {
    // A failed load leaves no half image, and says why.
    KESTRO_FUZZ_CHECK(NoRegionPresent(image));
    KESTRO_FUZZ_CHECK(!result.fileText.empty() && !result.checksumText.empty());
    return 0;
  }

  KESTRO_FUZZ_CHECK(result.fileText == kFileText);
  KESTRO_FUZZ_CHECK(!NoRegionPresent(image));
  CheckRegionSizes(image);
  const std::string& text = result.checksumText;
  KESTRO_FUZZ_CHECK(text.size() == 4);
  for (char c : text)
    KESTRO_FUZZ_CHECK(IsUpperHexDigit(c));
  KESTRO_FUZZ_CHECK(std::stoul(text, nullptr, 16) == CheckedImageChecksum(image));
  return 0;
}
