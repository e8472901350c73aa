// One device is opened by one session at a time, whatever names reach it: a
// second opener through a link or the node is refused and told who holds the
// port, and opens once the holder lets go. A path that is not a terminal says
// so, and is not taken for a port that vanished.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <ostream>

#include "base/unique_fd.h"
#include "link/comm_port.h"
#include "link/packet_link.h"
#include "protocol/protocol.h"
#include "sim/module_simulator.h"

namespace kestro::testing {
namespace {

// Who holds the port when the second opener comes.
enum class Holder {
  kSession,   // another of our ports, in this process
  kFlock,     // a program with a flock on the device, as some terminal programs take
  kLockFile,  // a program known only by its lock file, named after the device node
};

struct TwoNamesCase {
  const char* name;
  Holder holder;
  const char* first;   // the name the holder used: "node", or a link "a" or "b"
  const char* second;  // the name the second opener uses
};
void PrintTo(const TwoNamesCase& c, std::ostream* os) {
  *os << c.name;
}

class TwoNamesTest : public ::testing::TestWithParam<TwoNamesCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    ASSERT_TRUE(dir.isValid());
    node = QString::fromStdString(sim.PortPath());
    for (const char* link : {"a", "b"})
      ASSERT_TRUE(QFile::link(node, Name(link)));
  }
  void TearDown() override {
    if (!lockFile.isEmpty()) QFile::remove(lockFile);
  }

