#include "tools/pack_options.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "firmware/hex_number.h"

namespace kestro {

namespace {

constexpr char kTaggedMark = 'H';
constexpr char kRecordMark = ':';
constexpr unsigned kDefaultFormatVersion = 3;

constexpr char kUsage[] =
    "usage: kestro-pack [--verbatim] HEADER IN.hex OUT.flx\n"
    "\n"
    "Makes a firmware file (.flx) from Intel HEX text: a fresh random 24-byte key\n"
    "header, then the product header and the hex text, encrypted with librk640Enc.\n"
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
    "  -h, --help         show this text\n"
    "\n"
    "OUT.flx is replaced only once the new file is wholly written; it may not be\n"
    "IN.hex (under any name) nor a directory, device or pipe. IN.hex must be a\n"
    "regular file, and the firmware file may hold at most 16 MiB.\n"
    "\n"
    "Exit status: 0 written, 1 a file could not be read or written, 2 bad usage.\n";

bool IsHexText(const char* s, size_t minDigits, size_t maxDigits) {
  const size_t n = std::strlen(s);
  if (n < minDigits || n > maxDigits) return false;
  for (size_t i = 0; i < n; ++i) {
    if (HexDigitValue(s[i]) == kNotHexDigit) return false;
  }
  return true;
}

// Decimal, or hexadecimal after "0x"; no sign, no blanks, at most `max`.
bool ParseNumber(const char* s, uint64_t max, uint64_t& value) {
  int base = 10;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  if (*s == '\0') return false;
  value = 0;
  for (; *s != '\0'; ++s) {
    const unsigned digit = HexDigitValue(*s);
    if (digit >= static_cast<unsigned>(base)) return false;
    value = value * base + digit;
    if (value > max) return false;
  }
  return true;
}

std::string Upper(const char* s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string HexOf(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof(text), "%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

const char* PackUsageText() {
  return kUsage;
}

PackCommand ParsePackOptions(int argc, char** argv, PackOptions& options, std::string& error) {
  const char* header = nullptr;
  const char* raw = nullptr;
  const char* product = nullptr;
  const char* version = nullptr;
  const char* o = nullptr;
  const char* s = nullptr;
  const char* l = nullptr;
  std::string files[2];
  int fileCount = 0;
  bool optionsEnd = false;

  struct ValueOption {
    const char* name;
    const char** value;
  };
  const ValueOption valueOptions[] = {
      {"--header", &header},
      {"--raw", &raw},
      {"--product", &product},
      {"--format-version", &version},
      {"--o", &o},
      {"--s", &s},
      {"--l", &l},
  };

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (optionsEnd || arg[0] != '-' || arg[1] == '\0') {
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
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) return PackCommand::kHelp;
    if (std::strcmp(arg, "--verbatim") == 0) {
      options.verbatim = true;
      continue;
    }
    const ValueOption* match = nullptr;
    for (const ValueOption& option : valueOptions) {
      if (std::strcmp(arg, option.name) == 0) match = &option;
    }
    if (match == nullptr) {
      error = std::string("unknown option '") + arg + "'";
      return PackCommand::kBadUsage;
    }
    if (i + 1 >= argc) {
      error = std::string(arg) + " needs a value";
      return PackCommand::kBadUsage;
    }
    if (*match->value != nullptr) {
      error = std::string(arg) + " given twice";
      return PackCommand::kBadUsage;
    }
    *match->value = argv[++i];
  }

  const int headerKinds = (header != nullptr) + (raw != nullptr) + (product != nullptr);
  if (headerKinds != 1) {
    error = "give exactly one of --header, --raw and --product";
    return PackCommand::kBadUsage;
  }
  if (product == nullptr && (version || o || s || l)) {
    error = "--format-version, --o, --s and --l go with --product";
    return PackCommand::kBadUsage;
  }
  if (fileCount != 2) {
    error = "expected IN.hex and OUT.flx";
    return PackCommand::kBadUsage;
  }
  options.input = files[0];
  options.output = files[1];

  if (header != nullptr) {
    if (header[0] != kTaggedMark || std::strchr(header, kRecordMark) != nullptr) {
      error = "--header TEXT must start with H and hold no ':'";
      return PackCommand::kBadUsage;
    }
    options.header = header;
    return PackCommand::kPack;
  }

  if (raw != nullptr) {
    uint64_t value = 0;
    if (!IsHexText(raw, 6, 6) || !ParseNumber((std::string("0x") + raw).c_str(), 0xFFFFFF, value)) {
      error = "--raw needs six hexadecimal digits";
      return PackCommand::kBadUsage;
    }
    if ((value >> 16) == static_cast<uint8_t>(kTaggedMark)) {
      error = "--raw: product code 48 would read as a tagged header";
      return PackCommand::kBadUsage;
    }
    options.header = {static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                      static_cast<char>(value)};
    return PackCommand::kPack;
  }

  uint64_t productCode = 0;
  if (!ParseNumber(product, UINT32_MAX, productCode)) {
    error = "--product needs a number from 0 to 0xFFFFFFFF";
    return PackCommand::kBadUsage;
  }
  uint64_t formatVersion = kDefaultFormatVersion;
  if (version != nullptr && !ParseNumber(version, 0xFF, formatVersion)) {
    error = "--format-version needs a number from 0 to 255";
    return PackCommand::kBadUsage;
  }
  if (o != nullptr && !IsHexText(o, 4, 4)) {
    error = "--o needs four hexadecimal digits";
    return PackCommand::kBadUsage;
  }
  if ((s != nullptr && !IsHexText(s, 1, 4)) || (l != nullptr && !IsHexText(l, 1, 4))) {
    error = "--s and --l need one to four hexadecimal digits";
    return PackCommand::kBadUsage;
  }
  // Hexadecimal digits in upper case: a lower-case letter would end the value.
  options.header =
      std::string(1, kTaggedMark) + "p" + HexOf(productCode, 2) + "v" + HexOf(formatVersion, 2);
  if (o != nullptr) options.header += "o" + Upper(o);
  if (s != nullptr) options.header += "s" + Upper(s);
  if (l != nullptr) options.header += "l" + Upper(l);
  return PackCommand::kPack;
}

}  // namespace kestro
