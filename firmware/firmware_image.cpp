#include "firmware/firmware_image.h"

namespace kestro {

void ReleaseImage(FirmwareImage& image) {
  // swap with empty vectors so the memory is really given back
  std::vector<uint8_t>().swap(image.pm);
  std::vector<uint8_t>().swap(image.id);
  std::vector<uint8_t>().swap(image.ee);
  std::vector<uint8_t>().swap(image.cl);
}

}  // namespace kestro
