// The step of a load that turns a firmware file's encrypted body into text.
#pragma once

#include <cstdint>

namespace kestro {

constexpr uint32_t kKeyHeaderSize = 24;

class BodyDecryptor {
 public:
  virtual ~BodyDecryptor() = default;

  // Makes the decryptor ready for use (loads what it needs); false when it
  // cannot decrypt at all. Called once per load, before the file is read.
  virtual bool Prepare() = 0;

  // Replaces the `length` bytes at `body` with their plaintext, in place, using
  // the key derived from the 24-byte `keyHeader`. False when not prepared.
  virtual bool Decrypt(const uint8_t* keyHeader, uint8_t* body, uint32_t length) = 0;
};

}  // namespace kestro
