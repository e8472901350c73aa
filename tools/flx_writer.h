// Writing a firmware file (.flx): a fresh random key header followed by the
// body encrypted under the key derived from it.
#pragma once

#include <cstdint>
#include <vector>

namespace kestro {

// The bytes of a firmware file holding `body` (product header and hex text).
// Empty when the cipher library fails.
std::vector<uint8_t> MakeFlxFile(const std::vector<uint8_t>& body);

}  // namespace kestro
