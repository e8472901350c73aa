// kestro-cli station run as a process against a fixture of simulated modules,
// each published as a link in a folder of the test's own: all pass, one fails
// while the others pass, a module unplugged mid-run, units plugged in while
// others run, Ctrl-C, and the log's lines checked against each module's memory;
// the ports folder followed by its path, only entries no other user can have
// planted, names taken as bytes, one unit per device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/unique_fd.h"
#include "firmware/decrypt_library.h"
#include "firmware/flx_loader.h"
#include "sim/module_simulator.h"
#include "tests/support/cli_process_fixture.h"

namespace kestro::testing {
namespace {

// This process as the system names it to others.
QString ProcessName() {
  QFile comm(QStringLiteral("/proc/self/comm"));
  return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed())
                                        : QString();
}
QString UserName() {
  const passwd* user = getpwuid(geteuid());
  return user ? QString::fromLocal8Bit(user->pw_name) : QString::number(geteuid());
}

class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(fixture.isValid());
    DecryptLibrary library{{KESTRO_RK640ENC_PATH}};
    ASSERT_TRUE(LoadFlxFile(kSample.toStdString(), image, library).loaded);
  }

  QString Socket(int k) const { return fixture.path() + QStringLiteral("/kq417t-%1").arg(k); }

  // Puts a fresh module into socket `k`: its link is swapped in whole, as a
  // watcher of the folder must see it.
  ModuleSimulator& Plug(int k, const SimConfig& config = SimConfig{}) {
    auto sim = std::make_unique<ModuleSimulator>(config);
    EXPECT_TRUE(sim->Start()) << sim->LastError();
    Link(fixture.path(), QStringLiteral("kq417t-%1").arg(k).toUtf8(), *sim);
    ModuleSimulator& ref = *sim;
    retired.push_back(std::move(modules[k]));
    modules[k] = std::move(sim);
    return ref;
  }
  // A module of no socket of the fixture's, kept until the end.
  ModuleSimulator& Module() {
    retired.push_back(std::make_unique<ModuleSimulator>());
    EXPECT_TRUE(retired.back()->Start()) << retired.back()->LastError();
    return *retired.back();
  }
  // Links `module` into `dir` as `name` (bytes), renamed into place whole;
  // `owner`, when given, owns the link before it appears.
  static void Link(const QString& dir, const QByteArray& name, const ModuleSimulator& module,
                   uid_t owner = 0) {
    const QByteArray folder = QFile::encodeName(dir);
    const QByteArray temp = folder + "/.new-link";  // hidden
    ::unlink(temp.constData());
    ASSERT_EQ(::symlink(module.PortPath().c_str(), temp.constData()), 0) << std::strerror(errno);
    if (owner != 0) {
      ASSERT_EQ(::lchown(temp.constData(), owner, owner), 0) << std::strerror(errno);
    }
    ASSERT_EQ(::rename(temp.constData(), (folder + '/' + name).constData()), 0)
        << std::strerror(errno);
  }
  void Unplug(int k) {
    QFile::remove(Socket(k));
    modules[k]->Vanish();
  }

  QStringList Station(QStringList extra) const { return StationOn(fixture.path(), extra); }
  QStringList StationOn(const QString& dir, QStringList extra) const {
    return QStringList{QStringLiteral("station"),     kSample,
                       QStringLiteral("--ports-dir"), dir,
                       QStringLiteral("--log"),       LogPath(),
                       QStringLiteral("--baud"),      QStringLiteral("115200")}
           << extra;
  }
  void Start(QProcess& p, const QStringList& args) const { StartCli(p, args, home.path()); }
  Result Run(const QStringList& args) const {
    QProcess p;
    Start(p, args);
    p.waitForFinished(120000);
    return ProcessResult(p);
  }
  // Reads the process's output until it holds `text`.
  static bool WaitFor(QProcess& p, QByteArray& out, const QByteArray& text) {
    while (!out.contains(text)) {
      if (!p.waitForReadyRead(30000)) return false;
      out += p.readAllStandardOutput();
    }
    return true;
  }

  QString LogPath() const { return home.path() + QStringLiteral("/units.log"); }
  // The log's lines by socket, in order.
  std::vector<QJsonObject> LogLines() const {
    QFile file(LogPath());
    std::vector<QJsonObject> lines;
    if (!file.open(QIODevice::ReadOnly)) return lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
      if (line.isEmpty()) continue;
      QJsonParseError error{};
      const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
      EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
      lines.push_back(doc.object());
    }
    return lines;
  }
  static QString SocketOf(const QJsonObject& line) {
    return line[QStringLiteral("station")][QStringLiteral("socket")].toString();
  }

  // A unit logged as passed holds exactly the file; the log says what it got.
  void ExpectPassedAndHoldsTheFile(const QJsonObject& line, const ModuleSimulator& module) const {
    EXPECT_TRUE(line[QStringLiteral("succeeded")].toBool()) << SocketOf(line).toStdString();
    EXPECT_EQ(line[QStringLiteral("status")].toString(), QStringLiteral("Done! (CS=29AD)"));
    EXPECT_EQ(line[QStringLiteral("file")][QStringLiteral("checksum")].toString(),
              QStringLiteral("29AD"));
    EXPECT_EQ(line[QStringLiteral("flash")][QStringLiteral("checksum")].toString(),
              QStringLiteral("29AD"));
    EXPECT_EQ(module.Pm(), image.pm);
    EXPECT_EQ(module.Id(), image.id);
    EXPECT_EQ(module.Ee(), image.ee);
    EXPECT_EQ(module.Cl(), image.cl);
    EXPECT_EQ(FlashesServed(module), 1u);
  }

  // The module counts a flash once its report has left the line, which may be
  // a moment after the station has logged the unit.
  static unsigned FlashesServed(const ModuleSimulator& module) {
    const QDeadlineTimer deadline(10000);
    while (module.FlashesServed() == 0 && !deadline.hasExpired())
      QThread::msleep(5);
    return module.FlashesServed();
  }

  QTemporaryDir home;
  QTemporaryDir fixture;
  FirmwareImage image;
  std::map<int, std::unique_ptr<ModuleSimulator>> modules;
  std::vector<std::unique_ptr<ModuleSimulator>> retired;  // unplugged, kept until the end
};

