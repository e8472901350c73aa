// ParseHexRecords: the record rules, region bounds and what a failure leaves.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "firmware/firmware_image.h"
#include "firmware/memory_map.h"
#include "tests/firmware/hex_text.h"

namespace kestro::testing {
namespace {

// Names the four buffers of a FirmwareImage, so that each case can say where a byte should be
// found.
enum Region { kPm, kId, kEe, kCl };

// One byte the case expects to find at `offset` within `region` after the text is accepted.
struct Probe {
  Region region;
  size_t offset;
  uint8_t value;
};

struct HexCase {
  const char* name;
  int map;
  std::string text;
  bool accepted;
  const char* present;  // letters of the regions present after an accepted text: P, I, E, C
  std::vector<Probe> probes;
};

// Turns the whole text, hex digits included, into lower case. The cast to unsigned char keeps
// bytes above 0x7F valid input for std::tolower.
std::string Lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Selects EE with Extended 0x00F0, then fills it with 16 records of 16 bytes each, 256 bytes in
// all. Bytes counts up from its start value (see sixteen_bytes, where offset 15 holds 16). With a
// = 240 the record starts at 30, so EE byte 255 is 30 + 15 = 45.
std::string EeFull() {
  std::string text = Extended(0x00F0);
  for (uint16_t a = 0; a < 256; a += 16)
    text += Data(a, Bytes(16, static_cast<uint8_t>(a / 8)));
  return text;
}

const std::vector<HexCase>& Cases() {
  // From these rows, Extended 0x0020 selects ID (8 bytes), 0x0030 selects CL (14 bytes) and 0x00F0
  // selects EE (256 bytes), while any other value up to 0x00FF stays in PM and 0x0100 is refused.
  // A record that runs past its region's end is refused, and bytes not written read 0xFF. The
  // vector is static so that ValuesIn can refer to it for the whole run.
  static const std::vector<HexCase> cases = {
      {"pm_record",
       0,
       Data(0x0010, {1, 2, 3}) + End(),
       true,
       "P",
       {{kPm, 0x10, 1}, {kPm, 0x12, 3}, {kPm, 0x13, 0xFF}, {kPm, 0, 0xFF}}},
      {"lf_line_ends", 0, WithLfEnds(Data(0x0010, {1, 2, 3}) + End()), false, "", {}},
      {"empty_text", 0, "", false, "", {}},
      {"missing_colon", 0, "X" + Data(0, {1}).substr(1) + End(), false, "", {}},
      {"sixteen_bytes", 0, Data(0, Bytes(16, 1)) + End(), true, "P", {{kPm, 15, 16}}},
      {"seventeen_bytes", 0, Data(0, Bytes(17, 1)) + End(), false, "", {}},
      {"map4_pm_last_row", 4, Data(0x1FF0, Bytes(16, 1)) + End(), true, "P", {{kPm, 0x1FFF, 16}}},
      {"map4_pm_past_end", 4, Data(0x1FF8, Bytes(16, 1)) + End(), false, "", {}},
      {"id_last_two",
       0,
       Extended(0x0020) + Data(6, {0xAA, 0xBB}) + End(),
       true,
       "I",
       {{kId, 5, 0xFF}, {kId, 6, 0xAA}, {kId, 7, 0xBB}}},
      {"id_past_end", 0, Extended(0x0020) + Data(8, {1}) + End(), false, "", {}},
      {"cl_fourteen",
       0,
       Extended(0x0030) + Data(0, Bytes(14, 1)) + End(),
       true,
       "C",
       {{kCl, 13, 14}}},
      {"cl_past_end", 0, Extended(0x0030) + Data(8, Bytes(7)) + End(), false, "", {}},
      {"ee_256", 0, EeFull() + End(), true, "E", {{kEe, 0, 0}, {kEe, 255, 45}}},
      {"ee_past_end", 0, Extended(0x00F0) + Data(0xF8, Bytes(16)) + End(), false, "", {}},
      {"region_address_at_size", 0, Extended(0x0020) + Data(8, {}) + End(), false, "", {}},
      {"ext_0001_to_pm",
       0,
       Extended(0x0001) + Data(0x0100, {0x5A}) + End(),
       true,
       "P",
       {{kPm, 0x100, 0x5A}}},
      {"ext_00ff_to_pm",
       0,
       Extended(0x00FF) + Data(0x0200, {0x5B}) + End(),
       true,
       "P",
       {{kPm, 0x200, 0x5B}}},
      {"ext_0100", 0, Extended(0x0100) + Data(0, {1}) + End(), false, "", {}},
      {"before_ext_to_pm",
       0,
       Data(0x20, {7}) + Extended(0x0030) + Data(0, {1}) + End(),
       true,
       "PC",
       {{kPm, 0x20, 7}, {kCl, 0, 1}}},
      {"back_to_pm",
       0,
       Extended(0x0030) + Data(0, {1}) + Extended(0) + Data(3, {9}) + End(),
       true,
       "PC",
       {{kPm, 3, 9}}},
      {"all_regions",
       2,
       Data(0, {1}) + Extended(0x0020) + Data(0, {2}) + Extended(0x00F0) + Data(0, {3}) +
           Extended(0x0030) + Data(0, {4}) + End(),
       true,
       "PIEC",
       {{kPm, 0, 1}, {kId, 0, 2}, {kEe, 0, 3}, {kCl, 0, 4}}},
      {"count_zero_marks_used",
       0,
       Data(0, {1}) + Extended(0x00F0) + Data(0x10, {}) + End(),
       true,
       "PE",
       {{kEe, 0x10, 0xFF}}},
      // Well formed, but no record writes a byte: there is no firmware.
      {"end_record_only", 0, End(), false, "", {}},
      {"empty_data_records_only",
       0,
       Data(0, {}) + Extended(0x0030) + Data(0, {}) + End(),
       false,
       "",
       {}},
      {"address_records_only", 0, Extended(0x0030) + Extended(0x00F0) + End(), false, "", {}},
      {"no_end_record", 0, Data(0, {1}), false, "", {}},
      {"blank_line_after_end", 0, Data(0, {1}) + End() + "\r\n", false, "", {}},
      {"text_after_end", 0, Data(0, {1}) + End() + "x", false, "", {}},
      {"record_after_end", 0, End() + Data(0, {1}), false, "", {}},
      {"missing_final_line_end", 0, Data(0, {1}) + End().substr(0, 11), false, "", {}},
      {"bad_checksum", 0, Record(0, 0, {1, 2}, 1) + End(), false, "", {}},
      {"unknown_type", 0, Record(0, 0x02, {0, 0}) + End(), false, "", {}},
      {"end_with_count", 0, Record(0, 0x01, {0}), false, "", {}},
      {"end_address_unchecked", 0, Data(0, {1}) + Record(0x1234, 0x01), true, "P", {}},
      {"ext_count_one", 0, Record(0, 0x04, {0x30}) + End(), false, "", {}},
      {"ext_address_nonzero", 0, Record(1, 0x04, {0x00, 0x30}) + End(), false, "", {}},
      {"truncated_record", 0, Data(0, {1, 2, 3}).substr(0, 12), false, "", {}},
      {"lower_case_digits",
       0,
       Lower(Data(0x0ABC, {0xAB, 0xCD}) + End()),
       true,
       "P",
       {{kPm, 0xABC, 0xAB}, {kPm, 0xABD, 0xCD}}},
      // A field is read as a number: leading blanks are skipped, and a character
      // that is no hex digit ends the field's value without being an error.
      {"blank_before_digit", 0, ":01000000 5FA\r\n" + End(), true, "P", {{kPm, 0, 5}}},
      {"field_ends_at_non_hex", 0, Data(0, {1}) + ":0000001ZFF\r\n", true, "P", {}},
  };
  return cases;
}

// Maps a Region to the buffer it names in `image`. A value outside the enum falls through and gets
// PM.
std::vector<uint8_t>& RegionOf(FirmwareImage& image, Region region) {
  switch (region) {
    case kPm:
      return image.pm;
    case kId:
      return image.id;
    case kEe:
      return image.ee;
    case kCl:
      return image.cl;
  }
  return image.pm;
}

// The size a present region must have. A region that any record touches is sized to its full
// length under the map, not just to the last byte written.
size_t SizeOf(const MemoryMap& map, Region region) {
  switch (region) {
    case kPm:
      return map.pmSize;
    case kId:
      return map.idSize;
    case kEe:
      return map.eeSize;
    case kCl:
      return map.clSize;
  }
  return 0;
}

// The text copied into a buffer of exactly its length, so that a read past the
// end is caught by the address sanitizer.
bool Parse(FirmwareImage& image, const std::string& text) {
  // The length passed is always text.size(); for an empty text the pointer still refers to one
  // allocated byte.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[text.size() + (text.empty() ? 1 : 0)]);
  std::copy(text.begin(), text.end(), buffer.get());
  return ParseHexRecords(image, buffer.get(), text.size());
}

void ExpectNoRegion(const FirmwareImage& image) {
  EXPECT_TRUE(image.pm.empty());
  EXPECT_TRUE(image.id.empty());
  EXPECT_TRUE(image.ee.empty());
  EXPECT_TRUE(image.cl.empty());
}

void PrintTo(const HexCase& c, std::ostream* os) {
  *os << c.name;
}

class HexRecordsTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexRecordsTest, AcceptsOrRejects) {
  const HexCase& c = GetParam();
  FirmwareImage image;
  // The parse needs a map for its region sizes; NeedsAMemoryMap shows that without one, every text
  // is refused.
  image.memoryMap = &GetMemoryMap(c.map);
  // Leftovers of an earlier image never survive a parse.
  image.id.assign(8, 0x11);

