// kestro-pack and kestro-cli as processes: packing, loading, texts and exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "firmware/body_decryptor.h"
#include "firmware/flx_loader.h"
#include "kestro/version.h"
#include "tests/firmware/hex_text.h"
#include "tests/firmware/short_read_file.h"
#include "tests/firmware/temp_dir.h"
#include "tests/tools/run_program.h"

namespace kestro::testing {
namespace {

namespace fs = std::filesystem;

// Paths of the two built programs, set at build time; every run below starts them by these full
// paths.
const std::string kPack = KESTRO_PACK_PATH;
const std::string kCli = KESTRO_CLI_PATH;

// The exact standard output of kestro-cli load for a file it accepts: the file's name without its
// folder, then the checksum, each on its own line.
std::string Expected(const std::string& file, const std::string& checksum) {
  return "File: " + file + "\nChecksum: " + checksum + "\n";
}

// Each test gets its own TempDir, and Pack writes both the hex input and the packed output inside
// it.
class ProgramsTest : public ::testing::Test {
 public:
  // Packs `hex` (LF line ends: kestro-pack makes them CR LF) into dir/name.
  std::string Pack(const std::string& name, const std::vector<std::string>& headerArgs,
                   const std::string& hex = WithLfEnds(BlankImageText())) {
    // The input is named after the output with .hex added, so Pack("good.hex", ...) reads
    // good.hex.hex and writes good.hex, which the name_not_flx case relies on.
    const std::string in = dir.Write(name + ".hex", hex);
    std::vector<std::string> argv = {kPack};
    argv.insert(argv.end(), headerArgs.begin(), headerArgs.end());
    argv.push_back(in);
    argv.push_back(dir / name);
    const ProgramRun run = RunProgram(argv);
    // A failed pack is recorded with the packer's standard error, but the path is still returned
    // because ASSERT cannot end a function that returns a value; the later load then shows the
    // failure too.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return dir / name;
  }

 protected:
  // Stops the test before any program runs if the temporary folder could not be made.
  void SetUp() override { ASSERT_FALSE(dir.path().empty()); }