TEST_F(StationTest, EveryModulePassesAndTheLogSaysWhatEachGot) {
  for (int k = 1; k <= 3; ++k)
    Plug(k);
  const Result r = Run(Station({}));
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(r.out.filter(QStringLiteral("kq417t-%1: PASS Done! (CS=29AD) in ").arg(k)).size(), 1)
        << r.out.join('\n').toStdString();
  }
  EXPECT_EQ(r.out.filter(QStringLiteral("Station: 3 passed, 0 failed, 0 cancelled in ")).size(), 1)
      << r.out.join('\n').toStdString();
  const std::vector<QJsonObject> lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  std::set<QString> sockets;
  for (const QJsonObject& line : lines) {
    const QString socket = SocketOf(line);
    sockets.insert(socket);
    const int k = socket.mid(QStringLiteral("kq417t-").size()).toInt();
    ASSERT_EQ(modules.count(k), 1u) << socket.toStdString();
    ExpectPassedAndHoldsTheFile(line, *modules[k]);
    EXPECT_EQ(line[QStringLiteral("port")][QStringLiteral("path")].toString(), Socket(k));
    EXPECT_EQ(line[QStringLiteral("command")].toString(), QStringLiteral("station"));
    EXPECT_FALSE(line[QStringLiteral("loggedAt")].toString().isEmpty());
  }
  EXPECT_EQ(sockets.size(), 3u);
}