  // The ID region was preloaded with eight 0x11 bytes, so a refused text must clear it as well.
  // This shows that a failure drops every region, not only the ones it wrote.
  ASSERT_EQ(Parse(image, c.text), c.accepted);
  // The form that tells where it stopped gives the same verdict.
  FirmwareImage again;
  again.memoryMap = image.memoryMap;
  HexParseStop stop;
  // The text is passed here without the exact-size copy; only the verdict and the stop are
  // compared.
  EXPECT_EQ(
      ParseHexRecords(again, reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), stop),
      c.accepted);
  // The fault is kNone exactly when the text is accepted, and the offset never points past the end
  // of the text.
  EXPECT_EQ(stop.fault == HexFault::kNone, c.accepted);
  EXPECT_LE(stop.offset, c.text.size());
  if (!c.accepted) {
    ExpectNoRegion(image);
    return;
  }
  const std::string present = c.present;
  const Region regions[] = {kPm, kId, kEe, kCl};
  const char letters[] = {'P', 'I', 'E', 'C'};
  // Each region listed in `present` must have the map's full size, and every other region must be
  // empty.
  for (int r = 0; r < 4; ++r) {
    const bool expected = present.find(letters[r]) != std::string::npos;
    const std::vector<uint8_t>& buffer = RegionOf(image, regions[r]);
    EXPECT_EQ(buffer.size(), expected ? SizeOf(*image.memoryMap, regions[r]) : 0u)
        << "region " << letters[r];
  }
  for (const Probe& probe : c.probes) {
    const std::vector<uint8_t>& buffer = RegionOf(image, probe.region);
    // ASSERT, so that a buffer that is too short stops the case before it is indexed.
    ASSERT_LT(probe.offset, buffer.size());
    EXPECT_EQ(buffer[probe.offset], probe.value) << "offset " << probe.offset;
  }
}

