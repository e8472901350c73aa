// Firmware files whose bytes or checksums are fixed: a file packed once and
// kept in tests/data, and the example files that every build packs anew.
// A change to the cipher, the loader or the checksum that would leave files
// already in users' hands unreadable, or show them with another checksum,
// fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "firmware/decrypt_library.h"
#include "firmware/flx_loader.h"
#include "firmware/memory_map.h"

namespace kestro::testing {
namespace {

// tests/data/sample.flx was made once from examples/sample.hex with
//   kestro-pack --product 1 --format-version 3 --o 0102 --s 0010 --l 2000
// and is never rebuilt: its random key header and its ciphertext are whatever
// that run wrote.
TEST(PinnedFileTest, CommittedSampleLoads) {
  DecryptLibrary library{{KESTRO_RK640ENC_PATH}};
  FirmwareImage image;
  const FlxLoadResult result =
      LoadFlxFile(std::string(KESTRO_TEST_DATA_DIR) + "/sample.flx", image, library);
  EXPECT_EQ(result.status, FlxLoadStatus::kLoaded);
  EXPECT_EQ(result.fileText, "sample.flx");
  EXPECT_EQ(result.checksumText, "29AD");
  EXPECT_TRUE(result.loaded);
  EXPECT_TRUE(image.loaded);
  EXPECT_EQ(image.memoryMap, &GetMemoryMap(1));
  EXPECT_EQ(image.tagO[0], 0x01);
  EXPECT_EQ(image.tagO[1], 0x02);
  EXPECT_EQ(image.tagS, 0x0010);
  EXPECT_EQ(image.tagL, 0x2000);
}

struct ExampleCase {
  const char* name;
  const char* checksum;
};

void PrintTo(const ExampleCase& c, std::ostream* os) {
  *os << c.name;
}

// Every example that examples/CMakeLists.txt packs, with its checksum.
const ExampleCase kExamples[] = {
    {"map0", "871F"}, {"map1", "48FF"}, {"map2", "89F3"}, {"map3", "499C"},   {"map4", "A4D6"},
    {"map5", "AB10"}, {"map6", "49A2"}, {"map7", "9001"}, {"sample", "29AD"},
};

class ExampleChecksumTest : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(ExampleChecksumTest, LoadsWithItsChecksum) {
  const ExampleCase& c = GetParam();
  DecryptLibrary library{{KESTRO_RK640ENC_PATH}};
  FirmwareImage image;
  const std::string file = std::string(c.name) + ".flx";
  const FlxLoadResult result =
      LoadFlxFile(std::string(KESTRO_EXAMPLES_DIR) + "/" + file, image, library);
  EXPECT_EQ(result.fileText, file);
  EXPECT_EQ(result.checksumText, c.checksum);
  EXPECT_TRUE(result.loaded);
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleChecksumTest, ::testing::ValuesIn(kExamples),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// A new example is not left out of the table above.
TEST(ExampleChecksumTableTest, CoversEveryExample) {
  std::set<std::string> built;
  for (const auto& entry : std::filesystem::directory_iterator(KESTRO_EXAMPLES_DIR)) {
    if (entry.path().extension() == ".flx") built.insert(entry.path().stem().string());
  }
  std::set<std::string> listed;
  for (const ExampleCase& c : kExamples)
    listed.insert(c.name);
  EXPECT_EQ(built, listed);
}

}  // namespace
}  // namespace kestro::testing