  QString Name(const char* which) const {
    return qstrcmp(which, "node") == 0 ? node : dir.path() + QStringLiteral("/kq417t-") + which;
  }
  static void Init(CommPort& port, const QString& name) {
    port.SetBaudRate(115200);
    port.InitPort(name);
  }
  // Takes the port through `name` as `holder` does; false to skip the case.
  bool Hold(Holder holder, const QString& name) {
    switch (holder) {
      case Holder::kSession:
        Init(first, name);
        EXPECT_EQ(first.OpenPort(), 1) << first.OpenErrorText().toStdString();
        return true;
      case Holder::kFlock:
        other.Reset(::open(QFile::encodeName(name).constData(),
                           O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        EXPECT_TRUE(other.IsValid());
        EXPECT_EQ(::flock(other.Get(), LOCK_EX | LOCK_NB), 0);
        return true;
      case Holder::kLockFile: {
        // The serial library keeps its lock files in the first writable one
        // of its folders, /var/lock on a usual system.
        if (!QFileInfo(QStringLiteral("/var/lock")).isWritable()) return false;
        lockFile = QStringLiteral("/var/lock/LCK..") + node.mid(5).replace('/', '_');
        QFile lock(lockFile);
        EXPECT_TRUE(lock.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        // A live holder: this process, under its own name.
        lock.write(QByteArray::number(getpid()) + '\n' +
                   QCoreApplication::applicationName().toLocal8Bit() + '\n' + host + '\n');
        return true;
      }
    }
    return false;
  }
  void Release(Holder holder) {
    first.ClosePort();
    other.Reset();
    if (holder == Holder::kLockFile) QFile::remove(lockFile);
  }

  ModuleSimulator sim;
  QTemporaryDir dir;
  QString node;
  CommPort first;
  UniqueFd other;
  QString lockFile;
};

TEST_P(TwoNamesTest, TheSecondOpenerIsRefusedWithTheHolderNamed) {
  const TwoNamesCase& c = GetParam();
  if (!Hold(c.holder, Name(c.first))) GTEST_SKIP() << "no writable lock folder";

  CommPort second;
  Init(second, Name(c.second));
  EXPECT_EQ(second.OpenPort(), -1);
  EXPECT_EQ(second.OpenFailure(), PortOpenFailure::kInUse);
  EXPECT_TRUE(second.OpenFailedOnLock());
  EXPECT_EQ(second.DeviceNode(), node);
  const QString text = second.OpenErrorText();
  EXPECT_TRUE(text.startsWith(QStringLiteral("the port %1 ").arg(node))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral(" is in use by process %1 (").arg(getpid())))
      << text.toStdString();
  if (Name(c.second) != node) {
    EXPECT_TRUE(text.contains(QStringLiteral("(reached as %1)").arg(Name(c.second))))
        << text.toStdString();
  }

  if (c.holder == Holder::kSession) {
    // The refused opener left the holder's line alone: it still talks.
    PacketLink link(first);
    link.SetRequestPayload(CMD_GET_VERSION.bytes, 1);
    EXPECT_TRUE(ExchangeCommand(link, true, false));
    EXPECT_EQ(link.ReplyCode(), RSP_VERSION);
  }

  // Once the holder lets go, the port opens through the second name.
  Release(c.holder);
  EXPECT_EQ(second.OpenPort(), 1) << second.OpenErrorText().toStdString();
  EXPECT_EQ(second.PortName(), Name(c.second));  // the name given stays for display
  second.ClosePort();
}

INSTANTIATE_TEST_SUITE_P(
    OneDevice, TwoNamesTest,
    ::testing::Values(TwoNamesCase{"LinkThenNode", Holder::kSession, "a", "node"},
                      TwoNamesCase{"NodeThenLink", Holder::kSession, "node", "a"},
                      TwoNamesCase{"TwoLinks", Holder::kSession, "a", "b"},
                      TwoNamesCase{"AProgramsFlockThenLink", Holder::kFlock, "node", "a"},
                      TwoNamesCase{"LockFileOfTheNodeThenLink", Holder::kLockFile, "node", "a"}),
    [](const ::testing::TestParamInfo<TwoNamesCase>& param) { return param.param.name; });

// Paths that are no serial port, and ports that are not there: each says
// which, and none is opened as a terminal.
TEST(PortPaths, NotASerialPortIsToldFromAMissingOne) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.path() + QStringLiteral("/units.txt");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a module\n");
  }
  const QString folder = dir.path() + QStringLiteral("/folder");
  ASSERT_TRUE(QDir().mkdir(folder));
  const QString fifo = dir.path() + QStringLiteral("/fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString linkToFile = dir.path() + QStringLiteral("/kq417t-file");
  ASSERT_TRUE(QFile::link(file, linkToFile));
  // A link to a port whose module went away.
  ModuleSimulator gone;
  ASSERT_TRUE(gone.Start()) << gone.LastError();
  const QString vanished = dir.path() + QStringLiteral("/kq417t-gone");
  ASSERT_TRUE(QFile::link(QString::fromStdString(gone.PortPath()), vanished));
  gone.Vanish();

  const QString missing = qt_error_string(ENOENT);
  const struct {
    QString path;
    PortOpenFailure failure;
    QString text;
  } cases[] = {
      {file, PortOpenFailure::kNotSerialPort, QStringLiteral("not a serial port (a regular file)")},
      {linkToFile, PortOpenFailure::kNotSerialPort,
       QStringLiteral("not a serial port (a regular file)")},
      {folder, PortOpenFailure::kNotSerialPort, QStringLiteral("not a serial port (a folder)")},
      {fifo, PortOpenFailure::kNotSerialPort, QStringLiteral("not a serial port (a FIFO)")},
      {QStringLiteral("/dev/null"), PortOpenFailure::kNotSerialPort,
       QStringLiteral("not a serial port (a device that is not a terminal)")},
      {vanished, PortOpenFailure::kNoSuchPort, missing},
      {dir.path() + QStringLiteral("/nothing"), PortOpenFailure::kNoSuchPort, missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    CommPort port;
    port.SetBaudRate(115200);
    port.InitPort(c.path);
    EXPECT_EQ(port.OpenPort(), -1);
    EXPECT_EQ(port.OpenFailure(), c.failure);
    EXPECT_EQ(port.OpenErrorText(), c.text);
  }
}

}  // namespace
}  // namespace kestro::testing
