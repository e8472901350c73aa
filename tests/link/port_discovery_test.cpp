// Choosing the module's port from a list of port descriptions, and the list
// source that discovery takes its ports from.
#include "link/port_discovery.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestro::testing {
namespace {

// The pair a port must carry to count as the module's: vendor first, then product. The ids_swapped
// case shows the two are not interchangeable.
constexpr quint16 kVendor = 0x04D8;
constexpr quint16 kProduct = 0xFFB0;

// Vendor and product default to zero, so a port described without USB ids has zero ids. hasIds is
// set on its own, which lets a case give ids that the description says are not valid.
SerialPortEntry Port(const char* path, bool hasIds, quint16 vendor = 0, quint16 product = 0) {
  SerialPortEntry e;
  e.path = QString::fromLatin1(path);
  e.hasUsbIds = hasIds;
  e.vendorId = vendor;
  e.productId = product;
  return e;
}

// An empty found means the list holds no module port, and the test expects FirstModulePort to
// return nothing.
struct MatchCase {
  const char* name;
  std::vector<SerialPortEntry> ports;
  std::optional<const char*> found;
};

// Gives gtest the case name to print in failure messages instead of a raw dump of the struct,
// which holds vectors and an optional.
void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << c.name;
}

class PortMatchTest : public ::testing::TestWithParam<MatchCase> {};

// Presence is checked with ASSERT first, so the dereference of found below only runs when both
// sides have a value.
TEST_P(PortMatchTest, FirstPortWithTheModulesIds) {
  const MatchCase& c = GetParam();
  // The list is passed as it stands; FirstModulePort decides from each entry's hasUsbIds, vendorId
  // and productId.
  const std::optional<QString> found = FirstModulePort(c.ports);
  ASSERT_EQ(found.has_value(), c.found.has_value());
  if (c.found) {
    EXPECT_EQ(found->toStdString(), *c.found);
  }
}

// The result follows list order, not name order. In first_of_two_modules, ttyACM1 wins over
// ttyACM0 because it comes first.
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

// A fixture's ports: two modules, each with its serial number and socket, and
// a port of another device.
SerialPortEntry Socket(const char* path, const char* serial, const char* location,
                       bool module = true) {
  // The other device still reports USB ids, only different ones. It is therefore excluded by the
  // id comparison, not by a missing hasUsbIds.
  SerialPortEntry e =
      module ? Port(path, true, kVendor, kProduct) : Port(path, true, 0x0403, 0x6001);
  e.serialNumber = QString::fromLatin1(serial);
  e.usbLocation = QString::fromLatin1(location);
  return e;
}

// candidates is the number of ports the choice counted as fitting. A refused choice lists them,
// and a path taken as given has none.
struct ChoiceCase {
  const char* name;
  std::vector<SerialPortEntry> ports;
  const char* selector;
  PortChoice::Result result;
  const char* path;  // the chosen port, or ""
  size_t candidates;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.name;
}

class PortChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(PortChoiceTest, NamesOnePortOrSaysWhyNot) {
  const ChoiceCase& c = GetParam();
  const PortChoice choice = ChoosePort(c.ports, QString::fromLatin1(c.selector));
  EXPECT_EQ(choice.result, c.result);
  EXPECT_EQ(choice.path.toStdString(), c.path);
  EXPECT_EQ(choice.candidates.size(), c.candidates);
}

// Two modules with another device between them. No selector can pick one here, so a choice without
// a selector must refuse.
const std::vector<SerialPortEntry> kFixture = {Socket("/dev/ttyACM0", "KQ0001", "1-1.2"),
                                               Socket("/dev/ttyUSB0", "FT77", "1-1.4", false),
                                               Socket("/dev/ttyACM1", "KQ0002", "1-1.3")};