// One module that fails, one that vanishes mid-transfer: the others pass, and
// each failure is logged with its stage and cause.
TEST_F(StationTest, AFailedAndAnUnpluggedModuleDoNotStopTheOthers) {
  Plug(1);
  SimConfig silent;
  ModuleSimulator& two = Plug(2, silent);
  two.SetSilent(true);
  SimConfig vanishing;
  vanishing.vanishAfter = 40;  // unplugged during the transfer
  Plug(3, vanishing);
  Plug(4);
  const Result r = Run(Station({}));
  EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
  EXPECT_EQ(r.out.filter(QStringLiteral("Station: 2 passed, 2 failed, 0 cancelled in ")).size(), 1)
      << r.out.join('\n').toStdString();
  // The summary names each failure.
  EXPECT_EQ(r.out.filter(QStringLiteral("  kq417t-2 FAIL ")).size(), 1);
  EXPECT_EQ(r.out.filter(QStringLiteral("  kq417t-3 FAIL Fail! Transfer (PM): the port went away"))
                .size(),
            1);
  std::map<QString, QJsonObject> bySocket;
  for (const QJsonObject& line : LogLines())
    bySocket[SocketOf(line)] = line;
  ASSERT_EQ(bySocket.size(), 4u);
  ExpectPassedAndHoldsTheFile(bySocket[QStringLiteral("kq417t-1")], *modules[1]);
  ExpectPassedAndHoldsTheFile(bySocket[QStringLiteral("kq417t-4")], *modules[4]);
  const QJsonObject silentLine = bySocket[QStringLiteral("kq417t-2")];
  EXPECT_FALSE(silentLine[QStringLiteral("succeeded")].toBool());
  EXPECT_EQ(silentLine[QStringLiteral("failure")][QStringLiteral("stage")].toString(),
            QStringLiteral("identify"));
  const QJsonObject gone = bySocket[QStringLiteral("kq417t-3")];
  EXPECT_FALSE(gone[QStringLiteral("succeeded")].toBool());
  EXPECT_EQ(gone[QStringLiteral("failure")][QStringLiteral("stage")].toString(),
            QStringLiteral("write"));
  EXPECT_TRUE(gone[QStringLiteral("failure")][QStringLiteral("cause")].toString().startsWith(
      QStringLiteral("the port went away")))
      << QJsonDocument(gone).toJson().toStdString();
  EXPECT_EQ(modules[3]->FlashesServed(), 0u);
}

// Watching: units plugged in while others run are programmed once each, a
// module left plugged in is not programmed again, and Ctrl-C ends the station
// with every unit logged.
TEST_F(StationTest, WatchProgramsEachUnitPluggedInOnce) {
  Plug(1);
  SimConfig slow;
  slow.flashDelayMs = 4000;  // still flashing while the others come and go
  Plug(2, slow);
  QProcess p;
  Start(p, Station({QStringLiteral("--watch")}));
  ASSERT_TRUE(p.waitForStarted());
  QByteArray out;
  ASSERT_TRUE(WaitFor(p, out, "kq417t-1: PASS") && WaitFor(p, out, "kq417t-2: Flashing..."))
      << out.toStdString();

  Plug(3);  // a third socket gets its module
  Unplug(1);
  ModuleSimulator& next = Plug(1);  // the unit in socket 1 is swapped
  ASSERT_TRUE(WaitFor(p, out, "kq417t-3: PASS")) << out.toStdString();
  while (out.count("kq417t-1: PASS") < 2) {
    ASSERT_TRUE(p.waitForReadyRead(30000)) << out.toStdString();
    out += p.readAllStandardOutput();
  }
  // Neither waited for the unit still flashing.
  EXPECT_FALSE(out.contains("kq417t-2: PASS")) << out.toStdString();
  EXPECT_TRUE(out.contains("kq417t-1: unplugged"));
  EXPECT_EQ(FlashesServed(next), 1u);
  ASSERT_TRUE(WaitFor(p, out, "kq417t-2: PASS")) << out.toStdString();

  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(30000));
  out += p.readAllStandardOutput();
  EXPECT_EQ(p.exitCode(), 130);
  EXPECT_TRUE(out.contains("Station: 4 passed, 0 failed, 0 cancelled")) << out.toStdString();
  // Module 2 stayed plugged in and was programmed once.
  EXPECT_EQ(FlashesServed(*modules[2]), 1u);
  EXPECT_EQ(out.count("kq417t-2: PASS"), 1);
  const std::vector<QJsonObject> lines = LogLines();
  ASSERT_EQ(lines.size(), 4u);
  int ofSocketOne = 0;
  for (const QJsonObject& line : lines) {
    EXPECT_TRUE(line[QStringLiteral("succeeded")].toBool());
    ofSocketOne += SocketOf(line) == QStringLiteral("kq417t-1") ? 1 : 0;
  }
  EXPECT_EQ(ofSocketOne, 2);
}

