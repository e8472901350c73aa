// Reading numbers from the module's text fields and from stored settings.
#pragma once

#include <cstddef>

namespace kestro {

// A signed decimal integer at the start of `text` (`length` chars, no
// terminator needed): leading blanks, an optional sign, then digits up to the
// first non-digit. 0 when there is no number.
long LeadingInteger(const char* text, size_t length);

// The same for a decimal number with an optional point and exponent.
double LeadingDecimal(const char* text, size_t length);

}  // namespace kestro
