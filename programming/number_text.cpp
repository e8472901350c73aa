#include "programming/number_text.h"

#include <cctype>
#include <cmath>

namespace kestro {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Skips blanks and a sign; returns -1 or +1.
int SkipBlanksAndSign(const char* text, size_t length, size_t& i) {
  while (i < length && (text[i] == ' ' || text[i] == '\t'))
    ++i;
  if (i < length && (text[i] == '+' || text[i] == '-')) return text[i++] == '-' ? -1 : 1;
  return 1;
}

}  // namespace

long LeadingInteger(const char* text, size_t length) {
  size_t i = 0;
  const int sign = SkipBlanksAndSign(text, length, i);
  long value = 0;
  for (; i < length && IsDigit(text[i]); ++i) {
    if (value > 100000000L) break;  // far beyond any field; stops overflow
    value = value * 10 + (text[i] - '0');
  }
  return sign * value;
}

double LeadingDecimal(const char* text, size_t length) {
  size_t i = 0;
  const int sign = SkipBlanksAndSign(text, length, i);
  // Digits are gathered as a whole number and scaled once, so "0.02" reads
  // exactly as the literal 0.02 does.
  double mantissa = 0;
  int fractionDigits = 0;
  bool digits = false;
  for (; i < length && IsDigit(text[i]); ++i, digits = true) {
    mantissa = mantissa * 10 + (text[i] - '0');
  }
  if (i < length && text[i] == '.') {
    for (++i; i < length && IsDigit(text[i]); ++i, digits = true, ++fractionDigits) {
      mantissa = mantissa * 10 + (text[i] - '0');
    }
  }
  double value = mantissa / std::pow(10.0, fractionDigits);
  if (!digits) return 0;
  // An exponent counts only when digits follow its letter and sign.
  if (i < length && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    int expSign = 1;
    if (j < length && (text[j] == '+' || text[j] == '-')) expSign = text[j++] == '-' ? -1 : 1;
    if (j < length && IsDigit(text[j])) {
      int exponent = 0;
      for (; j < length && IsDigit(text[j]); ++j)
        exponent = exponent * 10 + (text[j] - '0');
      value *= std::pow(10.0, expSign * exponent);
    }
  }
  return sign * value;
}

}  // namespace kestro
