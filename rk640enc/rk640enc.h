// librk640Enc: the firmware-file cipher. Kestro loads it at run time and calls
// EncodeRandomKey, UpdateKey and Decrypt; kestro-pack links it and calls
// Encrypt.
//
// Cipher. Each firmware file begins with a 24-byte key header, random for every
// file. All hashing is BLAKE2b (libsodium crypto_generichash_blake2b) with no
// key and no salt, told apart by its 16-byte personalisation:
//
//   key        = BLAKE2b-192(keyHeader,  personal "rk640Enc.key.v1")
//   streamKey  = BLAKE2b-256(slot's key, personal "rk640Enc.strm.v1")
//   nonce      = BLAKE2b-192(slot's key, personal "rk640Enc.nonc.v1")
//   body      ^= XChaCha20 key stream (crypto_stream_xchacha20_xor, streamKey, nonce)
//
// (the personalisation strings are padded with zero bytes to 16). Encrypt and
// Decrypt are the same operation. A key stream depends only on the key header,
// so a key header must never be used for two different texts.
//
// The key slots are process-wide state; the functions are not thread-safe.
// Every function returns 0 on success and a negative RK640_ERROR_* value on bad
// arguments, an empty slot or a failed libsodium start.
#pragma once

#include <stdint.h>

#if defined(RK640ENC_BUILD)
#define RK640ENC_API __attribute__((visibility("default")))
#else
#define RK640ENC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define RK640_KEY_SIZE 24
#define RK640_SLOT_COUNT 4
#define RK640_WHOLE_KEY (-1)

#define RK640_OK 0
#define RK640_ERROR_ARGUMENT (-1)
#define RK640_ERROR_EMPTY_SLOT (-2)
#define RK640_ERROR_SODIUM (-3)

// Derives the 24-byte key of a file from its 24-byte key header into `key`.
// `mode` must be 0.
RK640ENC_API int EncodeRandomKey(const uint8_t* keyHeader, uint8_t* key, int mode);

// Installs `key` into slot `slot` (0 .. RK640_SLOT_COUNT - 1). `length` is
// RK640_WHOLE_KEY for all 24 bytes, or 1..24 for a leading part, the rest of
// the slot's key being zero.
RK640ENC_API int UpdateKey(int slot, const uint8_t* key, int length);

// XORs `length` bytes from `in` with the key stream of slot `slot` into `out`.
// `in` and `out` are the same buffer or do not overlap.
RK640ENC_API int Decrypt(const uint8_t* in, uint8_t* out, uint32_t length, int slot);
RK640ENC_API int Encrypt(const uint8_t* in, uint8_t* out, uint32_t length, int slot);

#ifdef __cplusplus
}
#endif