// Ctrl-C while units are under way: each is cancelled as its cancel button
// would, logged as cancelled, and its port closed.
TEST_F(StationTest, CtrlCCancelsTheUnitsUnderWayAndLogsThem) {
  SimConfig paced;
  paced.baud = 19200;  // still transferring when the signal comes
  for (int k = 1; k <= 3; ++k)
    Plug(k, paced);
  QProcess p;
  Start(p, Station({}));
  ASSERT_TRUE(p.waitForStarted());
  QByteArray out;
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(WaitFor(p, out, QStringLiteral("kq417t-%1: Transferring PM...").arg(k).toUtf8()))
        << out.toStdString();
  }
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(30000));
  out += p.readAllStandardOutput();
  EXPECT_EQ(p.exitCode(), 130);
  EXPECT_TRUE(out.contains("Station: 0 passed, 0 failed, 3 cancelled")) << out.toStdString();
  const std::vector<QJsonObject> lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  for (const QJsonObject& line : lines) {
    const QJsonObject failure = line[QStringLiteral("failure")].toObject();
    EXPECT_TRUE(failure[QStringLiteral("cancelled")].toBool());
    EXPECT_EQ(failure[QStringLiteral("signal")].toString(), QStringLiteral("SIGINT"));
  }
  // Every port was closed: each module answers a new session at once.
  for (int k = 1; k <= 3; ++k) {
    const Result again = Run({QStringLiteral("identify"), QStringLiteral("--port"), Socket(k),
                              QStringLiteral("--quiet")});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_FALSE(modules[k]->SessionState().transferCompleted);
  }
}

// A port another program holds (a terminal program's flock, here this
// process's): the unit fails, and the log names the holder as its cause.
TEST_F(StationTest, APortHeldByAnotherProgramIsLoggedWithItsHolder) {
  Plug(1);
  ModuleSimulator& held = Plug(2);
  const QByteArray node = QByteArray::fromStdString(held.PortPath());
  UniqueFd holder(::open(node.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(holder.IsValid());
  ASSERT_EQ(::flock(holder.Get(), LOCK_EX | LOCK_NB), 0);
  const Result r = Run(Station({}));
  EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
  std::map<QString, QJsonObject> bySocket;
  for (const QJsonObject& line : LogLines())
    bySocket[SocketOf(line)] = line;
  ASSERT_EQ(bySocket.size(), 2u);
  ExpectPassedAndHoldsTheFile(bySocket[QStringLiteral("kq417t-1")], *modules[1]);
  const QJsonObject failure =
      bySocket[QStringLiteral("kq417t-2")][QStringLiteral("failure")].toObject();
  EXPECT_EQ(failure[QStringLiteral("stage")].toString(), QStringLiteral("identify"));
  EXPECT_EQ(failure[QStringLiteral("cause")].toString(),
            QStringLiteral("the port %1 (reached as %2) is in use by process %3 (%4), user %5")
                .arg(QString::fromLocal8Bit(node), Socket(2))
                .arg(getpid())
                .arg(ProcessName(), UserName()))
      << QJsonDocument(failure).toJson().toStdString();
  EXPECT_EQ(held.FlashesServed(), 0u);
}

TEST_F(StationTest, NoModuleIsExitStatusFour) {
  const Result r = Run(Station({}));
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_TRUE(r.err.contains(QStringLiteral("no port in"))) << r.err.toStdString();
}

// A log that is not a regular file is refused before any port is touched; a
// FIFO nobody reads would have held the station in its open for ever.
TEST_F(StationTest, ALogThatIsNoRegularFileIsRefusedAtOnce) {
  ModuleSimulator& module = Plug(1);
  const QString fifo = home.path() + QStringLiteral("/fifo.log");
  ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  const struct {
    QString log;
    QString reason;
  } cases[] = {
      {fifo, QStringLiteral("is a FIFO (named pipe), not a regular file")},
      {QStringLiteral("/dev/null"), QStringLiteral("is a character device, not a regular file")},
      {Socket(1),
       QStringLiteral("is a character device, not a regular file")},  // the module's port
      {home.path(), QStringLiteral("is a folder, not a regular file")},
  };
  for (const auto& c : cases) {
    QStringList args = Station({});
    args[args.indexOf(QStringLiteral("--log")) + 1] = c.log;
    const Result r = Run(args);
    EXPECT_EQ(r.exitCode, 2) << c.log.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("cannot open the log %1: %2").arg(c.log, c.reason)))
        << r.err.toStdString();
  }
  EXPECT_TRUE(module.Requests().empty());
}

