// ComputeImageChecksum on blank images, with absent regions counted as erased.
#include <gtest/gtest.h>

#include "firmware/firmware_image.h"
#include "firmware/memory_map.h"

namespace kestro::testing {
namespace {

struct BlankCase {
  int map;
  uint16_t checksum;
};

void PrintTo(const BlankCase& c, std::ostream* os) {
  *os << "map " << c.map;
}

class BlankChecksumTest : public ::testing::TestWithParam<BlankCase> {};

// PM and CL all 0xFF, whether written by the file or absent.
TEST_P(BlankChecksumTest, ErasedOrAbsentRegionsGiveTheBlankChecksum) {
  const BlankCase& c = GetParam();
  const MemoryMap& map = GetMemoryMap(c.map);
  for (bool pmPresent : {true, false}) {
    for (bool clPresent : {true, false}) {
      FirmwareImage image;
      image.memoryMap = &map;
      if (pmPresent) image.pm.assign(map.pmSize, 0xFF);
      if (clPresent) image.cl.assign(map.clSize, 0xFF);
      // ID and EE never count.
      image.id.assign(map.idSize, 0x00);
      image.ee.assign(map.eeSize, 0x00);
      EXPECT_EQ(ComputeImageChecksum(image), c.checksum)
          << "pm " << (pmPresent ? "present" : "absent") << ", cl "
          << (clPresent ? "present" : "absent");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Maps, BlankChecksumTest,
                         ::testing::Values(BlankCase{0, 0xC2B4}, BlankCase{1, 0x82D8},
                                           BlankCase{2, 0xC4CD}, BlankCase{3, 0x84E5},
                                           BlankCase{4, 0xE40A}, BlankCase{5, 0xE412},
                                           BlankCase{6, 0x8466}, BlankCase{7, 0xC442}),
                         [](const auto& paramInfo) {
                           return "map" + std::to_string(paramInfo.param.map);
                         });

// A zero CL: map 4 counts it as it is, map 0 treats bytes 8 and 9 as 0xFF and 0x40.
TEST(ZeroClChecksumTest, ProtectBytesCountOnlyWhereTheMapSaysSo) {
  const BlankCase cases[] = {{4, 0xE000}, {0, 0xC043}};
  for (const BlankCase& c : cases) {
    const MemoryMap& map = GetMemoryMap(c.map);
    FirmwareImage image;
    image.memoryMap = &map;
    image.pm.assign(map.pmSize, 0xFF);
    image.cl.assign(map.clSize, 0x00);
    EXPECT_EQ(ComputeImageChecksum(image), c.checksum) << "map " << c.map;
  }
}

}  // namespace
}  // namespace kestro::testing
