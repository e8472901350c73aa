// The product header of a firmware file, built from the values kestro-pack was
// given for it.
#pragma once

#include <optional>
#include <string>

namespace kestro {

// The header values as given on the command line, not yet checked. Exactly one
// of `tagged`, `raw` and `product` is set; the fields after `product` go only
// with it.
struct HeaderValues {
  std::optional<std::string> tagged;         // a tagged header as it goes in
  std::optional<std::string> raw;            // six hexadecimal digits
  std::optional<std::string> product;        // product code, decimal or 0x-prefixed hex
  std::optional<std::string> formatVersion;  // decimal or 0x-prefixed hex, 0..255
  std::optional<std::string> o;              // four hexadecimal digits
  std::optional<std::string> s;              // one to four hexadecimal digits
  std::optional<std::string> l;              // one to four hexadecimal digits
};

// The bytes that go before the hex text: the tagged header, the three raw
// bytes, or a tagged header made from the product fields. False, with `error`
// saying which value is wrong, when a value is malformed.
bool BuildProductHeader(const HeaderValues& values, std::string& header, std::string& error);

}  // namespace kestro