using R = PortChoice::Result;
// Selectors take three forms: empty, a "serial:" or "usb:" prefix, or anything else. The last is
// treated as a path even when no listed port has it.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, PortChoiceTest,
    ::testing::Values(
        // Without a selector the module must be the only one.
        ChoiceCase{"one_module",
                   {Socket("/dev/ttyACM0", "KQ0001", "1-1.2")},
                   "",
                   R::kChosen,
                   "/dev/ttyACM0",
                   1},
        ChoiceCase{
            "no_module", {Socket("/dev/ttyUSB0", "FT77", "1-1.4", false)}, "", R::kNoModule, "", 0},
        ChoiceCase{"two_modules_refused", kFixture, "", R::kSeveralModules, "", 2},
        // A serial number or a location picks any port that has it, module or not.
        ChoiceCase{"by_serial", kFixture, "serial:KQ0002", R::kChosen, "/dev/ttyACM1", 1},
        ChoiceCase{"by_location", kFixture, "usb:1-1.2", R::kChosen, "/dev/ttyACM0", 1},
        ChoiceCase{"other_device_by_serial", kFixture, "serial:FT77", R::kChosen, "/dev/ttyUSB0",
                   1},
        ChoiceCase{"serial_is_exact", kFixture, "serial:KQ000", R::kNoMatch, "", 0},
        ChoiceCase{"location_is_exact", kFixture, "usb:1-1", R::kNoMatch, "", 0},
        ChoiceCase{"empty_serial_matches_none",
                   {Socket("/dev/ttyACM0", "", "1-1.2")},
                   "serial:",
                   R::kNoMatch,
                   "",
                   0},
        ChoiceCase{
            "shared_serial_refused",
            {Socket("/dev/ttyACM0", "SAME", "1-1.2"), Socket("/dev/ttyACM1", "SAME", "1-1.3")},
            "serial:SAME",
            R::kSeveralMatches,
            "",
            2},
        // Anything else is a path, taken as it stands.
        ChoiceCase{"path_as_given", kFixture, "/dev/serial/by-id/x", R::kChosen,
                   "/dev/serial/by-id/x", 0}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// The location is the directory just above the interface entry. In "1-1.2/1-1.2:1.0" the interface
// is "1-1.2:1.0" and its parent "1-1.2" is returned. A path that stops at a device such as "1-1",
// a path that is not USB, or an empty path gives an empty location.
TEST(UsbLocationTest, IsTheBusAndPortPathOfAUsbInterface) {
  const std::pair<const char*, const char*> cases[] = {
      {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2/1-1.2:1.0", "1-1.2"},
      {"/sys/devices/pci0000:00/0000:00:14.0/usb3/3-4/3-4:1.2", "3-4"},
      {"/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1.4.3/2-1.4.3:1.0", "2-1.4.3"},
      {"/sys/devices/platform/serial8250/tty/ttyS0", ""},
      {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1", ""},
      {"", ""},
  };
  for (const auto& [path, location] : cases) {
    EXPECT_EQ(UsbLocationOfDevicePath(QString::fromLatin1(path)).toStdString(), location) << path;
  }
}

// isModule is set here on an entry without USB ids. IsModulePort still refuses it, so the flag is
// only an output of discovery, never an input to matching.
TEST(ModulePortTest, IsModuleFlagIsNotConsulted) {
  SerialPortEntry marked = Port("/dev/ttyS0", false);
  marked.isModule = true;
  EXPECT_FALSE(IsModulePort(marked));
  EXPECT_FALSE(FirstModulePort({marked}).has_value());
}

TEST(PortListSourceTest, DiscoveryTakesThePortsOfTheSource) {
  {
    // The source replaces the system's port list until this object goes out of scope.
    const ScopedPortListSource source([] {
      return std::vector<SerialPortEntry>{Port("/dev/ttyS0", false),
                                          Port("/dev/ttyACM7", true, kVendor, kProduct)};
    });
    const std::vector<SerialPortEntry> ports = ListSerialPorts();
    ASSERT_EQ(ports.size(), 2u);
    // The source's entries leave isModule false; ListSerialPorts sets it from the ids, which is
    // why the second port now reads true.
    EXPECT_FALSE(ports[0].isModule);
    EXPECT_TRUE(ports[1].isModule);
    QString path;
    EXPECT_TRUE(FindModuleSerialPort(path));
    EXPECT_EQ(path, QStringLiteral("/dev/ttyACM7"));
    {
      // Sources nest: this inner one hides the outer one until it is destroyed.
      const ScopedPortListSource none([] { return std::vector<SerialPortEntry>{}; });
      // A failed search leaves its output argument as it was, so a caller's earlier value
      // survives.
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
