// The package's udev rule: it must match the module by the USB ids Kestro itself looks for,
// give the seated user access, keep ModemManager off the port and make the /dev/kq417t-N link.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/protocol.h"

namespace kestro {
namespace {

struct Key {
  std::string name;  // SUBSYSTEM, ATTRS{idVendor}, ...
  std::string op;    // ==, !=, =, +=, -=, :=
  std::string value;
};
using Rule = std::vector<Key>;

std::string ReadFile(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One rule per line (a line ending in a backslash goes on), comments and blank lines left
// out. A line that is not a comma-separated list of KEY OP "VALUE" fails the test.
std::vector<Rule> ParseRules(const std::string& text) {
  static const std::regex kKey(
      R"re(\s*([A-Z_]+(\{[^}]*\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*)re");
  std::vector<Rule> rules;
  std::istringstream lines(text);
  std::string line, joined;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\\') {
      joined += line.substr(0, line.size() - 1);
      continue;
    }
    joined += line;
    const size_t start = joined.find_first_not_of(" \t");
    if (start != std::string::npos && joined[start] != '#') {
      Rule rule;
      std::string rest = joined.substr(start);
      std::smatch match;
      while (std::regex_search(rest, match, kKey, std::regex_constants::match_continuous)) {
        rule.push_back({match[1], match[3], match[4]});
        rest = match.suffix();
        if (rest.empty() || rest.front() != ',') break;
        rest.erase(0, 1);
      }
      EXPECT_TRUE(rest.empty()) << "cannot read the rule from here on: " << rest;
      rules.push_back(rule);
    }
    joined.clear();
  }
  return rules;
}

std::string LowerHex(uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof(text), "%04x", static_cast<unsigned>(id));
  return text;
}

// The keys of `rule` named `name`.
std::vector<Key> KeysNamed(const Rule& rule, const std::string& name) {
  std::vector<Key> keys;
  for (const Key& key : rule) {
    if (key.name == name) keys.push_back(key);
  }
  return keys;
}

bool Has(const Rule& rule, const std::string& name, const std::string& op,
         const std::string& value) {
  for (const Key& key : KeysNamed(rule, name)) {
    if (key.op == op && key.value == value) return true;
  }
  return false;
}

// The match keys (== and !=) of a rule, as NAME OP VALUE texts.
std::vector<std::string> Matches(const Rule& rule) {
  std::vector<std::string> matches;
  for (const Key& key : rule) {
    if (key.op == "==" || key.op == "!=") matches.push_back(key.name + key.op + key.value);
  }
  return matches;
}

// The one rule whose SUBSYSTEM match is `subsystem`.
Rule RuleFor(const std::vector<Rule>& rules, const std::string& subsystem) {
  std::vector<Rule> found;
  for (const Rule& rule : rules) {
    if (Has(rule, "SUBSYSTEM", "==", subsystem)) found.push_back(rule);
  }
  EXPECT_EQ(found.size(), 1u) << "rules for SUBSYSTEM==\"" << subsystem << "\"";
  return found.empty() ? Rule() : found.front();
}

class UdevRuleTest : public ::testing::Test {
 protected:
  const std::string vendor = LowerHex(kModuleUsbVendorId);
  const std::string product = LowerHex(kModuleUsbProductId);
  const std::vector<Rule> rules = ParseRules(ReadFile(KESTRO_UDEV_RULES));
};

TEST_F(UdevRuleTest, SortsBeforeTheSeatRulesThatGrantAccess) {
  // udev reads the rules files in the order of their names; 73-seat-late.rules turns the
  // uaccess tag into the seated user's access, so the tag must be set by a file before it.
  const std::string path = KESTRO_UDEV_RULES;
  const std::string name = path.substr(path.rfind('/') + 1);
  EXPECT_LT(name, "73-seat-late.rules");
  EXPECT_TRUE(std::regex_match(name, std::regex(R"([0-9]{2}-[a-z0-9-]+\.rules)"))) << name;
}

TEST_F(UdevRuleTest, EveryKeyIsOneUdevKnows) {
  static const std::regex kKnown(
      R"((ACTION|DEVPATH|KERNELS?|NAME|SYMLINK|SUBSYSTEMS?|DRIVERS?|TAGS?|PROGRAM|RESULT|)"
      R"(OWNER|GROUP|MODE|RUN|LABEL|GOTO|OPTIONS)|(ATTRS?|ENV|TEST|IMPORT|RUN)\{[^}]+\})");
  ASSERT_FALSE(rules.empty());
  for (const Rule& rule : rules) {
    for (const Key& key : rule) {
      EXPECT_TRUE(std::regex_match(key.name, kKnown)) << key.name;
    }
  }
}

TEST_F(UdevRuleTest, SerialPortRuleMatchesTheModulesUsbIds) {
  const Rule rule = RuleFor(rules, "tty");
  const std::vector<std::string> expected = {"SUBSYSTEM==tty", "ATTRS{idVendor}==" + vendor,
                                             "ATTRS{idProduct}==" + product};
  EXPECT_EQ(Matches(rule), expected);
}

TEST_F(UdevRuleTest, SerialPortRuleGivesTheSeatAccessKeepsModemManagerOffAndLinksIt) {
  const Rule rule = RuleFor(rules, "tty");
  EXPECT_TRUE(Has(rule, "TAG", "+=", "uaccess"));
  EXPECT_TRUE(Has(rule, "ENV{ID_MM_DEVICE_IGNORE}", "=", "1"));
  EXPECT_TRUE(Has(rule, "SYMLINK", "+=", "kq417t-%n"));
  // Access comes from the seat alone: the port stays root:dialout 0660 for everyone else.
  EXPECT_TRUE(KeysNamed(rule, "MODE").empty());
  EXPECT_TRUE(KeysNamed(rule, "GROUP").empty());
  EXPECT_TRUE(KeysNamed(rule, "OWNER").empty());
}

TEST_F(UdevRuleTest, UsbDeviceRuleKeepsModemManagerOffTheWholeModule) {
  const Rule rule = RuleFor(rules, "usb");
  const std::vector<std::string> expected = {"SUBSYSTEM==usb", "ENV{DEVTYPE}==usb_device",
                                             "ATTR{idVendor}==" + vendor,
                                             "ATTR{idProduct}==" + product};
  EXPECT_EQ(Matches(rule), expected);
  EXPECT_TRUE(Has(rule, "ENV{ID_MM_DEVICE_IGNORE}", "=", "1"));
}

TEST_F(UdevRuleTest, InstallScriptAppliesTheRuleToTheSameModule) {
  const std::string script = ReadFile(KESTRO_POSTINST);
  EXPECT_NE(script.find("/idVendor\")\" = " + vendor + " "), std::string::npos);
  EXPECT_NE(script.find("/idProduct\")\" = " + product + " "), std::string::npos);
}

}  // namespace
}  // namespace kestro
