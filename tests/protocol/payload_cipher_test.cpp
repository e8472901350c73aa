// The wire cipher: a known answer, the round trip, and the word counts that
// leave bytes plain or refuse.
#include "protocol/payload_cipher.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>

namespace kestro {
namespace {

using Block16 = std::array<uint8_t, 16>;

Block16 Counting() {
  Block16 b;
  std::iota(b.begin(), b.end(), 0);
  return b;
}

TEST(PayloadCipher, KnownAnswer) {
  // Bytes 00..0F as two blocks, worked out by hand from the round function:
  // 16 cycles, delta 9E3779B9, key 5E1F9A33 C07D42B8 E6A1093F 7CD25B14.
  Block16 b = Counting();
  ASSERT_TRUE(EncipherWords(b.data(), 4));
  EXPECT_EQ(b, (Block16{0x90, 0x6B, 0x70, 0xD6, 0x4F, 0x48, 0xB8, 0xAD, 0x80, 0x4E, 0x0A, 0x45,
                        0xCD, 0x74, 0xF4, 0x95}));
  ASSERT_TRUE(DecipherWords(b.data(), 4));
  EXPECT_EQ(b, Counting());
}

TEST(PayloadCipher, WordsNeedNoAlignment) {
  std::array<uint8_t, 17> shifted{};
  Block16 expected = Counting();
  std::copy(expected.begin(), expected.end(), shifted.begin() + 1);
  ASSERT_TRUE(EncipherWords(shifted.data() + 1, 4));
  ASSERT_TRUE(EncipherWords(expected.data(), 4));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), shifted.begin() + 1));
  EXPECT_EQ(shifted[0], 0);
}

TEST(PayloadCipher, CountsBelowTwoRefuseAndChangeNothing) {
  for (uint8_t count : {uint8_t{0}, uint8_t{1}}) {
    Block16 b = Counting();
    EXPECT_FALSE(EncipherWords(b.data(), count));
    EXPECT_FALSE(DecipherWords(b.data(), count));
    EXPECT_EQ(b, Counting());
  }
}

TEST(PayloadCipher, OddCountsLeaveTheLastWordPlain) {
  // 3 words: only the first block is ciphered.
  const Block16 plain = Counting();
  Block16 b = plain;
  ASSERT_TRUE(EncipherWords(b.data(), 3));
  EXPECT_FALSE(std::equal(b.begin(), b.begin() + 8, plain.begin()));
  EXPECT_TRUE(std::equal(b.begin() + 8, b.end(), plain.begin() + 8));

  // The 14-byte configuration run travels with 8 bytes ciphered, 6 plain.
  std::array<uint8_t, 14> cl;
  std::iota(cl.begin(), cl.end(), 0x40);
  const auto clPlain = cl;
  ASSERT_TRUE(EncipherWords(cl.data(), 14 / 4));
  EXPECT_FALSE(std::equal(cl.begin(), cl.begin() + 8, clPlain.begin()));
  EXPECT_TRUE(std::equal(cl.begin() + 8, cl.end(), clPlain.begin() + 8));
  ASSERT_TRUE(DecipherWords(cl.data(), 14 / 4));
  EXPECT_EQ(cl, clPlain);
}

TEST(PayloadCipher, LargestCountProcesses254Words) {
  std::array<uint8_t, 255 * 4> run;
  for (size_t i = 0; i < run.size(); ++i)
    run[i] = static_cast<uint8_t>(i * 13);
  const auto plain = run;
  ASSERT_TRUE(EncipherWords(run.data(), 255));
  EXPECT_TRUE(std::equal(run.end() - 4, run.end(), plain.end() - 4));  // word 254 stays plain
  EXPECT_FALSE(std::equal(run.end() - 12, run.end() - 4, plain.end() - 12));
  ASSERT_TRUE(DecipherWords(run.data(), 255));
  EXPECT_EQ(run, plain);
}

}  // namespace
}  // namespace kestro
