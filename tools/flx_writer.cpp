/*
 * Builds a firmware file in memory: libsodium fills the key header with random bytes, a copy of
 * the body follows it, and that copy is encrypted in place with the key the rk640 library computes
 * from the header bytes.
 */
#include "tools/flx_writer.h"

#include <sodium.h>

#include <algorithm>

#include "firmware/body_decryptor.h"
#include "rk640enc/rk640enc.h"

namespace kestro {

static_assert(kKeyHeaderSize == RK640_KEY_SIZE);

namespace {

constexpr int kKeySlot = 2;

}  // namespace

std::vector<uint8_t> MakeFlxFile(const std::vector<uint8_t>& body) {
  // sodium_init must succeed before randombytes_buf is used, and the size limit keeps the uint32_t
  // length cast below from cutting the body short.
  if (sodium_init() < 0 || body.size() > UINT32_MAX) return {};
  std::vector<uint8_t> file(kKeyHeaderSize + body.size());
  randombytes_buf(file.data(), kKeyHeaderSize);
  std::copy(body.begin(), body.end(), file.begin() + kKeyHeaderSize);

  uint8_t key[RK640_KEY_SIZE];
  uint8_t* text = file.data() + kKeyHeaderSize;
  const uint32_t length = static_cast<uint32_t>(body.size());
  // The && chain stops at the first call that fails, so encryption never runs after a failed key
  // step.
  const bool ok = EncodeRandomKey(file.data(), key, 0) == RK640_OK &&
                  UpdateKey(kKeySlot, key, RK640_WHOLE_KEY) == RK640_OK &&
                  Encrypt(text, text, length, kKeySlot) == RK640_OK;
  // The key copy is wiped whether or not any step failed.
  sodium_memzero(key, sizeof(key));
  if (!ok) return {};
  return file;
}

}  // namespace kestro
