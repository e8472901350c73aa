// LoadFlxFile on real files, encrypted by librk640Enc and decrypted through
// the run-time binding.
#include "firmware/flx_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "firmware/decrypt_library.h"
#include "firmware/memory_map.h"
#include "tests/firmware/hex_text.h"
#include "tests/firmware/short_read_file.h"
#include "tests/firmware/temp_dir.h"
#include "tools/flx_writer.h"

namespace kestro::testing {
namespace {

// Encrypts a text body into a whole .flx file, key header first, through MakeFlxFile.
std::vector<uint8_t> FlxOf(const std::string& body) {
  return MakeFlxFile(std::vector<uint8_t>(body.begin(), body.end()));
}

// Each test gets its own temporary folder, a binding to the real library, and an image that SetUp
// has already filled.
class FlxLoaderTest : public ::testing::Test {
 public:
  // Returns the full path of the written file, which is what LoadFlxFile takes.
  std::string WriteFlx(const std::string& name, const std::string& body) {
    return dir.Write(name, FlxOf(body));
  }

 protected:
  // Loads a good file first, so that each test also sees what a load does to
  // the image that was there before.
  void SetUp() override {
    // An empty path means the temporary folder could not be made.
    ASSERT_FALSE(dir.path().empty());
    // From the rows below, the two digits after "Hp" are the product and the two after "v" are the
    // version; product 01 with version 03 is accepted.
    const FlxLoadResult first =
        LoadFlxFile(WriteFlx("first.flx", "Hp01v03" + BlankImageText()), image, library);
    ASSERT_TRUE(first.loaded) << first.fileText << " " << first.checksumText;
  }

  // A failed load must clear the image that SetUp loaded, not merely leave it alone: no region may
  // keep its bytes, and the flag must be off.
  void ExpectNoImage() {
    EXPECT_FALSE(image.loaded);
    EXPECT_TRUE(image.pm.empty());
    EXPECT_TRUE(image.id.empty());
    EXPECT_TRUE(image.ee.empty());
    EXPECT_TRUE(image.cl.empty());
  }