// Standard output that takes no JSON line fails the station, said once; the
// units are programmed and logged all the same. A socket's name in the trace
// is escaped, so that it can neither split nor colour a line.
TEST_F(StationTest, JsonThatCannotBeWrittenFailsAndTraceNamesAreEscaped) {
  ModuleSimulator& module = Plug(1);
  const QString name = QStringLiteral("odd\n\x1B[31mname");
  ASSERT_TRUE(QFile::rename(Socket(1), fixture.path() + QLatin1Char('/') + name));
  QProcess p;
  p.setStandardOutputFile(QStringLiteral("/dev/full"));
  Start(p, Station({QStringLiteral("--json"), QStringLiteral("--trace")}));
  ASSERT_TRUE(p.waitForFinished(120000));
  const Result r = ProcessResult(p);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.count(QStringLiteral("a JSON result could not be written to standard output")), 1)
      << r.err.toStdString();
  const std::vector<QJsonObject> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  ExpectPassedAndHoldsTheFile(lines.front(), module);
  EXPECT_FALSE(r.err.contains(QLatin1Char('\x1B')));
  int traceLines = 0;
  for (const QString& line : r.err.split(QLatin1Char('\n'))) {
    if (!line.contains(QStringLiteral(" TX ")) && !line.contains(QStringLiteral(" RX "))) continue;
    ++traceLines;
    EXPECT_TRUE(line.contains(QStringLiteral(" ms odd\\n\\x1B[31mname "))) << line.toStdString();
  }
  EXPECT_GT(traceLines, 0);
}

// The ports folder followed by its path while the station watches it: missing
// at start, removed and made again (as udev does with /dev/serial/by-id), or
// another folder renamed into its place, or made again by another user (not
// used until it is this user's or root's). Each time, what is plugged into
// the folder then at the path is programmed, and its going and coming back
// are said once each.
enum class FolderChange {
  kMissingAtStart,
  kRemovedAndMadeAgain,
  kNewFolderRenamedIn,
  kMadeAgainByAnotherUser
};

constexpr uid_t kOtherUser = 65534;

struct FolderCase {
  const char* name;
  FolderChange change;
  bool saysMissing;  // whether the folder was ever seen missing
  int passed;
};

void PrintTo(const FolderCase& c, std::ostream* os) {
  *os << c.name;
}

