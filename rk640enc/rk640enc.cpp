/*
 * Implements the firmware-file cipher over libsodium. EncodeRandomKey hashes a file's header into
 * a key, UpdateKey installs a key into one of the process-wide slots, and Encrypt or Decrypt then
 * XOR data with an XChaCha20 stream whose key and nonce are both hashed from that slot's key.
 * Every entry point first makes sure libsodium has started, which happens once per process, and
 * checks its arguments before touching a slot.
 */
#include "rk640enc/rk640enc.h"

#include <sodium.h>

#include <cstring>

namespace {

// Ties RK640_KEY_SIZE to the XChaCha20 nonce length, so the 24-byte header, the key and the nonce
// share one size.
static_assert(RK640_KEY_SIZE == crypto_stream_xchacha20_NONCEBYTES, "nonce is one key long");

// Personalisations, zero-padded to 16 bytes.
constexpr unsigned char kKeyPersonal[crypto_generichash_blake2b_PERSONALBYTES] = "rk640Enc.key.v1";
// Spelled out as characters because these 16-character names fill the array exactly and leave no
// room for a string literal's terminating zero.
constexpr unsigned char kStreamPersonal[crypto_generichash_blake2b_PERSONALBYTES] = {
    'r', 'k', '6', '4', '0', 'E', 'n', 'c', '.', 's', 't', 'r', 'm', '.', 'v', '1'};
constexpr unsigned char kNoncePersonal[crypto_generichash_blake2b_PERSONALBYTES] = {
    'r', 'k', '6', '4', '0', 'E', 'n', 'c', '.', 'n', 'o', 'n', 'c', '.', 'v', '1'};

struct Slot {
  unsigned char key[RK640_KEY_SIZE];
  // False until UpdateKey runs; as a global, g_slots starts zero-initialised, so every slot starts
  // empty.
  bool installed;
};

Slot g_slots[RK640_SLOT_COUNT];

bool SodiumReady() {
  // Function-local static: sodium_init runs once, and a failure is remembered and returned by
  // every later call.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

int Hash(unsigned char* out, size_t outLength, const unsigned char* in, size_t inLength,
         const unsigned char* personal) {
  // Unkeyed and unsalted BLAKE2b; outLength picks the digest size, 32 bytes for the stream key and
  // 24 for the nonce and file key.
  return crypto_generichash_blake2b_salt_personal(out, outLength, in, inLength, nullptr, 0, nullptr,
                                                  personal) == 0
             ? RK640_OK
             : RK640_ERROR_SODIUM;
}

int XorStream(const uint8_t* in, uint8_t* out, uint32_t length, int slot) {
  if (!SodiumReady()) return RK640_ERROR_SODIUM;
  if (slot < 0 || slot >= RK640_SLOT_COUNT) return RK640_ERROR_ARGUMENT;
  if (length > 0 && (in == nullptr || out == nullptr)) return RK640_ERROR_ARGUMENT;
  const Slot& s = g_slots[slot];
  // An empty slot is reported even for zero length; an installed slot with zero length succeeds
  // without hashing.
  if (!s.installed) return RK640_ERROR_EMPTY_SLOT;
  if (length == 0) return RK640_OK;

  unsigned char streamKey[crypto_stream_xchacha20_KEYBYTES];
  unsigned char nonce[crypto_stream_xchacha20_NONCEBYTES];
  int rc = Hash(streamKey, sizeof(streamKey), s.key, sizeof(s.key), kStreamPersonal);
  if (rc == RK640_OK) rc = Hash(nonce, sizeof(nonce), s.key, sizeof(s.key), kNoncePersonal);
  if (rc == RK640_OK && crypto_stream_xchacha20_xor(out, in, length, nonce, streamKey) != 0) {
    rc = RK640_ERROR_SODIUM;
  }
  // The derived key and nonce are wiped on every path, including after a failed hash.
  sodium_memzero(streamKey, sizeof(streamKey));
  sodium_memzero(nonce, sizeof(nonce));
  return rc;
}

}  // namespace

extern "C" {

int EncodeRandomKey(const uint8_t* keyHeader, uint8_t* key, int mode) {
  if (!SodiumReady()) return RK640_ERROR_SODIUM;
  if (keyHeader == nullptr || key == nullptr || mode != 0) return RK640_ERROR_ARGUMENT;
  return Hash(key, RK640_KEY_SIZE, keyHeader, RK640_KEY_SIZE, kKeyPersonal);
}

int UpdateKey(int slot, const uint8_t* key, int length) {
  if (!SodiumReady()) return RK640_ERROR_SODIUM;
  if (slot < 0 || slot >= RK640_SLOT_COUNT || key == nullptr) return RK640_ERROR_ARGUMENT;
  // A partial key zero-fills the rest of the slot: length 4 copies four bytes and leaves twenty
  // zeros, and the memset also clears the slot's previous key.
  if (length == RK640_WHOLE_KEY) length = RK640_KEY_SIZE;
  if (length < 1 || length > RK640_KEY_SIZE) return RK640_ERROR_ARGUMENT;
  Slot& s = g_slots[slot];
  std::memset(s.key, 0, sizeof(s.key));
  std::memcpy(s.key, key, static_cast<size_t>(length));
  s.installed = true;
  return RK640_OK;
}

int Decrypt(const uint8_t* in, uint8_t* out, uint32_t length, int slot) {
  return XorStream(in, out, length, slot);
}

int Encrypt(const uint8_t* in, uint8_t* out, uint32_t length, int slot) {
  return XorStream(in, out, length, slot);
}

}  // extern "C"
