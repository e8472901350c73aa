/*
 * Turns the --header, --raw or --product values into the bytes of a product header.
 * BuildProductHeader picks by which value is set, in that order. A tagged header is checked and
 * copied as given. Six hex digits become three raw bytes. Product fields are checked and put
 * together as a tagged header: the mark, p and v, then o, s and l when they are given. Every check
 * comes before `header` is assigned, so a failure leaves it untouched and sets `error` naming the
 * option.
 */
#include "tools/pack_header.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "firmware/hex_number.h"
#include "firmware/product_header.h"

namespace kestro {

namespace {

constexpr unsigned kDefaultFormatVersion = kMaxFormatVersion;  // the newest the loader reads
constexpr size_t kRawDigits = 6;
constexpr size_t kTagODigits = 4;
constexpr size_t kTagMaxDigits = 4;

// The length must lie within the bounds and every character must be a hex digit of either case, so
// an empty string passes only when minDigits is 0.
bool IsHexText(const std::string& s, size_t minDigits, size_t maxDigits) {
  if (s.size() < minDigits || s.size() > maxDigits) return false;
  for (const char c : s) {
    if (HexDigitValue(c) == kNotHexDigit) return false;
  }
  return true;
}

// Decimal, or hexadecimal after "0x"; no sign, no blanks, at most `max`.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t& value) {
  const char* s = text.c_str();
  unsigned base = 10;
  // s[1] is read only when s[0] is '0', so at worst it is the terminating '\0'.
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  // Empty text and a bare "0x" have no digits and are refused.
  if (*s == '\0') return false;
  value = 0;
  for (; *s != '\0'; ++s) {
    const unsigned digit = HexDigitValue(*s);
    // A digit value at or above the base ends the parse, so "A" is refused in decimal.
    if (digit >= base) return false;
    value = value * base + digit;
    // Checked after each digit. With max 255, "256" fails at its last digit. Because value never
    // exceeds max (at most UINT32_MAX) before the next multiply, the uint64_t cannot overflow.
    if (value > max) return false;
  }
  return true;
}

std::string Upper(const std::string& s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// %0*llX pads to at least `digits` upper-case digits and never cuts a wider value: 0xC gives "0C",
// and 0x123 gives "123".
std::string HexOf(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof(text), "%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

bool CheckTagged(const std::string& tagged, std::string& header, std::string& error) {
  if (tagged.empty() || tagged[0] != kTaggedHeaderMark ||
      tagged.find(kHexRecordMark) != std::string::npos) {
    error = "--header: '" + tagged + "' must start with H and hold no ':'";
    return false;
  }
  header = tagged;
  return true;
}

bool BuildRaw(const std::string& raw, std::string& header, std::string& error) {
  uint64_t value = 0;
  // IsHexText fixes the length at six digits, and ParseNumber then reads them as hexadecimal, so
  // "0C0102" becomes 0x0C0102.
  if (!IsHexText(raw, kRawDigits, kRawDigits) || !ParseNumber("0x" + raw, 0xFFFFFF, value)) {
    error = "--raw: '" + raw + "' is not six hexadecimal digits";
    return false;
  }
  // A first byte equal to the tagged-header mark would make the raw bytes read as a tagged header.
  if ((value >> 16) == static_cast<uint8_t>(kTaggedHeaderMark)) {
    error = "--raw: product code 48 would read as a tagged header";
    return false;
  }
  // Most significant byte first: 0x0C0102 becomes the bytes 0C 01 02.
  header = {static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
  return true;
}

bool BuildFromFields(const HeaderValues& values, std::string& header, std::string& error) {
  uint64_t productCode = 0;
  if (!ParseNumber(*values.product, UINT32_MAX, productCode)) {
    error = "--product: '" + *values.product + "' is not a number from 0 to 0xFFFFFFFF";
    return false;
  }
  uint64_t formatVersion = kDefaultFormatVersion;
  if (values.formatVersion && !ParseNumber(*values.formatVersion, 0xFF, formatVersion)) {
    error = "--format-version: '" + *values.formatVersion + "' is not a number from 0 to 255";
    return false;
  }
  if (values.o && !IsHexText(*values.o, kTagODigits, kTagODigits)) {
    error = "--o: '" + *values.o + "' is not four hexadecimal digits";
    return false;
  }
  // --s and --l share one check, paired with their option names for the message.
  for (const auto& [name, tag] : {std::pair{"--s", &values.s}, std::pair{"--l", &values.l}}) {
    if (*tag && !IsHexText(**tag, 1, kTagMaxDigits)) {
      error = std::string(name) + ": '" + **tag + "' is not one to four hexadecimal digits";
      return false;
    }
  }
  // Hexadecimal digits in upper case: a lower-case letter would end the value.
  header = std::string(1, kTaggedHeaderMark) + "p" + HexOf(productCode, 2) + "v" +
           HexOf(formatVersion, 2);
  // The tags always go in the order o, s, l, each only when given.
  if (values.o) header += "o" + Upper(*values.o);
  if (values.s) header += "s" + Upper(*values.s);
  if (values.l) header += "l" + Upper(*values.l);
  return true;
}

}  // namespace

bool BuildProductHeader(const HeaderValues& values, std::string& header, std::string& error) {
  // Checked in this order; ParsePackOptions has already required that exactly one of the three is
  // set.
  if (values.tagged) return CheckTagged(*values.tagged, header, error);
  if (values.raw) return BuildRaw(*values.raw, header, error);
  if (values.product) return BuildFromFields(values, header, error);
  // Reached only when none of the three is set.
  error = "give exactly one of --header, --raw and --product";
  return false;
}

}  // namespace kestro
