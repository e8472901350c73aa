// The C functions of librk640Enc: known answers for the key derivation and
// the key stream, and refusal of bad arguments and empty key slots.
#include "rk640enc/rk640enc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestro::testing {
namespace {

// Slot 3 is never installed in this program.
constexpr int kEmptySlot = 3;
constexpr int kSlot = 1;

TEST(Rk640EncTest, RefusesBadArgumentsAndEmptySlots) {
  uint8_t header[RK640_KEY_SIZE] = {1};
  uint8_t key[RK640_KEY_SIZE] = {};
  uint8_t data[8] = {};
  struct Call {
    const char* name;
    int result;
    int expected;
  };
  const Call calls[] = {
      {"encode mode 1", EncodeRandomKey(header, key, 1), RK640_ERROR_ARGUMENT},
      {"encode no header", EncodeRandomKey(nullptr, key, 0), RK640_ERROR_ARGUMENT},
      {"update slot -1", UpdateKey(-1, key, RK640_WHOLE_KEY), RK640_ERROR_ARGUMENT},
      {"update slot 4", UpdateKey(RK640_SLOT_COUNT, key, RK640_WHOLE_KEY), RK640_ERROR_ARGUMENT},
      {"update length 0", UpdateKey(kSlot, key, 0), RK640_ERROR_ARGUMENT},
      {"update length 25", UpdateKey(kSlot, key, RK640_KEY_SIZE + 1), RK640_ERROR_ARGUMENT},
      {"decrypt empty slot", Decrypt(data, data, sizeof(data), kEmptySlot), RK640_ERROR_EMPTY_SLOT},
      {"encrypt empty slot", Encrypt(data, data, sizeof(data), kEmptySlot), RK640_ERROR_EMPTY_SLOT},
      {"decrypt slot 4", Decrypt(data, data, sizeof(data), RK640_SLOT_COUNT), RK640_ERROR_ARGUMENT},
  };
  for (const Call& call : calls)
    EXPECT_EQ(call.result, call.expected) << call.name;
}

// A key shorter than 24 bytes is padded with zeros; other key headers give
// other key streams.
TEST(Rk640EncTest, KeyDecidesTheStream) {
  auto stream = [](const std::vector<uint8_t>& header, int keyLength) {
    uint8_t key[RK640_KEY_SIZE];
    std::vector<uint8_t> data(32, 0);
    EXPECT_EQ(EncodeRandomKey(header.data(), key, 0), RK640_OK);
    EXPECT_EQ(UpdateKey(kSlot, key, keyLength), RK640_OK);
    EXPECT_EQ(Encrypt(data.data(), data.data(), static_cast<uint32_t>(data.size()), kSlot),
              RK640_OK);
    return data;
  };
  std::vector<uint8_t> a(RK640_KEY_SIZE, 0x11);
  std::vector<uint8_t> b = a;
  b[23] ^= 1;
  EXPECT_EQ(stream(a, RK640_WHOLE_KEY), stream(a, RK640_KEY_SIZE));
  EXPECT_NE(stream(a, RK640_WHOLE_KEY), stream(b, RK640_WHOLE_KEY));
  EXPECT_NE(stream(a, RK640_WHOLE_KEY), stream(a, 16));
  EXPECT_NE(stream(a, RK640_WHOLE_KEY), std::vector<uint8_t>(32, 0));
}

// Known answers. Every file in the field was encrypted with this derivation:
// a change here makes them all unreadable.
//
// The expected bytes were computed once, outside this library, from the
// derivation documented in rk640enc.h: the BLAKE2b parts with Python's
// hashlib.blake2b(data, digest_size=24 or 32, person=b"rk640Enc.key.v1" /
// b"rk640Enc.strm.v1" / b"rk640Enc.nonc.v1"), and the XChaCha20 stream both
// with a short Python rendering of HChaCha20 and ChaCha20 (checked against the
// published HChaCha20 and ChaCha20 block test vectors) and with libsodium's
// crypto_generichash_blake2b_salt_personal and crypto_stream_xchacha20_xor
// called directly in a throwaway program. The two agreed.

// Key header 00 01 02 .. 17.
std::vector<uint8_t> KnownKeyHeader() {
  std::vector<uint8_t> header(RK640_KEY_SIZE);
  for (size_t i = 0; i < header.size(); ++i)
    header[i] = static_cast<uint8_t>(i);
  return header;
}

const std::vector<uint8_t> kKnownKey = {
    0x22, 0x1C, 0x2A, 0xFA, 0x85, 0x4F, 0xF3, 0xD3, 0x81, 0x60, 0xF6, 0x9C,
    0xCE, 0xC6, 0x41, 0x4C, 0xF5, 0xA3, 0x27, 0xD2, 0x3B, 0xA9, 0x83, 0x10,
};

// 73 bytes, so the stream runs past its first 64-byte block.
const std::string kKnownText =
    "Hp01v03o0102s0010l2000:020000040000FA\r\n:0400000001020304F2\r\n:00000001FF\r\n";
const std::vector<uint8_t> kKnownCiphertext = {
    0xEB, 0xEF, 0x55, 0x57, 0x06, 0x28, 0x13, 0x91, 0xFD, 0xD5, 0x15, 0xC4, 0x29, 0x34, 0x10,
    0x9B, 0x62, 0x51, 0xD3, 0x42, 0xC1, 0x39, 0x6C, 0x7B, 0xEF, 0x2B, 0x10, 0x27, 0xFB, 0xE9,
    0xF8, 0xE6, 0x44, 0x10, 0xAD, 0x9D, 0x6C, 0xC9, 0x8B, 0xF2, 0xC1, 0x19, 0x0F, 0xFB, 0xC5,
    0xC3, 0x92, 0xBC, 0x03, 0xDE, 0xA5, 0x6C, 0x42, 0x81, 0x28, 0x34, 0x1F, 0xF8, 0xE1, 0x63,
    0xF3, 0xC0, 0xBF, 0xF6, 0x8D, 0xB4, 0x39, 0x7C, 0xAC, 0xEA, 0x6F, 0x14, 0xB0,
};

TEST(Rk640EncKnownAnswerTest, DerivedKey) {
  const std::vector<uint8_t> header = KnownKeyHeader();
  std::vector<uint8_t> key(RK640_KEY_SIZE);
  ASSERT_EQ(EncodeRandomKey(header.data(), key.data(), 0), RK640_OK);
  EXPECT_EQ(key, kKnownKey);
}

TEST(Rk640EncKnownAnswerTest, DecryptedStream) {
  ASSERT_EQ(kKnownText.size(), kKnownCiphertext.size());
  ASSERT_EQ(UpdateKey(kSlot, kKnownKey.data(), RK640_WHOLE_KEY), RK640_OK);
  std::vector<uint8_t> data = kKnownCiphertext;
  ASSERT_EQ(Decrypt(data.data(), data.data(), static_cast<uint32_t>(data.size()), kSlot), RK640_OK);
  EXPECT_EQ(std::string(data.begin(), data.end()), kKnownText);

  std::vector<uint8_t> encrypted(kKnownText.size());
  ASSERT_EQ(Encrypt(reinterpret_cast<const uint8_t*>(kKnownText.data()), encrypted.data(),
                    static_cast<uint32_t>(encrypted.size()), kSlot),
            RK640_OK);
  EXPECT_EQ(encrypted, kKnownCiphertext);
}

// A leading part of the key: the slot's key is those bytes and zeros.
TEST(Rk640EncKnownAnswerTest, StreamOfALeadingPartOfTheKey) {
  ASSERT_EQ(UpdateKey(kSlot, kKnownKey.data(), 16), RK640_OK);
  std::vector<uint8_t> stream(16, 0);
  ASSERT_EQ(Decrypt(stream.data(), stream.data(), static_cast<uint32_t>(stream.size()), kSlot),
            RK640_OK);
  EXPECT_EQ(stream, (std::vector<uint8_t>{0x16, 0x23, 0x34, 0xCE, 0xC6, 0x79, 0xAF, 0x40, 0x50,
                                          0x46, 0x01, 0xDF, 0xC1, 0xF7, 0x75, 0xF2}));
}

}  // namespace
}  // namespace kestro::testing
