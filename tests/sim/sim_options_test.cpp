// The command line of kestro-sim: its help and its parser come from one table.

#include "sim/sim_options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kestro {
namespace {

// The column where every option's help text begins in the usage text; the help test checks that
// column 22 holds the first character of the help and that columns 20 and 21 are blanks.
constexpr size_t kHelpColumn = 22;

// Holds all three outputs of one ParseSimOptions call, so a case can check the command, the
// options and the error text together.
struct Parsed {
  SimCommand command;
  SimOptions options;
  std::string error;
};

// Takes the arguments by value because it prepends the program name and hands the parser non-const
// pointers into these strings; the pointers stay valid only for this call, since nothing is added
// to `args` after they are taken.
Parsed Parse(std::vector<std::string> args) {
  // Goes in as argv[0], so the first test argument sits where a real command line's first option
  // would.
  args.insert(args.begin(), "kestro-sim");
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  Parsed parsed;
  parsed.command =
      ParseSimOptions(static_cast<int>(argv.size()), argv.data(), parsed.options, parsed.error);
  return parsed;
}

// Every option the help lists is one the parser knows, and it asks for a value
// exactly when the help shows one; the help of each starts in one column, on
// the next line when the option is too long for it.
TEST(SimOptions, HelpListsWhatTheParserTakes) {
  // Walks the usage text line by line; a long option's help on the following line is consumed
  // inside the loop.
  std::istringstream help(SimUsageText());
  int options = 0;
  for (std::string line; std::getline(help, line);) {
    // Turns "  -h, --help " into "  --help    ": the 10 characters "-h, --help" become "--help"
    // and four blanks, so the line keeps its length and its help still starts at column 22.
    if (line.rfind("  -h, --help ", 0) == 0) line.replace(2, 10, "--help    ");
    // Only lines that start with two blanks and "--" describe an option; headings and other text
    // are skipped.
    if (line.rfind("  --", 0) != 0) continue;
    ++options;
    std::string head = line.substr(0, kHelpColumn);
    // A line longer than 20 characters with no double blank after column 2 is an option, plus its
    // value name, too long to leave the two-blank gap before column 22. Its help must then start
    // at exactly column 22 on the next line. A short line without help falls to the other branch
    // and fails there.
    if (line.size() + 2 > kHelpColumn && line.find("  ", 2) == std::string::npos) {
      head = line;
      std::string next;
      ASSERT_TRUE(std::getline(help, next)) << line;
      EXPECT_EQ(next.find_first_not_of(' '), kHelpColumn) << next;
    } else {
      // Help on the same line: the line must reach past column 22, and the option text must end at
      // least two columns before it.
      ASSERT_GT(line.size(), kHelpColumn) << line;
      EXPECT_NE(line[kHelpColumn], ' ') << line;
      EXPECT_EQ(line.substr(kHelpColumn - 2, 2), "  ") << line;
    }
    // The first word of the option column is the option's name; a second word, if any, is the
    // value name the help shows. For "--help    " the value name stays empty.
    std::istringstream words(head);
    std::string name;
    std::string valueName;
    words >> name >> valueName;
    // Each option is parsed alone: a flag must start serving, and an option with a value must
    // complain that its value is missing.
    const Parsed parsed = Parse({name});
    if (name == "--help") {
      EXPECT_EQ(parsed.command, SimCommand::kHelp);
    } else if (name == "--version") {
      EXPECT_EQ(parsed.command, SimCommand::kVersion);
    } else if (valueName.empty()) {
      EXPECT_EQ(parsed.command, SimCommand::kServe) << name << ": " << parsed.error;
      // A flag written with "=1" must be refused.
      EXPECT_EQ(Parse({name + "=1"}).error, "option " + name + " takes no value");
    } else {
      EXPECT_EQ(parsed.error, "option " + name + " needs a value");
    }
  }
  // The help must list exactly 29 options.
  EXPECT_EQ(options, 29);
}

TEST(SimOptions, EachOptionSetsItsField) {
  const Parsed parsed = Parse({"--map-version",
                               "0x42",
                               "--identity",
                               "123",
                               "--firmware",
                               "2.00",
                               "--read-block",
                               "0x60",
                               "--write-block",
                               "32",
                               "--format",
                               "4",
                               "--flash-delay",
                               "10",
                               "--flash-error",
                               "9",
                               "--busy",
                               "3",
                               "--busy-rate",
                               "0.5",
                               "--corrupt-rate",
                               "0.25",
                               "--drop-rate",
                               "0.125",
                               "--noise",
                               "--slow-bytes",
                               "7",
                               "--baud",
                               "19200",
                               "--babble",
                               "--babble-after",
                               "4",
                               "--vanish-after",
                               "5",
                               "--revive-after",
                               "6",
                               "--seed",
                               "0xFFFFFFFF",
                               "--link",
                               "/tmp/x",
                               "--quiet"});
  ASSERT_EQ(parsed.command, SimCommand::kServe) << parsed.error;
  const SimConfig& c = parsed.options.config;
  EXPECT_EQ(c.mapVersion, 0x42);
  EXPECT_EQ(c.identity, "123");
  EXPECT_EQ(c.firmware, "2.00");
  EXPECT_EQ(c.readBlock, 0x60);
  EXPECT_EQ(c.writeBlock, 32);
  // "--format 4" selects the enciphered read format.
  EXPECT_EQ(c.readFormat, kFormatEnciphered);
  EXPECT_EQ(c.flashDelayMs, 10u);
  // "--flash-error 9" both switches the flash outcome to an error and sets its code.
  EXPECT_EQ(c.flashOutcome, FlashOutcome::kError);
  EXPECT_EQ(c.flashErrorCode, 9);
  // The busy count is kept in SimOptions, not in the simulator's config.
  EXPECT_EQ(parsed.options.busyCount, 3u);
  EXPECT_EQ(c.faultRates.busy, 0.5);
  EXPECT_EQ(c.faultRates.corrupt, 0.25);
  EXPECT_EQ(c.faultRates.drop, 0.125);
  // "--noise" takes no value and sets the noise rate to 1.0.
  EXPECT_EQ(c.faultRates.noise, 1.0);
  // "--slow-bytes 7" sets the trickle gap to 7 ms and the trickle rate to 1.0.
  EXPECT_EQ(c.trickleGapMs, 7u);
  EXPECT_EQ(c.faultRates.trickle, 1.0);
  EXPECT_EQ(c.baud, 19200u);
  EXPECT_TRUE(c.babble);
  EXPECT_EQ(c.babbleAfter, 4u);
  EXPECT_EQ(c.vanishAfter, 5u);
  EXPECT_EQ(c.reviveAfterMs, 6u);
  EXPECT_EQ(c.seed, 0xFFFFFFFFu);
  EXPECT_EQ(parsed.options.linkPath, "/tmp/x");
  EXPECT_TRUE(parsed.options.quiet);

  // The reply's hex pairs may be separated by ':', ' ' or '-', and a map version may be given as
  // one plain character.
  const Parsed reply = Parse({"--flash-reply", "7F:02 12-34", "--map-version", "C"});
  ASSERT_EQ(reply.command, SimCommand::kServe) << reply.error;
  EXPECT_EQ(reply.options.config.flashOutcome, FlashOutcome::kRawReply);
  EXPECT_EQ(reply.options.config.flashReply, (std::vector<uint8_t>{0x7F, 0x02, 0x12, 0x34}));
  EXPECT_EQ(reply.options.config.mapVersion, 'C');
  // Options that are not given keep their defaults.
  EXPECT_EQ(reply.options.config.flashDelayMs, 2000u);  // the program's default
}

// Several modules: each takes the command line's module options with its own
// seed, then its own --module-faults, wherever they stand on the line.
TEST(SimOptions, ModuleFaultsApplyToTheirModuleOnly) {
  // The first --module-faults comes before --modules, and the third names its module by its socket
  // label "kq417t-3". Each is still applied to its own module.
  const Parsed parsed =
      Parse({"--module-faults", "1:drop-rate=0.5", "--modules", "3", "--dir", "/tmp/f",
             "--swap-every=250", "--module-faults=2:identity=066,noise,--busy=2", "--seed", "5",
             "--drop-rate", "0.1", "--module-faults", "kq417t-3:seed=9"});
  ASSERT_EQ(parsed.command, SimCommand::kServe) << parsed.error;
  EXPECT_EQ(parsed.options.modules, 3u);
  EXPECT_EQ(parsed.options.folder, "/tmp/f");
  EXPECT_EQ(parsed.options.swapEveryMs, 250u);

  struct Expected {
    uint32_t seed;
    double drop;
    const char* identity;
    double noise;
    unsigned busy;
  };
  // Module k gets the line's seed plus k (5+1=6, 5+2=7) unless its own faults set a seed, as
  // module 3 does with 9. Line-wide options such as --drop-rate 0.1 hold unless a module's faults
  // override them.
  const Expected expected[] = {
      {6, 0.5, "067", 0, 0},
      {7, 0.1, "066", 1.0, 2},
      {9, 0.1, "067", 0, 0},
  };
  // Modules are numbered from 1.
  for (unsigned k = 1; k <= 3; ++k) {
    const SimOptions own = ModuleOptions(parsed.options, k);
    const Expected& e = expected[k - 1];
    EXPECT_EQ(own.config.seed, e.seed) << k;
    EXPECT_EQ(own.config.faultRates.drop, e.drop) << k;
    EXPECT_EQ(own.config.identity, e.identity) << k;
    EXPECT_EQ(own.config.faultRates.noise, e.noise) << k;
    EXPECT_EQ(own.busyCount, e.busy) << k;
    EXPECT_EQ(own.config.flashDelayMs, 2000u) << k;
  }
}

// A value is the next argument, whatever it looks like, or what follows the
// first '=' of the option's argument, even when that is empty.
TEST(SimOptions, ValueIsTheNextArgumentOrFollowsEquals) {
  struct Accepted {
    std::vector<std::string> args;
    std::function<void(const SimOptions&)> check;
  };
  // The value is split off at the first '=' only, so "--firmware=1=2" gives "1=2" and
  // "--map-version==" gives '='.
  const Accepted cases[] = {
      {{"--baud", "9600"}, [](const SimOptions& o) { EXPECT_EQ(o.config.baud, 9600u); }},
      {{"--baud=0x2580"}, [](const SimOptions& o) { EXPECT_EQ(o.config.baud, 9600u); }},
      {{"--busy-rate=0.5"}, [](const SimOptions& o) { EXPECT_EQ(o.config.faultRates.busy, 0.5); }},
      {{"--identity="}, [](const SimOptions& o) { EXPECT_EQ(o.config.identity, ""); }},
      {{"--firmware=1=2"}, [](const SimOptions& o) { EXPECT_EQ(o.config.firmware, "1=2"); }},
      {{"--link", "--quiet"},
       [](const SimOptions& o) {
         // "--quiet" is taken as the link's path, not as an option, so quiet stays unset.
         EXPECT_EQ(o.linkPath, "--quiet");
         EXPECT_FALSE(o.quiet);
       }},
      {{"--flash-reply=7F 02"},
       [](const SimOptions& o) {
         EXPECT_EQ(o.config.flashReply, (std::vector<uint8_t>{0x7F, 0x02}));
       }},
      {{"--map-version==", "--seed=7"},
       [](const SimOptions& o) {
         EXPECT_EQ(o.config.mapVersion, '=');
         EXPECT_EQ(o.config.seed, 7u);
       }},
  };
  for (const Accepted& c : cases) {
    const Parsed parsed = Parse(c.args);
    // The ASSERT ends the whole test at the first case that is not accepted.
    ASSERT_EQ(parsed.command, SimCommand::kServe) << c.args[0] << ": " << parsed.error;
    c.check(parsed.options);
  }
}

// Each kind of bad usage is named, with the option it concerns.
TEST(SimOptions, BadUsageNamesTheOption) {
  struct Refused {
    std::vector<std::string> args;
    const char* error;
  };
  const Refused cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--bogus=1"}, "unknown option --bogus"},
      {{"-x"}, "unknown option -x"},
      {{"stray"}, "unexpected argument 'stray'"},
      {{"-"}, "unexpected argument '-'"},
      {{"--quiet", "--baud"}, "option --baud needs a value"},
      {{"--quiet=yes"}, "option --quiet takes no value"},
      {{"--version=1"}, "option --version takes no value"},
      {{"--baud=abc"}, "--baud: 'abc' is not a number"},
      {{"--baud="}, "--baud: '' is not a number"},
      {{"--baud", "0"}, "--baud: '0' is out of range (1 to 100000000)"},
      {{"--seed=0x100000000"}, "--seed: '0x100000000' is out of range (0 to 4294967295)"},
      {{"--busy-rate", "1.5"}, "--busy-rate: '1.5' is out of range (0 to 1)"},
      {{"--drop-rate=nan"}, "--drop-rate: 'nan' is not a number"},
      {{"--format=3"}, "--format: '3' is not 2 or 4"},
      {{"--map-version", "AB"}, "--map-version: 'AB' is not one character, nor a byte as 0xNN"},
      {{"--flash-reply=7"}, "--flash-reply: '7' is not 1 to 255 bytes as pairs of hex digits"},
      {{"--link="}, "--link: '' is not a path"},
      {{"--modules", "0"}, "--modules: '0' is out of range (1 to 256)"},
      {{"--modules", "2"}, "option --modules needs --dir"},
      {{"--dir", "/tmp/f"}, "option --dir needs --modules"},
      {{"--swap-every", "5"}, "option --swap-every needs --modules"},
      {{"--modules=2", "--dir=/tmp/f", "--link", "/tmp/l"},
       "option --link does not go with --modules (links go in --dir)"},
      {{"--modules=2", "--dir=/tmp/f", "--module-faults", "3:noise"},
       "--module-faults: there is no module 3 of 2"},
      {{"--module-faults", "1:noise"}, "option --module-faults needs --modules"},
      {{"--module-faults"}, "option --module-faults needs a value"},
      {{"--module-faults", "noise"},
       "--module-faults: 'noise' does not start with a module number (1 to 256) and ':'"},
      {{"--module-faults", "0:noise"},
       "--module-faults: '0:noise' does not start with a module number (1 to 256) and ':'"},
      {{"--module-faults", "1:link=/tmp/l"},
       "--module-faults: 'link=/tmp/l' is not an option of one module"},
      {{"--module-faults", "1:modules=2"},
       "--module-faults: 'modules=2' is not an option of one module"},
      {{"--module-faults", "1:noise,"}, "--module-faults: '' is not an option of one module"},
      {{"--module-faults", "1:noise=1"}, "--module-faults: option --noise takes no value"},
      {{"--module-faults", "1:baud"}, "--module-faults: option --baud needs a value"},
      {{"--module-faults", "1:baud=x"}, "--module-faults: --baud: 'x' is not a number"},
  };
  for (const Refused& c : cases) {
    const Parsed parsed = Parse(c.args);
    // The expected text is streamed out so a failing check shows which case it was.
    EXPECT_EQ(parsed.command, SimCommand::kBadUsage) << c.error;
    EXPECT_EQ(parsed.error, c.error);
  }
}

