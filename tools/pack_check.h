// The check kestro-pack makes before writing: would the firmware file load?
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestro {

// Runs the loader's own checks on `body`, the plaintext of a firmware file:
// the product header followed by `hexText`, the text of the file `inputName`
// as it is packed. True when a load would accept it; otherwise `error` says
// what the load would show and why, naming the line of `hexText` at fault
// when there is one.
bool CheckPackedBody(const std::vector<uint8_t>& body, const std::string& hexText,
                     const std::string& inputName, std::string& error);

}  // namespace kestro