class StationFolderTest : public StationTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(StationFolderTest, TheWatchFollowsTheFolderByItsPath) {
  const FolderCase& c = GetParam();
  if (c.change == FolderChange::kMadeAgainByAnotherUser && geteuid() != 0) {
    GTEST_SKIP() << "a folder of another user needs root";
  }
  const QString dir = fixture.path() + QStringLiteral("/by-id");
  const QByteArray shown = dir.toUtf8();
  if (c.change != FolderChange::kMissingAtStart) {
    ASSERT_TRUE(QDir().mkdir(dir));
    Link(dir, "kq417t-1", Module());
  }
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  Start(p, StationOn(dir, {QStringLiteral("--watch")}));
  ASSERT_TRUE(p.waitForStarted());
  QByteArray out;
  switch (c.change) {
    case FolderChange::kMissingAtStart:
      ASSERT_TRUE(WaitFor(
          p, out, "kestro-cli: waiting for the ports folder " + shown + ": it does not exist\n"))
          << out.toStdString();
      ASSERT_TRUE(QDir().mkdir(dir));
      break;
    case FolderChange::kRemovedAndMadeAgain:
      ASSERT_TRUE(WaitFor(p, out, "kq417t-1: PASS")) << out.toStdString();
      ASSERT_TRUE(QFile::remove(dir + QStringLiteral("/kq417t-1")));
      ASSERT_TRUE(QDir().rmdir(dir));
      ASSERT_TRUE(WaitFor(
          p, out, "kestro-cli: waiting for the ports folder " + shown + ": it does not exist\n"))
          << out.toStdString();
      ASSERT_TRUE(QDir().mkdir(dir));
      break;
    case FolderChange::kNewFolderRenamedIn: {
      ASSERT_TRUE(WaitFor(p, out, "kq417t-1: PASS")) << out.toStdString();
      const QString next = fixture.path() + QStringLiteral("/by-id.new");
      ASSERT_TRUE(QDir().mkdir(next));
      Link(next, "kq417t-2", Module());
      ASSERT_TRUE(QFile::remove(dir + QStringLiteral("/kq417t-1")));
      // Takes the empty folder's place at once.
      ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(dir).constData()),
                0)
          << std::strerror(errno);
      ASSERT_TRUE(WaitFor(p, out, "kq417t-2: PASS")) << out.toStdString();
      break;
    }
    case FolderChange::kMadeAgainByAnotherUser: {
      ASSERT_TRUE(WaitFor(p, out, "kq417t-1: PASS")) << out.toStdString();
      ASSERT_TRUE(QFile::remove(dir + QStringLiteral("/kq417t-1")));
      ASSERT_TRUE(QDir().rmdir(dir));
      ASSERT_TRUE(WaitFor(
          p, out, "kestro-cli: waiting for the ports folder " + shown + ": it does not exist\n"))
          << out.toStdString();
      const QString next = fixture.path() + QStringLiteral("/by-id.new");
      ASSERT_TRUE(QDir().mkdir(next));
      ModuleSimulator& planted = Module();
      Link(next, "kq417t-2", planted);
      ASSERT_EQ(::chown(QFile::encodeName(next).constData(), kOtherUser, kOtherUser), 0);
      ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(dir).constData()),
                0)
          << std::strerror(errno);
      ASSERT_TRUE(
          WaitFor(p, out, "kestro-cli: the ports folder " + shown + " is refused: it belongs to "))
          << out.toStdString();
      EXPECT_TRUE(planted.Requests().empty());
      // This user takes it over: it is used from now on.
      ASSERT_EQ(::chown(QFile::encodeName(dir).constData(), 0, 0), 0);
      ASSERT_TRUE(WaitFor(p, out, "kq417t-2: PASS")) << out.toStdString();
      break;
    }
  }
  if (c.saysMissing) {
    ASSERT_TRUE(WaitFor(p, out, "kestro-cli: the ports folder " + shown + " is back\n"))
        << out.toStdString();
  }
  // The folder now at the path is watched.
  ModuleSimulator& late = Module();
  Link(dir, "kq417t-3", late);
  ASSERT_TRUE(WaitFor(p, out, "kq417t-3: PASS")) << out.toStdString();
  EXPECT_EQ(FlashesServed(late), 1u);

  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(30000));
  out += p.readAll();
  EXPECT_EQ(p.exitCode(), 130);
  EXPECT_TRUE(out.contains(
      QStringLiteral("Station: %1 passed, 0 failed, 0 cancelled").arg(c.passed).toUtf8()))
      << out.toStdString();
  EXPECT_EQ(out.count("kestro-cli: waiting for the ports folder"), c.saysMissing ? 1 : 0)
      << out.toStdString();
  EXPECT_EQ(out.count("kestro-cli: the ports folder " + shown + " is back"), c.saysMissing ? 1 : 0)
      << out.toStdString();
  // The piped stream of events shows the gap too, as a line of its own.
  EXPECT_EQ(out.count("\nwaiting for the ports folder " + shown + ": it does not exist\n"),
            c.saysMissing ? 1 : 0)
      << out.toStdString();
  EXPECT_EQ(out.count("\nthe ports folder " + shown + " is back\n"), c.saysMissing ? 1 : 0)
      << out.toStdString();
  EXPECT_EQ(LogLines().size(), static_cast<size_t>(c.passed));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, StationFolderTest,
    ::testing::Values(
        FolderCase{"MissingAtStart", FolderChange::kMissingAtStart, true, 1},
        FolderCase{"RemovedAndMadeAgain", FolderChange::kRemovedAndMadeAgain, true, 2},
        FolderCase{"NewFolderRenamedIn", FolderChange::kNewFolderRenamedIn, false, 3},
        FolderCase{"MadeAgainByAnotherUser", FolderChange::kMadeAgainByAnotherUser, true, 3}),
    [](const ::testing::TestParamInfo<FolderCase>& paramInfo) {
      return std::string(paramInfo.param.name);
    });

