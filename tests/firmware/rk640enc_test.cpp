// The C functions of librk640Enc refuse bad arguments and empty key slots.
#include "rk640enc/rk640enc.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kestro::testing
