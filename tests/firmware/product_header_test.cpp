// The product header of a decrypted body, and what a load makes of it.
#include "firmware/product_header.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "firmware/flx_loader.h"
#include "firmware/memory_map.h"
#include "tests/firmware/hex_text.h"

namespace kestro::testing {
namespace {

// Marks a case whose product code has no memory map, so the test expects a null map pointer.
constexpr int kNoMap = -1;

// One lookup: the header text, the tag letter, and the value GetHeaderField should give for that
// tag.
struct FieldCase {
  const char* header;
  char tag;
  const char* value;
};

// From the cases, a value starts after the first occurrence of its tag and stops at the next
// lower-case letter, known tag or not, so "Hp0Cz9v03" gives "0C" for p. Upper-case letters,
// digits, blanks and punctuation stay in the value. An absent tag, a tag at the very end, or an
// empty header gives "".
TEST(GetHeaderFieldTest, ValueRunsToTheNextLowerCaseLetter) {
  const FieldCase cases[] = {
      {"Hp0Cv03o0102s0010l2000", 'p', "0C"},
      {"Hp0Cv03o0102s0010l2000", 'v', "03"},
      {"Hp0Cv03o0102s0010l2000", 'o', "0102"},
      {"Hp0Cv03o0102s0010l2000", 'l', "2000"},
      {"Hp0Cv03o0102s0010l2000", 'x', ""},
      {"Hp01p02", 'p', "01"},
      {"Hv03p", 'p', ""},
      {"Hp0Cz9v03", 'p', "0C"},
      {"Hv 3-Z!", 'v', " 3-Z!"},
      {"", 'p', ""},
  };
  for (const FieldCase& c : cases) {
    EXPECT_EQ(GetHeaderField(c.header, c.tag), c.value) << c.header << " tag " << c.tag;
  }
}

// Expected results of ReadProductHeader for one body; map is an index for GetMemoryMap, or kNoMap.
struct HeaderCase {
  const char* name;
  std::string body;
  uint32_t productCode;
  bool versionAccepted;
  int map;
  uint8_t o0, o1;
  uint16_t s, l;
  // Index of the first hex byte. For a tagged header it is the ':' after the tags, which is 22 for
  // "Hp0Cv03o0102s0010l2000". For the raw form it is 3, after the three raw bytes. When no ':'
  // follows the tags, it is the whole body size.
  size_t hexOffset;
};

// Builds a raw-form body, whose first byte is not 'H': byte 0 is the product code and bytes 1 and
// 2 become tagO.
std::string Raw(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Rules the cases pin down: o is read as hex byte pairs and a trailing odd digit is dropped, so
// "012" gives 01 00. s and l keep their low 16 bits, so "12345" gives 0x2345. A product code
// beyond 32 bits gives 0xFFFFFFFF. Only the first two version characters count, so "031" passes
// while "04" and "30" do not.
const std::vector<HeaderCase>& HeaderCases() {
  static const std::vector<HeaderCase> cases = {
      {"tagged", "Hp0Cv03o0102s0010l2000:00", 0x0C, true, 6, 1, 2, 0x10, 0x2000, 22},
      {"any_order", "Hl2000s0010o0102v03p0C:00", 0x0C, true, 6, 1, 2, 0x10, 0x2000, 22},
      {"o_three_chars", "Hp01v03o012:", 1, true, 1, 0x01, 0, 0, 0, 11},
      {"o_one_char", "Hp01v03o1:", 1, true, 1, 0, 0, 0, 0, 9},
      {"s_l_low_16_bits", "Hp01v03s12345l1ABCDE:", 1, true, 1, 0, 0, 0x2345, 0xBCDE, 20},
      {"version_04", "Hp01v04:", 1, false, kNoMap, 0, 0, 0, 0, 7},
      {"version_30", "Hp02v30:", 2, false, kNoMap, 0, 0, 0, 0, 7},
      {"version_first_two_chars", "Hp02v031:", 2, true, 0, 0, 0, 0, 0, 8},
      {"version_missing", "Hp01:", 1, false, kNoMap, 0, 0, 0, 0, 4},
      {"version_empty", "Hp01vo0102:", 1, false, kNoMap, 1, 2, 0, 0, 10},
      {"blank_and_single_digit", "Hp 2v3:", 2, true, 0, 0, 0, 0, 0, 6},
      {"product_1e", "Hp1Ev03:", 0x1E, true, kNoMap, 0, 0, 0, 0, 7},
      {"product_08", "Hp08v03:", 0x08, true, kNoMap, 0, 0, 0, 0, 7},
      {"product_beyond_32_bits", "Hp100000002v03:", 0xFFFFFFFF, true, kNoMap, 0, 0, 0, 0, 14},
      {"product_missing", "Hv03:", 0, true, kNoMap, 0, 0, 0, 0, 4},
      {"no_colon", "Hp02v03", 0, false, kNoMap, 0, 0, 0, 0, 7},
      {"raw", Raw({0x01, 0xAB, 0xCD, ':'}), 1, true, 1, 0xAB, 0xCD, 0, 0, 3},
      {"raw_1e", Raw({0x1E, 0, 0, ':'}), 0x1E, true, kNoMap, 0, 0, 0, 0, 3},
      {"raw_08", Raw({0x08, 0, 0, ':'}), 0x08, true, kNoMap, 0, 0, 0, 0, 3},
      {"raw_one_byte", Raw({0x02}), 2, true, 0, 0, 0, 0, 0, 1},
      {"empty", "", 0, true, 0, 0, 0, 0, 0, 0},
  };
  return cases;
}

void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << c.name;
}

class ProductHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ProductHeaderTest, ReadsTheTags) {
  const HeaderCase& c = GetParam();
  // Exactly the body's bytes: nothing after them may be read.
  std::unique_ptr<uint8_t[]> body(new uint8_t[c.body.size() + 1]);
  std::copy(c.body.begin(), c.body.end(), body.get());
  const ProductHeader header = ReadProductHeader(body.get(), c.body.size());