// --help and --version end the reading where they stand; what comes before
// them is still read.
TEST(SimOptions, HelpAndVersionEndTheReading) {
  EXPECT_EQ(Parse({"-h"}).command, SimCommand::kHelp);
  // Arguments after --help are never read, so "--bogus" causes no error.
  EXPECT_EQ(Parse({"--quiet", "--help", "--bogus"}).command, SimCommand::kHelp);
  EXPECT_EQ(Parse({"--version", "--baud"}).command, SimCommand::kVersion);
  // An error in an argument before --version is reported and wins over the version request.
  EXPECT_EQ(Parse({"--baud=x", "--version"}).command, SimCommand::kBadUsage);
}

// Numbers are decimal or 0x-prefixed hexadecimal: no octal, no sign, no blanks.
TEST(SimOptions, NumbersAreDecimalOrHex) {
  // A leading zero does not mean octal: "010" gives 10, not 8. The hex prefix may be "0X", and hex
  // digits may be of either case.
  EXPECT_EQ(Parse({"--read-block", "010"}).options.config.readBlock, 10);
  EXPECT_EQ(Parse({"--read-block", "0XfF"}).options.config.readBlock, 0xFF);
  // Blanks, signs, a bare "0x", a doubled prefix, trailing letters and the empty string are all
  // refused as not a number.
  for (const char* bad : {" 5", "+5", "-5", "0x", "0x0x5", "5 ", "25x6", ""}) {
    EXPECT_EQ(Parse({"--read-block", bad}).error,
              std::string("--read-block: '") + bad + "' is not a number");
  }
}

}  // namespace
}  // namespace kestro