  TempDir dir;
  DecryptLibrary library{{KESTRO_RK640ENC_PATH}};
  FirmwareImage image;
};

struct FailureCase {
  const char* name;
  // Builds the file or path the row loads; it takes the fixture so that it can write encrypted
  // files into the same folder.
  std::function<std::string(FlxLoaderTest&, const TempDir&)> makePath;
  const char* fileText;
  const char* checksumText;
};

// Prints just the row name, so gtest does not dump the bytes of the std::function.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class FlxLoaderFailureTest : public FlxLoaderTest,
                             public ::testing::WithParamInterface<FailureCase> {};

// Every row loads over the image from SetUp. It checks both result texts and that the old image is
// gone.
TEST_P(FlxLoaderFailureTest, ShowsTheCodeAndDropsTheImage) {
  const FailureCase& c = GetParam();
  const std::string path = c.makePath(*this, dir);
  const FlxLoadResult result = LoadFlxFile(path, image, library);
  EXPECT_EQ(result.fileText, c.fileText);
  EXPECT_EQ(result.checksumText, c.checksumText);
  EXPECT_FALSE(result.loaded);
  ExpectNoImage();
}

// The same body SetUp loads. It names the rows below to show that they fail for their names or
// paths, not for their content.
const std::string kGoodBody = "Hp01v03" + BlankImageText();

INSTANTIATE_TEST_SUITE_P(
    Rows, FlxLoaderFailureTest,
    ::testing::Values(
        FailureCase{"name_not_flx",
                    [](FlxLoaderTest& fixture, const TempDir&) {
                      // The name is tested before the file is opened: a good file named .hex is
                      // refused with code 00.
                      return fixture.WriteFlx("good.hex", kGoodBody);
                    },
                    "Not opened (00)", "Not flx File"},
        FailureCase{"name_too_short",
                    [](FlxLoaderTest&, const TempDir&) { return std::string("lx"); },
                    "Not opened (00)", "Not flx File"},
        FailureCase{"missing_file",
                    [](FlxLoaderTest&, const TempDir& d) { return d / "missing.flx"; },
                    "Not opened (01)", "Couldn't Open"},
        FailureCase{"directory",
                    [](FlxLoaderTest&, const TempDir& d) {
                      // A folder named like a .flx file passes the name test but cannot be opened
                      // as a file, so it fails with code 01.
                      std::filesystem::create_directory(d / "dir.flx");
                      return d / "dir.flx";
                    },
                    "Not opened (01)", "Couldn't Open"},
        FailureCase{"size_27",
                    [](FlxLoaderTest&, const TempDir& d) {
                      // Twenty-seven bytes is one below the 28 that the size_28 row passes, so 28
                      // is the smallest size accepted.
                      return d.Write("short.flx", std::vector<uint8_t>(27, 0x41));
                    },
                    "Not opened (02)", "Not True flx"},
        // Refused by the size alone: the sparse file is never read.
        FailureCase{"size_2_gib",
                    [](FlxLoaderTest&, const TempDir& d) {
                      const std::string path = d.Write("huge.flx", "");
                      // resize_file extends the empty file to 2 << 30 = 2147483648 bytes without
                      // writing any data, so the file is sparse.
                      std::filesystem::resize_file(path, uint64_t{2} << 30);
                      return path;
                    },
                    "Not opened (02)", "Not True flx"},
        FailureCase{"end_record_only",
                    [](FlxLoaderTest& fixture, const TempDir&) {
                      // A lone end record is well formed but writes no byte, which is refused as
                      // code 04, just as end_record_only is refused in ParseHexRecords.
                      return fixture.WriteFlx("end.flx", "Hp01v03" + End());
                    },
                    "Not Opened (04)", "Not A Hex File"},
        FailureCase{"lf_line_ends",
                    [](FlxLoaderTest& fixture, const TempDir&) {
                      // The same records ended with bare LF instead of CR LF are not accepted as
                      // hex text.
                      return fixture.WriteFlx("lf.flx", "Hp01v03" + WithLfEnds(BlankImageText()));
                    },
                    "Not Opened (04)", "Not A Hex File"},
        FailureCase{"product_08",
                    [](FlxLoaderTest& fixture, const TempDir&) {
                      return fixture.WriteFlx("p08.flx", "Hp08v03" + BlankImageText());
                    },
                    "Not Opened (06)", "Product Error"},
        FailureCase{"version_04",
                    [](FlxLoaderTest& fixture, const TempDir&) {
                      return fixture.WriteFlx("v04.flx", "Hp01v04" + BlankImageText());
                    },
                    "Not Opened (07)", "FLX is too new"},
        // 28 bytes pass the size test; the 4-byte body decrypts to a header
        // without a version.
        FailureCase{"size_28",
                    [](FlxLoaderTest& fixture, const TempDir&) {
                      // Twenty-eight bytes leave a 4-byte body, "Hp01": it names a product but has
                      // no version field.
                      return fixture.WriteFlx("s28.flx", "Hp01");
                    },
                    "Not Opened (07)", "FLX is too new"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(FlxLoaderTest, ShortReadIsADecryptError) {
  // FindShortReadFile looks for a file whose read returns fewer bytes than its stated size. The
  // symlink gives that file a .flx name so it passes the name test; the shortfall then shows up as
  // code 03.
  const std::string source = FindShortReadFile();
  if (source.empty()) GTEST_SKIP() << "no file here reads shorter than its size";
  const std::string path = dir / "short-read.flx";
  ASSERT_EQ(symlink(source.c_str(), path.c_str()), 0);
  const FlxLoadResult result = LoadFlxFile(path, image, library);
  EXPECT_EQ(result.fileText, "Not Opened (03)");
  EXPECT_EQ(result.checksumText, "Decrypt Error");
  ExpectNoImage();
}

// Without a usable library the load stops before the file is read.
TEST_F(FlxLoaderTest, NoUsableLibraryFailsTheLoad) {
  const std::string path = WriteFlx("good.flx", kGoodBody);
  // One candidate does not open and the other lacks a function; both fail Prepare, so the good
  // file is turned away with code 08.
  for (const char* candidate : {"/nonexistent/librk640Enc.so", KESTRO_LACKING_LIBRARY_PATH}) {
    DecryptLibrary unusable({candidate});
    const FlxLoadResult result = LoadFlxFile(path, image, unusable);
    EXPECT_EQ(result.fileText, "Not Opened (08)") << candidate;
    EXPECT_EQ(result.checksumText, "No Decrypt Lib") << candidate;
    ExpectNoImage();
  }
}

struct NameCase {
  const char* name;
  const char* fileText;
};

TEST_F(FlxLoaderTest, NameTestIgnoresCaseAndFileTextDropsTheFolder) {
  // The rows show that the name test needs only the last three characters to be "flx" in any case:
  // "imageflx" has no dot and still passes, while "lx" is too short. fileText echoes the name
  // exactly as written, without the folder.
  const NameCase cases[] = {
      {"image.flx", "image.flx"},
      {"IMAGE.FLX", "IMAGE.FLX"},
      {"image.Flx", "image.Flx"},
      {"imageflx", "imageflx"},
      // A backslash is part of a name here, not a folder separator.
      {"a\\b.flx", "a\\b.flx"},
      {"q\"uo\\te.flx", "q\"uo\\te.flx"},
  };
  for (const NameCase& c : cases) {
    const FlxLoadResult result = LoadFlxFile(WriteFlx(c.name, kGoodBody), image, library);
    EXPECT_TRUE(result.loaded) << c.name;
    EXPECT_EQ(result.fileText, c.fileText);
    // Every row loads the same body, so the checksum text is the same each time.
    EXPECT_EQ(result.checksumText, "82D8") << c.name;
  }
}

TEST_F(FlxLoaderTest, SuccessSetsTheImageAndTheTags) {
  // 225 PM bytes of 0 under a blank map-4 image: a checksum with a leading zero.
  std::string hex = Extended(0x0030) + Data(0, {0xFF}) + Extended(0);
  // With a = 0, 15, …, 210 this writes 15 records of 15 zero bytes, covering PM offsets 0 to 224.
  for (uint16_t a = 0; a < 225; a += 15)
    hex += Data(a, std::vector<uint8_t>(15, 0));
  // The header gives product 09 (which the checks below tie to memory map 4), version 03, tag o =
  // 0A 0B, tag s = 0010 and tag l = 2000, followed by the hex records.
  const std::string path = WriteFlx("zeros.flx", "Hp09v03o0A0Bs0010l2000" + hex + End());

  const FlxLoadResult result = LoadFlxFile(path, image, library);
  ASSERT_TRUE(result.loaded) << result.fileText << " " << result.checksumText;
  EXPECT_EQ(result.fileText, "zeros.flx");
  // The checksum has a leading zero, and it is still shown with all four digits.
  EXPECT_EQ(result.checksumText, "03EB");
  EXPECT_TRUE(image.loaded);
  EXPECT_EQ(image.memoryMap, &GetMemoryMap(4));
  EXPECT_EQ(image.tagO[0], 0x0A);
  EXPECT_EQ(image.tagO[1], 0x0B);
  EXPECT_EQ(image.tagS, 0x0010);
  EXPECT_EQ(image.tagL, 0x2000);
  // Under map 4, PM is as large as the whole map, 0x2000 bytes, and CL is 14 bytes, no matter how
  // few bytes the records write; ID and EE get no record and stay empty.
  EXPECT_EQ(image.pm.size(), 0x2000u);
  EXPECT_EQ(image.cl.size(), 14u);
  EXPECT_TRUE(image.id.empty());
  EXPECT_TRUE(image.ee.empty());
}

}  // namespace
}  // namespace kestro::testing