  EXPECT_EQ(header.productCode, c.productCode);
  EXPECT_EQ(header.versionAccepted, c.versionAccepted);
  // A null map is expected for product codes with no known memory map, such as 0x1E and 0x08.
  EXPECT_EQ(header.memoryMap, c.map == kNoMap ? nullptr : &GetMemoryMap(c.map));
  EXPECT_EQ(header.tagO[0], c.o0);
  EXPECT_EQ(header.tagO[1], c.o1);
  EXPECT_EQ(header.tagS, c.s);
  EXPECT_EQ(header.tagL, c.l);
  EXPECT_EQ(header.hexOffset, c.hexOffset);
  // Everything after hexOffset is treated as hex text, so offset plus length always equals the
  // body size.
  EXPECT_EQ(header.hexLength, c.body.size() - c.hexOffset);
}

INSTANTIATE_TEST_SUITE_P(Headers, ProductHeaderTest, ::testing::ValuesIn(HeaderCases()),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// The steps after decryption turn the header into the load's texts.
struct BodyCase {
  const char* name;
  std::string body;
  const char* fileText;
  const char* checksumText;
};

// Bodies carry BlankImageText, so a load gives the blank checksum of the chosen map: "82D8" for
// product 1 and "E40A" for raw product 9, matching the blank checksums of maps 1 and 4.
const std::vector<BodyCase>& BodyCases() {
  static const std::string hex = BlankImageText();
  // A refused version ("07") is reported even for a known product and when no ':' follows. A
  // missing or unmapped product gives "06", and text with LF-only line ends gives "04".
  static const std::vector<BodyCase> cases = {
      {"loaded", "Hp01v03" + hex, "f.flx", "82D8"},
      {"raw_loaded", Raw({0x09, 0, 0}) + hex, "f.flx", "E40A"},
      {"too_new_with_known_product", "Hp01v04" + hex, "Not Opened (07)", "FLX is too new"},
      {"no_version", "Hp01" + hex, "Not Opened (07)", "FLX is too new"},
      {"no_colon", "Hp01v03", "Not Opened (07)", "FLX is too new"},
      {"no_product", "Hv03" + hex, "Not Opened (06)", "Product Error"},
      {"tagged_product_1e", "Hp1Ev03" + hex, "Not Opened (06)", "Product Error"},
      {"tagged_product_08", "Hp08v03" + hex, "Not Opened (06)", "Product Error"},
      {"raw_product_1e", Raw({0x1E, 0, 0}) + hex, "Not Opened (06)", "Product Error"},
      {"raw_product_08", Raw({0x08, 0, 0}) + hex, "Not Opened (06)", "Product Error"},
      // The raw form has no version: a bad text after it is a hex error, never "too new".
      {"raw_bad_hex", Raw({0x01, 0, 0}) + WithLfEnds(hex), "Not Opened (04)", "Not A Hex File"},
      {"tagged_bad_hex", "Hp01v03" + WithLfEnds(hex), "Not Opened (04)", "Not A Hex File"},
      // A file with no data is refused; one with data for EE alone loads, its
      // absent PM and CL counting as erased.
      {"end_record_only", "Hp01v03" + End(), "Not Opened (04)", "Not A Hex File"},
      {"ee_only", "Hp01v03" + Extended(0x00F0) + Data(0, {0x12}) + End(), "f.flx", "82D8"},
  };
  return cases;
}

void PrintTo(const BodyCase& c, std::ostream* os) {
  *os << c.name;
}

class DecryptedBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(DecryptedBodyTest, GivesTheTexts) {
  const BodyCase& c = GetParam();
  FirmwareImage image;
  const auto* bytes = reinterpret_cast<const uint8_t*>(c.body.data());
  const FlxLoadResult result = LoadDecryptedBody(bytes, c.body.size(), "f.flx", image);
  EXPECT_EQ(result.fileText, c.fileText);
  EXPECT_EQ(result.checksumText, c.checksumText);
  // The result's status, its loaded flag and the image's loaded flag must all agree.
  const bool loaded = result.status == FlxLoadStatus::kLoaded;
  EXPECT_EQ(result.loaded, loaded);
  EXPECT_EQ(image.loaded, loaded);
  // A refused body must leave every region of the image empty.
  if (!loaded) {
    EXPECT_TRUE(image.pm.empty() && image.id.empty() && image.ee.empty() && image.cl.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, DecryptedBodyTest, ::testing::ValuesIn(BodyCases()),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// Product 0x0C selects map 6, and "8466" is the blank checksum of map 6, so the tag values must
// reach the image unchanged alongside it.
TEST(DecryptedBodyTagsTest, LoadKeepsTheHeaderValues) {
  const std::string body = "Hp0Cv03o0102s0010l2000" + BlankImageText();
  FirmwareImage image;
  const FlxLoadResult result =
      LoadDecryptedBody(reinterpret_cast<const uint8_t*>(body.data()), body.size(), "f.flx", image);
  ASSERT_TRUE(result.loaded);
  EXPECT_EQ(image.memoryMap, &GetMemoryMap(6));
  EXPECT_EQ(image.tagO[0], 0x01);
  EXPECT_EQ(image.tagO[1], 0x02);
  EXPECT_EQ(image.tagS, 0x0010);
  EXPECT_EQ(image.tagL, 0x2000);
  EXPECT_EQ(result.checksumText, "8466");
}

}  // namespace
}  // namespace kestro::testing
