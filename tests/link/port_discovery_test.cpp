// Choosing the module's port from a list of port descriptions, and the list
// source that discovery takes its ports from.
#include "link/port_discovery.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestro::testing {
namespace {

constexpr quint16 kVendor = 0x04D8;
constexpr quint16 kProduct = 0xFFB0;

SerialPortEntry Port(const char* path, bool hasIds, quint16 vendor = 0, quint16 product = 0) {
  SerialPortEntry e;
  e.path = QString::fromLatin1(path);
  e.hasUsbIds = hasIds;
  e.vendorId = vendor;
  e.productId = product;
  return e;
}

struct MatchCase {
  const char* name;
  std::vector<SerialPortEntry> ports;
  std::optional<const char*> found;
};

void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << c.name;
}

class PortMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(PortMatchTest, FirstPortWithTheModulesIds) {
  const MatchCase& c = GetParam();
  const std::optional<QString> found = FirstModulePort(c.ports);
  ASSERT_EQ(found.has_value(), c.found.has_value());
  if (c.found) {
    EXPECT_EQ(found->toStdString(), *c.found);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, PortMatchTest,
    ::testing::Values(
        MatchCase{"no_ports", {}, std::nullopt},
        MatchCase{"the_module", {Port("/dev/ttyACM0", true, kVendor, kProduct)}, "/dev/ttyACM0"},
        MatchCase{"no_usb_ids", {Port("/dev/ttyS0", false)}, std::nullopt},
        // Ids left in a description that says it has none do not count.
        MatchCase{"ids_not_valid", {Port("/dev/ttyS1", false, kVendor, kProduct)}, std::nullopt},
        MatchCase{"other_product", {Port("/dev/ttyACM0", true, kVendor, 0xFFB1)}, std::nullopt},
        MatchCase{"other_vendor", {Port("/dev/ttyACM0", true, 0x04D9, kProduct)}, std::nullopt},
        MatchCase{"ids_swapped", {Port("/dev/ttyACM0", true, kProduct, kVendor)}, std::nullopt},
        MatchCase{"after_other_ports",
                  {Port("/dev/ttyS0", false), Port("/dev/ttyUSB0", true, 0x0403, 0x6001),
                   Port("/dev/ttyACM3", true, kVendor, kProduct)},
                  "/dev/ttyACM3"},
        MatchCase{"first_of_two_modules",
                  {Port("/dev/ttyACM1", true, kVendor, kProduct),
                   Port("/dev/ttyACM0", true, kVendor, kProduct)},
                  "/dev/ttyACM1"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(ModulePortTest, IsModuleFlagIsNotConsulted) {
  SerialPortEntry marked = Port("/dev/ttyS0", false);
  marked.isModule = true;
  EXPECT_FALSE(IsModulePort(marked));
  EXPECT_FALSE(FirstModulePort({marked}).has_value());
}

TEST(PortListSourceTest, DiscoveryTakesThePortsOfTheSource) {
  {
    const ScopedPortListSource source([] {
      return std::vector<SerialPortEntry>{Port("/dev/ttyS0", false),
                                          Port("/dev/ttyACM7", true, kVendor, kProduct)};
    });
    const std::vector<SerialPortEntry> ports = ListSerialPorts();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_FALSE(ports[0].isModule);
    EXPECT_TRUE(ports[1].isModule);
    QString path;
    EXPECT_TRUE(FindModuleSerialPort(path));
    EXPECT_EQ(path, QStringLiteral("/dev/ttyACM7"));
    {
      const ScopedPortListSource none([] { return std::vector<SerialPortEntry>{}; });
      QString untouched = QStringLiteral("kept");
      EXPECT_FALSE(FindModuleSerialPort(untouched));
      EXPECT_EQ(untouched, QStringLiteral("kept"));
      EXPECT_TRUE(ListSerialPorts().empty());
    }
    // The outer source is back.
    EXPECT_EQ(ListSerialPorts().size(), 2u);
  }
  // And after it the system's: no source is left in place.
  EXPECT_FALSE(SetPortListSource(nullptr));
}

}  // namespace
}  // namespace kestro::testing