INSTANTIATE_TEST_SUITE_P(Records, HexRecordsTest, ::testing::ValuesIn(Cases()),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// Every record of a valid text cut short anywhere is an error, and the parser
// reads nothing past the end of what it was given.
TEST(HexRecordsPrefixTest, EveryProperPrefixIsRejected) {
  // A valid text that touches all four regions under map 1, which holds them all. Each proper
  // prefix, from empty up to one byte short, must be refused and leave no region; Parse's
  // exact-size copy lets the address sanitizer catch any read past a prefix.
  const std::string text = Data(0x0100, Bytes(16)) + Extended(0x0020) + Data(0, {1, 2}) +
                           Extended(0x00F0) + Data(0x10, {3}) + Extended(0x0030) +
                           Data(0, Bytes(14)) + End();
  FirmwareImage image;
  image.memoryMap = &GetMemoryMap(1);
  // The whole text has to pass first, or the refusals of its prefixes would prove nothing.
  ASSERT_TRUE(Parse(image, text));
  for (size_t length = 0; length < text.size(); ++length) {
    EXPECT_FALSE(Parse(image, text.substr(0, length))) << "length " << length;
    ExpectNoRegion(image);
  }
}

// Why and where a refused text stopped: the start of the record at fault.
TEST(HexRecordsStopTest, TellsTheFaultAndWhereItsRecordStarts) {
  struct StopCase {
    std::string text;
    HexFault fault;
    size_t offset;
  };
  // A valid one-byte data record. Most faults are placed in the record after it, so their stop
  // offset is first.size().
  const std::string first = Data(0, {1});
  // Where a text runs past its end record, the stop is the start of the stray text. With two data
  // records and no end record, the stop is the start of the second record. A text that writes no
  // byte stops at offset 0.
  const StopCase cases[] = {
      {"plain text\r\n", HexFault::kNoRecordMark, 0},
      {first + Record(0, 0x00, {2}, 1) + End(), HexFault::kBadChecksum, first.size()},
      {first + Record(0, 0x02) + End(), HexFault::kUnknownType, first.size()},
      {first + Data(0x7FFF, {1, 2}) + End(), HexFault::kOutsideMemory, first.size()},
      {first + ":0100", HexFault::kCutShort, first.size()},
      {first + End() + "x", HexFault::kTextAfterEnd, first.size() + End().size()},
      {first + first, HexFault::kNoEndRecord, first.size()},
      {Data(0, {}) + End(), HexFault::kNoData, 0},
  };
  for (const StopCase& c : cases) {
    FirmwareImage image;
    image.memoryMap = &GetMemoryMap(1);
    HexParseStop stop;
    EXPECT_FALSE(ParseHexRecords(image, reinterpret_cast<const uint8_t*>(c.text.data()),
                                 c.text.size(), stop))
        << c.text;
    EXPECT_EQ(stop.fault, c.fault) << c.text;
    EXPECT_EQ(stop.offset, c.offset) << c.text;
    ExpectNoRegion(image);
  }
}

// With no memory map set, even a valid text is refused, and no region is allocated.
TEST(HexRecordsPrefixTest, NeedsAMemoryMap) {
  FirmwareImage image;
  EXPECT_FALSE(Parse(image, Data(0, {1}) + End()));
  ExpectNoRegion(image);
}

}  // namespace
}  // namespace kestro::testing