// An entry another user could have planted: its link, or the device it leads
// to, not this user's or root's. It is said once, with its owner and why, and
// its module never hears a byte; the others are programmed as ever.
struct PlantCase {
  const char* name;
  mode_t folderMode;
  bool linkOfOther;
  bool deviceOfOther;
  const char* why;
};

void PrintTo(const PlantCase& c, std::ostream* os) {
  *os << c.name;
}

class StationPlantTest : public StationTest, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(StationPlantTest, AnEntryOfAnotherUserIsRefusedAndNeverOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
  const PlantCase& c = GetParam();
  ASSERT_EQ(::chmod(QFile::encodeName(fixture.path()).constData(), c.folderMode), 0);
  Plug(1);
  ModuleSimulator& planted = Module();
  if (c.deviceOfOther) {
    ASSERT_EQ(::chown(planted.PortPath().c_str(), kOtherUser, kOtherUser), 0);
  }
  const QByteArray name = "kq417t-\x1b[2J";
  Link(fixture.path(), name, planted, c.linkOfOther ? kOtherUser : 0);

  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  Start(p, Station({QStringLiteral("--watch")}));
  ASSERT_TRUE(p.waitForStarted());
  QByteArray out;
  ASSERT_TRUE(WaitFor(p, out, "kq417t-1: PASS")) << out.toStdString();
  Plug(2);  // the folder is read again: the refusal is not said again
  ASSERT_TRUE(WaitFor(p, out, "kq417t-2: PASS")) << out.toStdString();
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(30000));
  out += p.readAll();
  EXPECT_EQ(p.exitCode(), 130);

  const QByteArray refusal = "kestro-cli: the port kq417t-\\x1B[2J in " + fixture.path().toUtf8() +
                             " is not used: " + c.why;
  EXPECT_EQ(out.count(refusal), 1) << out.toStdString();
  const qsizetype at = out.indexOf(refusal);
  EXPECT_TRUE(out.mid(at, out.indexOf('\n', at) - at).contains("uid 65534")) << out.toStdString();
  EXPECT_FALSE(out.contains('\x1b')) << out.toStdString();
  EXPECT_TRUE(planted.Requests().empty());
  EXPECT_TRUE(out.contains("Station: 2 passed, 0 failed, 0 cancelled")) << out.toStdString();
  EXPECT_EQ(LogLines().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Plants, StationPlantTest,
                         ::testing::Values(PlantCase{"LinkOfAnotherUserInAStickyFolder", 01777,
                                                     true, false, "it belongs to "},
                                           PlantCase{"LinkOfAnotherUserInAPrivateFolder", 0700,
                                                     true, false, "it belongs to "},
                                           PlantCase{"DeviceOfAnotherUserInAPrivateFolder", 0700,
                                                     false, true, "the device it leads to, "}),
                         [](const ::testing::TestParamInfo<PlantCase>& paramInfo) {
                           return std::string(paramInfo.param.name);
                         });

// A ports folder that cannot be used at start: one that other users may write
// to (and is not sticky) is refused outright, a missing one without --watch
// ends the station; no module in it is opened.
struct UnusableFolderCase {
  const char* name;
  void (*prepare)(const QByteArray& dir);
  int exitCode;
  const char* says;  // after "kestro-cli: " and before the folder
};

