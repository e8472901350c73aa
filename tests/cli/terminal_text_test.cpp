// Text from outside printed on a terminal: nothing in it may act on the
// terminal, and readable text stays readable.
#include "base/terminal_text.h"

#include <gtest/gtest.h>

namespace kestro::testing {
namespace {

TEST(TerminalText, ControlsAndBadBytesAreEscapedPrintableTextIsKept) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"sample.flx", "sample.flx"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1B[31mred\x1B[0m", "\\x1B[31mred\\x1B[0m"},
      {"bell\x07"
       "del\x7F",
       "bell\\x07del\\x7F"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"back\\slash", "back\\\\slash"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // é and € stay
      {"\xC2\x9B"
       "2J",
       "\\xC2\\x9B2J"},  // C1 CSI in UTF-8
      {"\x9B"
       "2J",
       "\\x9B2J"},                          // C1 CSI as a raw byte
      {"\xC3", "\\xC3"},                    // cut-off sequence
      {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},  // overlong
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // surrogate
  };
  for (const auto& c : cases)
    EXPECT_EQ(EscapeForTerminal(c.in), c.out) << c.in;
}

TEST(TerminalText, AMessageKeepsItsLinesAndEscapesTheRest) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"Troubleshoot Tip:\nKQ-417T connected to correct product?",
       "Troubleshoot Tip:\nKQ-417T connected to correct product?"},
      {"one\n\ntwo\n", "one\n\ntwo\n"},
      {"tab\there\r\n\x1B[2J", "tab\\there\\r\n\\x1B[2J"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EscapeLinesForTerminal(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kestro::testing
