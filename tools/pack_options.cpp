/*
 * Parses kestro-pack's command line into PackOptions. Each argument is a file name, a flag listed
 * in kFlagOptions or a value option listed in kValueOptions. A file name is anything not starting
 * with '-', a lone '-', or anything after "--". A value option's text is stored through a member
 * pointer into the matching HeaderValues field. Help and version return at once, and malformed
 * arguments return kBadUsage with a message. After the loop, CheckCombination applies the rules
 * between options, and only then are the two file names copied into the options.
 */
#include "tools/pack_options.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "kestro/version.h"

namespace kestro {

namespace {

// Printed whole by --help. BadUsage prints only its first line, so that line must stay the usage
// line.
constexpr char kUsage[] =
    "usage: kestro-pack [--verbatim] [--no-check] HEADER IN.hex OUT.flx\n"
    "\n"
    "Makes a firmware file (.flx) from Intel HEX text: a fresh random 24-byte key\n"
    "header, then the product header and the hex text, encrypted with librk640Enc.\n"
    "Before writing, it checks that the file would load: the header must name a\n"
    "known product and a format version up to 3, and the records must parse for\n"
    "that product's memory; otherwise nothing is written and the message names\n"
    "what the load would show and the line at fault.\n"
    "\n"
    "HEADER is one of:\n"
    "  --header TEXT      a tagged product header exactly as it goes in; it starts\n"
    "                     with H and holds no ':', e.g. Hp0Cv03o0102s0010l2000\n"
    "  --raw PPOOOO       a raw header: product code and the two tagO bytes as six\n"
    "                     hexadecimal digits (product code 48 is refused: it\n"
    "                     reads as the H of a tagged header)\n"
    "  --product N [--format-version N] [--o HHHH] [--s HHHH] [--l HHHH]\n"
    "                     builds the tagged header Hp..v..o....s....l....\n"
    "                     --product N         product code, decimal or 0x-prefixed hex\n"
    "                     --format-version N  decimal or 0x-prefixed hex, 0..255,\n"
    "                                         default 3\n"
    "                     --o HHHH            the two tagO bytes, four hex digits\n"
    "                     --s HHHH, --l HHHH  tagS and tagL, one to four hex digits\n"
    "                     (o, s and l are left out of the header unless given; the\n"
    "                     module then receives 0)\n"
    "\n"
    "  --verbatim         keep the hex text exactly as read; without it every LF\n"
    "                     line end becomes CR LF, trailing blank lines are dropped\n"
    "                     and the last record ends with CR LF\n"
    "  --no-check         write the file even if the load would refuse it (for\n"
    "                     testing how a load fails)\n"
    "  -h, --help         show this text\n"
    "  --version          show the program's version\n"
    "\n"
    "A value follows its option as the next argument or after '=': --product 1 or\n"
    "--product=1. After --, every argument is a file name.\n"
    "\n"
    "OUT.flx is replaced only once the new file is wholly written; it may not be\n"
    "IN.hex (under any name) nor a directory, device or pipe. IN.hex must be a\n"
    "regular file, and the firmware file may hold at most 16 MiB.\n"
    "\n"
    "Exit status: 0 written, 1 a file could not be read or written or the load\n"
    "would refuse it, 2 bad usage.\n";

// The options without a value: those that end the reading, and the switches.
struct FlagOption {
  const char* name;
  // Help and version carry their own command and a null field; switches carry kPack and the field
  // to set.
  PackCommand command;    // kPack for a switch
  // A pointer to a bool member of PackOptions, set through options.*on.
  bool PackOptions::*on;  // the switch's field
};

constexpr FlagOption kFlagOptions[] = {
    {"-h", PackCommand::kHelp, nullptr},
    {"--help", PackCommand::kHelp, nullptr},
    {"--version", PackCommand::kVersion, nullptr},
    {"--verbatim", PackCommand::kPack, &PackOptions::verbatim},
    {"--no-check", PackCommand::kPack, &PackOptions::noCheck},
};

struct ValueOption {
  const char* name;
  // Points at the HeaderValues field that receives the option's text.
  std::optional<std::string> HeaderValues::*value;
};

constexpr ValueOption kValueOptions[] = {
    {"--header", &HeaderValues::tagged},
    {"--raw", &HeaderValues::raw},
    {"--product", &HeaderValues::product},
    {"--format-version", &HeaderValues::formatVersion},
    {"--o", &HeaderValues::o},
    {"--s", &HeaderValues::s},
    {"--l", &HeaderValues::l},
};

// A linear search by exact name that returns nullptr when nothing matches, so "--prod" is an
// unknown option, not an abbreviation.
template <typename Option, size_t N>
const Option* FindOption(const Option (&options)[N], const std::string& name) {
  for (const Option& option : options) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

// The rules that hold between the options, whatever their values.
bool CheckCombination(const HeaderValues& values, int fileCount, std::string& error) {
  // Each has_value() adds 0 or 1, counting how many kinds of header were given.
  const int headerKinds =
      values.tagged.has_value() + values.raw.has_value() + values.product.has_value();
  if (headerKinds != 1) {
    error = "give exactly one of --header, --raw and --product";
    return false;
  }
  // Without this check, extra fields given with --header or --raw would be silently ignored by
  // BuildProductHeader.
  if (!values.product && (values.formatVersion || values.o || values.s || values.l)) {
    error = "--format-version, --o, --s and --l go with --product";
    return false;
  }
  // Counted after all options, so file names may stand before, between or after them.
  if (fileCount != 2) {
    error = "expected IN.hex and OUT.flx";
    return false;
  }
  return true;
}

}  // namespace

const char* PackUsageText() {
  return kUsage;
}

PackCommand ParsePackOptions(int argc, char** argv, PackOptions& options, std::string& error) {
  // Holds at most two names; the loop refuses a third.
  std::string files[2];
  int fileCount = 0;
  bool optionsEnd = false;

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A lone '-' counts as a file name, and after "--" so does every argument, even one starting
    // with '-'.
    if (optionsEnd || arg[0] != '-' || arg[1] == '\0') {
      // Checked before storing, so the two-element array is never written past its end.
      if (fileCount == 2) {
        error = std::string("unexpected argument '") + arg + "'";
        return PackCommand::kBadUsage;
      }
      files[fileCount++] = arg;
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      optionsEnd = true;
      continue;
    }
    // --name=VALUE gives the value in the same argument.
    const char* equals = std::strncmp(arg, "--", 2) == 0 ? std::strchr(arg, '=') : nullptr;
    const std::string name = equals != nullptr ? std::string(arg, equals) : std::string(arg);
    if (const FlagOption* flag = FindOption(kFlagOptions, name)) {
      if (equals != nullptr) {
        error = "option " + name + " takes no value";
        return PackCommand::kBadUsage;
      }
      // Help and version return at once, leaving later arguments unread, so "--help --bogus" still
      // prints the help.
      if (flag->command != PackCommand::kPack) return flag->command;
      options.*flag->on = true;
      continue;
    }
    const ValueOption* match = FindOption(kValueOptions, name);
    if (match == nullptr) {
      error = "unknown option " + name;
      return PackCommand::kBadUsage;
    }
    // Without '=' the value is the next argument, whatever it looks like: "--product --raw" stores
    // "--raw" as the product. "--product=" stores an empty value, which ParseNumber later refuses.
    if (equals == nullptr && i + 1 >= argc) {
      error = "option " + name + " needs a value";
      return PackCommand::kBadUsage;
    }
    std::optional<std::string>& value = options.header.*match->value;
    // A repeated option is refused rather than letting the last one win.
    if (value) {
      error = "option " + name + " given twice";
      return PackCommand::kBadUsage;
    }
    // ++i consumes the value argument so the loop skips it.
    value = equals != nullptr ? equals + 1 : argv[++i];
  }

  // Runs only after the loop, so a missing header or file is reported only when no help, version
  // or argument error came first.
  if (!CheckCombination(options.header, fileCount, error)) return PackCommand::kBadUsage;
  options.input = files[0];
  options.output = files[1];
  return PackCommand::kPack;
}

std::string PackVersionText() {
  char text[48];
  // %02d pads the minor number, so major 1 and minor 5 print as "kestro-pack 1.05".
  std::snprintf(text, sizeof text, "kestro-pack %d.%02d", kVersionMajor, kVersionMinor);
  return text;
}

}  // namespace kestro