void PrintTo(const UnusableFolderCase& c, std::ostream* os) {
  *os << c.name;
}

class StationUnusableFolderTest : public StationTest,
                                  public ::testing::WithParamInterface<UnusableFolderCase> {};

TEST_P(StationUnusableFolderTest, SaysWhyAndOpensNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "folders of another user need root";
  const UnusableFolderCase& c = GetParam();
  const QString dir = fixture.path() + QStringLiteral("/ports");
  ASSERT_TRUE(QDir().mkdir(dir));
  ModuleSimulator& module = Module();
  Link(dir, "kq417t-1", module);
  c.prepare(QFile::encodeName(dir));
  const Result r = Run(StationOn(dir, {}));
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("kestro-cli: %1").arg(QString::fromUtf8(c.says)) + dir))
      << r.err.toStdString();
  EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
  EXPECT_TRUE(module.Requests().empty());
  EXPECT_TRUE(LogLines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, StationUnusableFolderTest,
    ::testing::Values(
        UnusableFolderCase{"WritableByAll", [](const QByteArray& dir) { ::chmod(dir, 0777); }, 2,
                           "the ports folder "},
        UnusableFolderCase{"WritableByASharedGroup",
                           [](const QByteArray& dir) {
                             ::chown(dir, 0, kOtherUser);
                             ::chmod(dir, 0770);
                           },
                           2, "the ports folder "},
        UnusableFolderCase{"OfAnotherUser",
                           [](const QByteArray& dir) { ::chown(dir, kOtherUser, kOtherUser); }, 2,
                           "the ports folder "},
        UnusableFolderCase{"Missing",
                           [](const QByteArray& dir) {
                             ::unlink(dir + "/kq417t-1");
                             ::rmdir(dir);
                           },
                           4, "no ports folder "}),
    [](const ::testing::TestParamInfo<UnusableFolderCase>& paramInfo) {
      return std::string(paramInfo.param.name);
    });

// A name that is not UTF-8 is programmed and shown escaped; a hidden entry
// stays ignored.
TEST_F(StationTest, ANameThatIsNotUtf8IsProgrammedAndShownEscaped) {
  ModuleSimulator& module = Module();
  Link(fixture.path(), "kq\xff-1", module);
  ModuleSimulator& hidden = Module();
  Link(fixture.path(), ".kq417t-2", hidden);
  const Result r = Run(Station({}));
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(r.out.filter(QStringLiteral("kq\\xFF-1: PASS Done! (CS=29AD) in ")).size(), 1)
      << r.out.join('\n').toStdString();
  const std::vector<QJsonObject> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(SocketOf(lines[0]), QStringLiteral("kq\\xFF-1"));
  ExpectPassedAndHoldsTheFile(lines[0], module);
  EXPECT_TRUE(hidden.Requests().empty());
  // Qt's own removal of the fixture would miss it.
  ::unlink(QFile::encodeName(fixture.path() + QStringLiteral("/")) + "kq\xff-1");
}

// Two links to one module, and its device node made again in the folder:
// one unit, under the first name.
TEST_F(StationTest, SeveralNamesOfOneModuleGiveOneUnit) {
  ModuleSimulator& module = Module();
  Link(fixture.path(), "kq417t-3", module);
  Link(fixture.path(), "kq417t-2", module);
  if (geteuid() == 0) {
    struct stat node {};
    ASSERT_EQ(::stat(module.PortPath().c_str(), &node), 0);
    ASSERT_EQ(::mknod(QFile::encodeName(fixture.path() + QStringLiteral("/kq417t-10")).constData(),
                      S_IFCHR | 0600, node.st_rdev),
              0)
        << std::strerror(errno);
  }
  const Result r = Run(Station({}));
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(r.out.filter(QStringLiteral("Station: 1 passed, 0 failed, 0 cancelled in ")).size(), 1)
      << r.out.join('\n').toStdString();
  const std::vector<QJsonObject> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(SocketOf(lines[0]), QStringLiteral("kq417t-2"));
  ExpectPassedAndHoldsTheFile(lines[0], module);
}

}  // namespace
}  // namespace kestro::testing