  TempDir dir;
};

// One blank image per map: the number passed to --product, and the checksum kestro-cli load must
// print for the packed file.
struct BlankCase {
  int map;
  int product;
  const char* checksum;
};

// GoogleTest prints a failing parameter through this; only the map number is shown, as in the test
// names.
void PrintTo(const BlankCase& c, std::ostream* os) {
  *os << "map " << c.map;
}

class BlankImageTest : public ProgramsTest, public ::testing::WithParamInterface<BlankCase> {};

// The hex text writes one 0xFF byte into PM and one into CL, so both regions
// are present and blank.
TEST_P(BlankImageTest, PackThenLoadGivesTheBlankChecksum) {
  // For example, map 2 packs with --product 6 --format-version 3, and the load must print checksum
  // C4CD.
  const BlankCase& c = GetParam();
  const std::string path =
      Pack("blank.flx", {"--product", std::to_string(c.product), "--format-version", "3"});
  const ProgramRun run = RunProgram({kCli, "load", path});
  EXPECT_EQ(run.out, Expected("blank.flx", c.checksum));
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Maps, BlankImageTest,
                         ::testing::Values(BlankCase{0, 2, "C2B4"}, BlankCase{1, 3, "82D8"},
                                           BlankCase{2, 6, "C4CD"}, BlankCase{3, 7, "84E5"},
                                           BlankCase{4, 11, "E40A"}, BlankCase{5, 25, "E412"},
                                           BlankCase{6, 20, "8466"}, BlankCase{7, 29, "C442"}),
                         [](const auto& paramInfo) {
                           // Names the instances map0 to map7 instead of numbering them from 0 in
                           // order.
                           return "map" + std::to_string(paramInfo.param.map);
                         });

// Every form must build a file that loads with its checksum; the spaced and = spellings of --raw
// 010102 both expect 82D8, so both spellings must end in the same header.
TEST_F(ProgramsTest, HeaderFormsOfThePacker) {
  struct Form {
    std::vector<std::string> args;
    const char* checksum;
  };
  const Form forms[] = {
      {{"--header", "Hp0Cv03o0102s0010l2000"}, "8466"},
      {{"--raw", "010102"}, "82D8"},
      {{"--product", "0x1A", "--o", "0a0b", "--s", "10", "--l", "2000"}, "C442"},
      {{"--product=0x1A", "--o=0a0b", "--s=10", "--l=2000", "--format-version=3"}, "C442"},
      {{"--raw=010102"}, "82D8"},
  };
  for (const Form& form : forms) {
    const ProgramRun run = RunProgram({kCli, "load", Pack("form.flx", form.args)});
    // The form's first argument tells which form failed.
    EXPECT_EQ(run.out, Expected("form.flx", form.checksum)) << form.args[0];
    EXPECT_EQ(run.exitCode, 0);
  }
}

// One refused load: a test name, a function that builds the file when the test runs, and
// kestro-cli's exact standard output.
struct FailureCase {
  const char* name;
  // Gets the running fixture so it can call Pack, and the fixture's TempDir for files written
  // directly.
  std::function<std::string(ProgramsTest&, const TempDir&)> makePath;
  const char* out;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class CliFailureTest : public ProgramsTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CliFailureTest, PrintsTheCodeAndReason) {
  const FailureCase& c = GetParam();
  // makePath runs here, inside this test's fixture and folder, not when the values are
  // instantiated.
  const ProgramRun run = RunProgram({kCli, "load", c.makePath(*this, dir)});
  // Compared exactly, so the differing capitals of "Not opened" and "Not Opened" must match case
  // by case.
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.exitCode, 3);  // the file was refused
}

// A header the load accepts: product 1, format version 3; good.flx packed with it loads with
// checksum 82D8 in the library test below.
const std::vector<std::string> kGoodHeader = {"--product", "1", "--format-version", "3"};

INSTANTIATE_TEST_SUITE_P(
    Rows, CliFailureTest,
    ::testing::Values(
        FailureCase{"name_not_flx",
                    [](ProgramsTest& fixture, const TempDir&) {
                      // A correct pack written under a name ending in .hex, which the load refuses
                      // with code 00.
                      return fixture.Pack("good.hex", kGoodHeader);
                    },
                    "File: Not opened (00)\nChecksum: Not flx File\n"},
        FailureCase{"missing_file", [](ProgramsTest&, const TempDir& d) { return d / "none.flx"; },
                    "File: Not opened (01)\nChecksum: Couldn't Open\n"},
        FailureCase{"size_27",
                    [](ProgramsTest&, const TempDir& d) {
                      return d.Write("short.flx", std::vector<uint8_t>(27, 0));
                    },
                    "File: Not opened (02)\nChecksum: Not True flx\n"},
        FailureCase{"lf_kept_verbatim",
                    [](ProgramsTest& fixture, const TempDir&) {
                      // --verbatim keeps the LF line ends of the default text, and --no-check lets
                      // the packer write what it would otherwise refuse (see
                      // WhatTheLoadWouldRefuseIsNotWritten), so the refusal comes from the load.
                      std::vector<std::string> args = kGoodHeader;
                      args.push_back("--verbatim");
                      args.push_back("--no-check");
                      return fixture.Pack("lf.flx", args);
                    },
                    "File: Not Opened (04)\nChecksum: Not A Hex File\n"},
        FailureCase{"product_08",
                    [](ProgramsTest& fixture, const TempDir&) {
                      // --no-check is needed in this case and the next two as well, since the
                      // packer itself refuses these headers.
                      return fixture.Pack("p08.flx", {"--no-check", "--product", "8"});
                    },
                    "File: Not Opened (06)\nChecksum: Product Error\n"},
        FailureCase{"raw_product_1e",
                    [](ProgramsTest& fixture, const TempDir&) {
                      return fixture.Pack("raw1e.flx", {"--no-check", "--raw", "1E0000"});
                    },
                    "File: Not Opened (06)\nChecksum: Product Error\n"},
        FailureCase{"version_04",
                    [](ProgramsTest& fixture, const TempDir&) {
                      return fixture.Pack(
                          "v04.flx", {"--no-check", "--product", "1", "--format-version", "4"});
                    },
                    "File: Not Opened (07)\nChecksum: FLX is too new\n"},
        FailureCase{"no_version",
                    [](ProgramsTest& fixture, const TempDir&) {
                      // A header with no format version gets the same code 07 as version 4.
                      return fixture.Pack("nov.flx", {"--no-check", "--header", "Hp01"});
                    },
                    "File: Not Opened (07)\nChecksum: FLX is too new\n"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(ProgramsTest, ShortReadIsADecryptError) {
  const std::string source = FindShortReadFile();
  // Skips rather than fails on a system where FindShortReadFile finds no file that reads shorter
  // than its size.
  if (source.empty()) GTEST_SKIP() << "no file here reads shorter than its size";
  const std::string path = dir / "short-read.flx";
  // The link gets a .flx name so the name check passes and the short read is what the load meets.
  ASSERT_EQ(symlink(source.c_str(), path.c_str()), 0);
  const ProgramRun run = RunProgram({kCli, "load", path});
  EXPECT_EQ(run.out, "File: Not Opened (03)\nChecksum: Decrypt Error\n");
  EXPECT_EQ(run.exitCode, 3);
}

// A copy of kestro-cli in a folder of its own finds the library beside it, and
// never in the current directory, even when the library search path names it.
TEST_F(ProgramsTest, LibraryComesFromTheProgramsFolderNeverTheCurrentOne) {
  const std::string flx = Pack("good.flx", kGoodHeader);
  const std::string program = dir / "prog/kestro-cli";
  const std::string work = dir / "work";
  fs::create_directories(dir / "prog");
  fs::create_directories(work);
  // Only the program goes into prog; the library goes into work, the working directory of the runs
  // below.
  fs::copy_file(kCli, program);
  fs::copy_file(KESTRO_RK640ENC_PATH, work + "/librk640Enc.so");

  // "." names the current directory, ":/nonexistent" begins with an empty entry that the dynamic
  // loader also takes as the current directory, and the third names work by its full path; each
  // must still end in code 08.
  const char* const searchPaths[] = {".", ":/nonexistent", work.c_str()};
  for (const char* searchPath : searchPaths) {
    const ProgramRun run =
        RunProgram({program, "load", flx}, {work, {{"LD_LIBRARY_PATH", searchPath}}});
    EXPECT_EQ(run.out, "File: Not Opened (08)\nChecksum: No Decrypt Lib\n") << searchPath;
    EXPECT_EQ(run.exitCode, 3);
  }

  // With the library beside the copied program, the same load succeeds with no search path set.
  fs::copy_file(KESTRO_RK640ENC_PATH, dir / "prog/librk640Enc.so");
  const ProgramRun run = RunProgram({program, "load", flx}, {work, {}});
  EXPECT_EQ(run.out, Expected("good.flx", "82D8"));
  EXPECT_EQ(run.exitCode, 0);
}

TEST_F(ProgramsTest, PackerFixesLineEndsUnlessVerbatim) {
  // CR LF text whose last record has no line end.
  std::string hex = BlankImageText();
  // Drops the final CR LF, so the last record ends without a line end.
  hex.resize(hex.size() - 2);
  // Without --verbatim the packer completes the line ends, so this file must load.
  const ProgramRun fixed = RunProgram({kCli, "load", Pack("fixed.flx", kGoodHeader, hex)});
  EXPECT_EQ(fixed.exitCode, 0) << fixed.out;

  std::vector<std::string> verbatim = kGoodHeader;
  verbatim.push_back("--verbatim");
  verbatim.push_back("--no-check");
  const ProgramRun kept = RunProgram({kCli, "load", Pack("kept.flx", verbatim, hex)});
  EXPECT_EQ(kept.out, "File: Not Opened (04)\nChecksum: Not A Hex File\n");
}

// errContains must occur in standard error; an empty string occurs in any text, so "" checks
// nothing, and the default empty out likewise matches any standard output.
struct UsageCase {
  std::vector<std::string> argv;
  int exitCode;
  const char* errContains;
  std::string out = "";  // what standard output starts with
};

TEST_F(ProgramsTest, ExitCodes) {
  const std::string hex = dir.Write("in.hex", BlankImageText());
  const std::string out = dir / "out.flx";
  // The minor number always takes two digits: major 4 and minor 0 give "4.00", minor 12 gives
  // "4.12".
  const std::string version = std::to_string(kVersionMajor) + (kVersionMinor < 10 ? ".0" : ".") +
                              std::to_string(kVersionMinor);
  const UsageCase cases[] = {
      {{kCli}, 2, "usage: kestro-cli"},
      {{kCli, "frobnicate"}, 2, "unknown command"},
      {{kCli, "load"}, 2, "usage: kestro-cli load"},
      {{kCli, "load", "a.flx", "b.flx"}, 2, "usage: kestro-cli load"},
      {{kCli, "load", "--bogus", "a.flx"}, 2, "unknown option"},
      {{kCli, "--help"}, 0, ""},
      {{kPack}, 2, "usage: kestro-pack"},
      {{kPack, "--help"}, 0, "", "usage: kestro-pack"},
      {{kPack, "-h"}, 0, "", "usage: kestro-pack"},
      {{kPack, "--version"}, 0, "", "kestro-pack " + version + "\n"},
      {{kPack, "--product", "1", "--version"}, 0, "", "kestro-pack " + version + "\n"},
      {{kPack, "--bogus", hex, out}, 2, "kestro-pack: unknown option --bogus\n"},
      {{kPack, "--bogus=1", hex, out}, 2, "kestro-pack: unknown option --bogus\n"},
      {{kPack, "-x", hex, out}, 2, "kestro-pack: unknown option -x\n"},
      {{kPack, hex, out, "--product"}, 2, "kestro-pack: option --product needs a value\n"},
      {{kPack, "--product=1", "--verbatim=yes", hex, out},
       2,
       "kestro-pack: option --verbatim takes no value\n"},
      {{kPack, "--version=1"}, 2, "kestro-pack: option --version takes no value\n"},
      {{kPack, "--product=1", "--product", "1", hex, out},
       2,
       "kestro-pack: option --product given twice\n"},
      {{kPack, "--product", "1", hex, out, "extra"}, 2, "unexpected argument 'extra'"},
      {{kPack, "--product=abc", hex, out},
       2,
       "kestro-pack: --product: 'abc' is not a number from 0 to 0xFFFFFFFF\n"},
      {{kPack, "--raw", "010000", "--header", "Hp01v03", hex, out}, 2, "exactly one"},
      {{kPack, "--raw", "480000", hex, out}, 2, "--raw: product code 48"},
      {{kPack, "--raw=0100", hex, out}, 2, "--raw: '0100' is not six hexadecimal digits"},
      {{kPack, "--header", "p01v03", hex, out}, 2, "--header: 'p01v03' must start with H"},
      {{kPack, "--product", "1", "--o", "12", hex, out}, 2, "--o: '12' is not four"},
      {{kPack, "--product", "1", "--l=12345", hex, out}, 2, "--l: '12345' is not one to four"},
      {{kPack, "--product", "1", "--format-version", "256", hex, out},
       2,
       "--format-version: '256' is not a number from 0 to 255"},
      {{kPack, "--raw", "010000", "--s", "10", hex, out}, 2, "go with --product"},
      {{kPack, "--product", "1", hex}, 2, "expected IN.hex and OUT.flx"},
      // After -- every argument is a file name, even one that looks like an option.
      {{kPack, "--product", "1", "--", "--in.hex", out}, 1, "cannot read"},
      {{kPack, "--product", "1", dir / "none.hex", out}, 1, "cannot read"},
      {{kPack, "--product", "1", hex, dir / "no/such/dir/out.flx"}, 1, "cannot write"},
      {{kPack, "--product", "1", hex, out}, 0, ""},
  };
  for (const UsageCase& c : cases) {
    // Every run works in the test folder, so relative names such as --in.hex are looked up there.
    const ProgramRun run = RunProgram(c.argv, {dir.path(), {}});
    std::string line;
    // Joins the arguments after the program path, to show in failure messages.
    for (size_t i = 1; i < c.argv.size(); ++i) {
      line += " " + c.argv[i];
    }
    EXPECT_EQ(run.exitCode, c.exitCode) << line << "\n" << run.err;
    EXPECT_NE(run.err.find(c.errContains), std::string::npos) << line << "\n" << run.err;
    EXPECT_EQ(run.out.substr(0, c.out.size()), c.out) << line;
    if (c.exitCode == 0) {
      // A successful run prints nothing to standard error, not even a warning.
      EXPECT_EQ(run.err, "") << line;
    }
    // Bad usage of kestro-pack ends with its usage line.
    if (c.exitCode == 2 && c.argv.front() == kPack) {
      EXPECT_NE(run.err.find("usage: kestro-pack ["), std::string::npos) << line << run.err;
    }
  }
  // The failed write into no/such/dir must not have made those folders or the file.
  EXPECT_FALSE(fs::exists(dir / "no/such/dir/out.flx"));
}

// What kestro-pack reads and writes. A refused or failed run leaves the input
// and any existing output byte for byte as they were, and no file of its own.
class PackerFilesTest : public ProgramsTest {
 protected:
  // Each test starts from in.hex with LF ends, and hexBytes keeps its bytes so later checks can
  // show that a run left the input unchanged.
  void SetUp() override {
    ProgramsTest::SetUp();
    fs::create_directories(dir / "home");
    hex = dir.Write("in.hex", WithLfEnds(BlankImageText()));
    hexBytes = Contents(hex);
  }

  // Runs kestro-pack in the test's folder, with a home of its own.
  ProgramRun PackRun(const std::vector<std::string>& args, long long fileSizeLimit = -1) {
    std::vector<std::string> argv = {kPack};
    argv.insert(argv.end(), args.begin(), args.end());
    // HOME and XDG_CONFIG_HOME point into dir/home, so anything the child keeps under its home
    // stays in the test folder; home is also one of the names Names lists.
    RunSettings settings{dir.path(), {{"HOME", dir / "home"}, {"XDG_CONFIG_HOME", dir / "home"}}};
    settings.fileSizeLimit = fileSizeLimit;
    return RunProgram(argv, settings);
  }

  // The whole file as bytes; a file that cannot be opened gives an empty vector.
  static std::vector<uint8_t> Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
  }

  // The names in the test's folder.
  std::set<std::string> Names() const {
    // Only the top level of the folder; comparing the sets before and after a run shows whether a
    // temporary or partial file was left beside the output.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      names.insert(entry.path().filename().string());
    return names;
  }

  std::string hex;
  std::vector<uint8_t> hexBytes;
};

TEST_F(PackerFilesTest, OutputThatIsTheInputIsRefused) {
  // Six spellings of the input as the output: plain, with ./, absolute, through the parent folder,
  // a symbolic link and a hard link; each must be refused.
  ASSERT_EQ(symlink("in.hex", (dir / "link.flx").c_str()), 0);
  ASSERT_EQ(link(hex.c_str(), (dir / "hard.flx").c_str()), 0);
  const std::string folder = fs::path(dir.path()).filename().string();
  const std::set<std::string> before = Names();
  for (const std::string& output :
       {std::string("in.hex"), std::string("./in.hex"), hex, "../" + folder + "/in.hex",
        std::string("link.flx"), std::string("hard.flx")}) {
    const ProgramRun run = PackRun({"--product", "0", "in.hex", output});
    EXPECT_EQ(run.exitCode, 1) << output;
    EXPECT_NE(run.err.find("it is the input file"), std::string::npos) << output << run.err;
    EXPECT_EQ(Contents(hex), hexBytes) << output;
    EXPECT_EQ(Names(), before) << output;
  }
  // The link must still be a link, not replaced by a file.
  EXPECT_TRUE(fs::is_symlink(dir / "link.flx"));
}

// The write fails part way (a file size limit) over an existing good file and
// where there was none.
TEST_F(PackerFilesTest, FailedWriteKeepsTheOldOutput) {
  // About 9 KiB of records: more than the limit below.
  std::string big;
  // 0x0C80 / 16 gives 200 records of 16 bytes each, more than the 4096-byte limit below lets the
  // packer write.
  for (uint16_t a = 0; a < 0x0C80; a += 16)
    big += Data(a, Bytes(16));
  dir.Write("big.hex", big + End());
  // good.flx is a correct pack of the blank image, which the failing runs below try to overwrite.
  ASSERT_EQ(PackRun({"--product", "0", "in.hex", "good.flx"}).exitCode, 0);
  const std::vector<uint8_t> good = Contents(dir / "good.flx");
  const std::set<std::string> before = Names();

  for (const char* output : {"good.flx", "new.flx"}) {
    // 4096 becomes the child's RLIMIT_FSIZE, so its write fails part way with EFBIG (see
    // RunProgram) instead of ending the process.
    const ProgramRun run = PackRun({"--product", "0", "big.hex", output}, 4096);
    EXPECT_EQ(run.exitCode, 1) << output;
    EXPECT_NE(run.err.find("cannot write"), std::string::npos) << output << run.err;
    EXPECT_EQ(Names(), before) << output;
  }
  EXPECT_EQ(Contents(dir / "good.flx"), good);
  const ProgramRun load = RunProgram({kCli, "load", dir / "good.flx"});
  // C2B4 is the checksum of map 0, which --product 0 selects.
  EXPECT_EQ(load.out, Expected("good.flx", "C2B4"));
}

TEST_F(PackerFilesTest, InputThatIsNoRegularFileOrTooLargeIsRefused) {
  fs::create_directory(dir / "folder.hex");
  ASSERT_EQ(mkfifo((dir / "fifo.hex").c_str(), 0600), 0);
  dir.Write("huge.hex", "");
  // One byte past kMaxFlxFileSize: a regular file, but too large.
  fs::resize_file(dir / "huge.hex", kMaxFlxFileSize + 1);
  for (const std::string& input :
       {dir / "folder.hex", dir / "fifo.hex", std::string("/dev/zero"), dir / "huge.hex"}) {
    const ProgramRun run = PackRun({"--product", "0", input, "out.flx"});
    EXPECT_EQ(run.exitCode, 1) << input;
    EXPECT_NE(run.err.find("cannot read"), std::string::npos) << input << run.err;
    // No output appears for a refused input.
    EXPECT_FALSE(fs::exists(dir / "out.flx")) << input;
  }
}

// Nothing that is not a regular file is replaced, or written into.
TEST_F(PackerFilesTest, OutputThatIsNoRegularFileIsRefused) {
  fs::create_directory(dir / "folder.flx");
  ASSERT_EQ(mkfifo((dir / "fifo.flx").c_str(), 0600), 0);
  for (const char* output : {"folder.flx", "fifo.flx"}) {
    const ProgramRun run = PackRun({"--product", "0", "in.hex", output});
    EXPECT_EQ(run.exitCode, 1) << output;
    EXPECT_NE(run.err.find("cannot write"), std::string::npos) << output << run.err;
  }
  // The folder is neither replaced nor written into, and the fifo is left in place.
  EXPECT_TRUE(fs::is_directory(dir / "folder.flx"));
  EXPECT_TRUE(fs::is_empty(dir / "folder.flx"));
  EXPECT_TRUE(fs::is_fifo(dir / "fifo.flx"));
}

TEST_F(PackerFilesTest, ReplacedOutputKeepsItsModeAndLinks) {
  // umask(0) returns the current mask and the second call puts it back; the child inherits that
  // mask, so with 022 a new file must get 0644.
  const mode_t mask = umask(0);
  umask(mask);
  dir.Write("old.flx", "old");
  ASSERT_EQ(chmod((dir / "old.flx").c_str(), 0640), 0);
  // link.flx points at old.flx, so packing to link.flx must write through to old.flx and leave the
  // link in place.
  ASSERT_EQ(symlink("old.flx", (dir / "link.flx").c_str()), 0);

  for (const char* output : {"new.flx", "link.flx"}) {
    const ProgramRun run = PackRun({"--product", "0", "in.hex", output});
    EXPECT_EQ(run.exitCode, 0) << output << run.err;
  }
  struct stat st;
  ASSERT_EQ(stat((dir / "new.flx").c_str(), &st), 0);
  // A new output gets the default 0666 less the mask.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  ASSERT_EQ(stat((dir / "old.flx").c_str(), &st), 0);
  // The replaced file keeps its 0640.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(fs::is_symlink(dir / "link.flx"));
  EXPECT_EQ(RunProgram({kCli, "load", dir / "old.flx"}).out, Expected("old.flx", "C2B4"));
  // Exactly these names: nothing is left over from either write.
  EXPECT_EQ(Names(), (std::set<std::string>{"home", "in.hex", "link.flx", "new.flx", "old.flx"}));
}

// What the load would refuse is not written: the message says what the load
// would show and names the line at fault; no output appears and an existing
// one is left as it was.
TEST_F(PackerFilesTest, WhatTheLoadWouldRefuseIsNotWritten) {
  struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    std::string hex;
    const char* err;
  };
  const std::string badSum =
      Data(0, {0xFF}) + Extended(0x0030) + Record(0, 0x00, {0xFF}, 1) + End();
  const RefusedCase cases[] = {
      {"plain_text_tagged",
       {"--product", "1"},
       "plain text\nno records\n",
       "plain_text_tagged.hex: line 1: the load would refuse this file (FLX is too new)"},
      {"plain_text_raw",
       {"--raw", "010000"},
       "plain text\nno records\n",
       "plain_text_raw.hex: line 1: the load would refuse this file (Not A Hex File)"},
      {"bad_checksum",
       {"--product", "1"},
       WithLfEnds(badSum),
       "bad_checksum.hex: line 3: the load would refuse this file (Not A Hex File): the "
       "record's checksum is wrong"},
      {"bad_checksum_verbatim",
       {"--product", "1", "--verbatim"},
       badSum,
       "bad_checksum_verbatim.hex: line 3: the load would refuse this file (Not A Hex File)"},
      {"lf_verbatim",
       {"--product", "1", "--verbatim"},
       WithLfEnds(BlankImageText()),
       "lf_verbatim.hex: line 2: the load would refuse this file (Not A Hex File)"},
      {"unknown_product",
       {"--product", "8"},
       BlankImageText(),
       "kestro-pack: the header names no known product (the load would say Product Error)"},
      {"unknown_raw_product",
       {"--raw", "1E0000"},
       BlankImageText(),
       "the header names no known product (the load would say Product Error)"},
      {"version_4",
       {"--product", "1", "--format-version", "4"},
       BlankImageText(),
       "(the load would say FLX is too new)"},
  };
  // old.flx's bytes are kept; every case also tries to write over it and must leave it as it was.
  dir.Write("old.flx", "old");
  const std::vector<uint8_t> old = Contents(dir / "old.flx");
  for (const RefusedCase& c : cases) {
    const std::string input = std::string(c.name) + ".hex";
    dir.Write(input, c.hex);
    // Taken after the input is written, so only new outputs would change the set.
    const std::set<std::string> before = Names();
    for (const char* output : {"new.flx", "old.flx"}) {
      std::vector<std::string> args = c.args;
      args.push_back(input);
      args.push_back(output);
      const ProgramRun run = PackRun(args);
      EXPECT_EQ(run.exitCode, 1) << c.name;
      EXPECT_NE(run.err.find(c.err), std::string::npos) << c.name << "\n" << run.err;
      EXPECT_EQ(Names(), before) << c.name;
    }
    EXPECT_EQ(Contents(dir / "old.flx"), old) << c.name;
  }
}

// Valid hex text of exactly `length` bytes (more than 100): PM records of 0 to
// 16 data bytes, 13 to 45 characters each, then the end record.
std::string HexTextOfLength(size_t length) {
  // Counted from these bounds, a record of n data bytes is 13 + 2n characters, always an odd
  // number.
  constexpr size_t kShortest = 13;
  constexpr size_t kLongest = 45;
  std::string text;
  size_t rest = length - End().size();
  uint16_t address = 0;
  // Makes one record of recordLength characters from (recordLength - 13) / 2 bytes, moves the
  // address 16 on while keeping it a multiple of 16 below 0x2000, and takes the length off rest.
  const auto add = [&](size_t recordLength) {
    text += Data(address, Bytes((recordLength - kShortest) / 2));
    address = static_cast<uint16_t>((address + 16) & 0x1FF0);
    rest -= recordLength;
  };
  // Full records until at most 90 characters remain, which leaves 46 to 90.
  while (rest > 2 * kLongest)
    add(kLongest);
  // Each record is odd in length, so an odd rest takes one empty record to become even.
  if (rest % 2 == 1) add(kShortest);
  // Two records of odd lengths for the even rest of 26 to 90 characters.
  const size_t half = rest / 2 % 2 == 1 ? rest / 2 : rest / 2 - 1;
  add(half);
  // add takes rest by value, so the last record uses all that remains and rest ends at 0.
  add(rest);
  return text + End();
}

// A firmware file of exactly the largest size is written and loads; one byte
// more is neither written nor loaded.
TEST_F(PackerFilesTest, LargestFirmwareFile) {
  const std::string header = "Hp01v03";
  // The hex length is chosen so that the key header, the header text and the hex text add up to
  // exactly kMaxFlxFileSize.
  dir.Write("largest.hex", HexTextOfLength(kMaxFlxFileSize - kKeyHeaderSize - header.size()));
  // --verbatim keeps the text byte for byte, so the size stays exact.
  const ProgramRun packed = PackRun({"--header", header, "--verbatim", "largest.hex", "max.flx"});
  ASSERT_EQ(packed.exitCode, 0) << packed.err;
  EXPECT_EQ(fs::file_size(dir / "max.flx"), kMaxFlxFileSize);
  const ProgramRun loaded = RunProgram({kCli, "load", dir / "max.flx"});
  EXPECT_EQ(loaded.exitCode, 0) << loaded.out;
  EXPECT_EQ(loaded.out.rfind("File: max.flx\n", 0), 0u) << loaded.out;

  const ProgramRun refused =
      PackRun({"--header", header + "w", "--verbatim", "largest.hex", "over.flx"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("more than a firmware file may hold"), std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(dir / "over.flx"));

  // Growing the accepted file by one byte makes the load refuse it with code 02.
  fs::resize_file(dir / "max.flx", kMaxFlxFileSize + 1);
  EXPECT_EQ(RunProgram({kCli, "load", dir / "max.flx"}).out,
            "File: Not opened (02)\nChecksum: Not True flx\n");
}

// The example files built with the project load.
TEST(ExamplesTest, EveryExampleLoads) {
  for (const char* name :
       {"map0", "map1", "map2", "map3", "map4", "map5", "map6", "map7", "sample"}) {
    const std::string path = std::string(KESTRO_EXAMPLES_DIR) + "/" + name + ".flx";
    const ProgramRun run = RunProgram({kCli, "load", path});
    EXPECT_EQ(run.exitCode, 0) << name << ": " << run.out;
    // Only the start of the output is checked, since no checksums are listed for the examples.
    EXPECT_EQ(run.out.rfind("File: " + std::string(name) + ".flx\nChecksum: ", 0), 0u) << run.out;
  }
}

}  // namespace
}  // namespace kestro::testing
