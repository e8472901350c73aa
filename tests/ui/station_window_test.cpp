// The station window on the offscreen platform against a fixture of simulated
// modules: a row per socket with its result, the counters, a unit plugged in
// later, the log, a close while a unit is under way, and a file that is
// refused.
#include "ui/station_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>
#include <vector>

#include "sim/module_simulator.h"
#include "tests/support/json_lines.h"

namespace kestro::testing {
namespace {

const QString kSample = QStringLiteral(KESTRO_EXAMPLES_DIR "/sample.flx");

class StationWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fixture.isValid()); }

  ModuleSimulator& Plug(int k, const SimConfig& config = SimConfig{}) {
    auto sim = std::make_unique<ModuleSimulator>(config);
    EXPECT_TRUE(sim->Start()) << sim->LastError();
    EXPECT_TRUE(QFile::link(QString::fromStdString(sim->PortPath()),
                            fixture.path() + QStringLiteral("/kq417t-%1").arg(k)));
    modules.push_back(std::move(sim));
    return *modules.back();
  }

  std::vector<QJsonObject> LogLines() const { return ReadJsonLines(Options().logPath); }

  StationWindowOptions Options() const {
    StationWindowOptions options;
    options.portsDir = fixture.path();
    options.logPath = logDir.path() + QStringLiteral("/units.log");
    options.baud = 115200;
    return options;
  }

  // Runs the event loop until `done` holds or a generous time has passed.
  static bool Until(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(60000);
    while (!done() && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  }

  static QString Cell(const StationWindow& w, int row, int column) {
    const QTableWidgetItem* item = w.Table()->item(row, column);
    return item != nullptr ? item->text() : QString();
  }
  static int RowOf(const StationWindow& w, const QString& socket) {
    for (int row = 0; row < w.Table()->rowCount(); ++row) {
      if (Cell(w, row, 0) == socket) return row;
    }
    return -1;
  }

  QTemporaryDir fixture;
  QTemporaryDir logDir;
  std::vector<std::unique_ptr<ModuleSimulator>> modules;
};

TEST_F(StationWindowTest, RowsAndCountersFollowTheUnits) {
  Plug(1);
  SimConfig stranger;
  stranger.identity = "066";  // not a KQ-417T: fails its identity check
  Plug(2, stranger);
  StationWindowOptions options = Options();
  options.file = kSample;
  StationWindow window(options);
  EXPECT_TRUE(window.FileText().contains(QStringLiteral("Checksum: 29AD")));
  ASSERT_TRUE(window.StartStation()) << window.MessageText().toStdString();
  EXPECT_TRUE(window.Running());
  ASSERT_TRUE(Until([&] {
    return window.CounterText().startsWith(QStringLiteral("Passed: 1    Failed: 1"));
  })) << window.CounterText().toStdString();
  window.Refresh();
  ASSERT_EQ(window.Table()->rowCount(), 2);
  const int one = RowOf(window, QStringLiteral("kq417t-1"));
  const int two = RowOf(window, QStringLiteral("kq417t-2"));
  ASSERT_GE(one, 0);
  ASSERT_GE(two, 0);
  EXPECT_EQ(Cell(window, one, 4), QStringLiteral("PASS"));
  EXPECT_EQ(Cell(window, one, 2), QStringLiteral("Done! (CS=29AD)"));
  EXPECT_EQ(qobject_cast<QProgressBar*>(window.Table()->cellWidget(one, 3))->value(), 100);
  EXPECT_EQ(Cell(window, two, 4), QStringLiteral("FAIL"));

  // A module plugged in while the station watches gets a row of its own.
  Plug(3);
  ASSERT_TRUE(Until([&] {
    return window.CounterText().startsWith(QStringLiteral("Passed: 2    Failed: 1"));
  })) << window.CounterText().toStdString();
  window.Refresh();
  EXPECT_EQ(Cell(window, RowOf(window, QStringLiteral("kq417t-3")), 4), QStringLiteral("PASS"));

  window.StopStation();
  ASSERT_TRUE(Until([&] { return !window.Running(); }));
  EXPECT_TRUE(window.LogText().contains(options.logPath));
  const std::vector<QJsonObject> lines = LogLines();
  EXPECT_EQ(lines.size(), 3u);
  for (const QJsonObject& line : lines)
    EXPECT_EQ(line[QStringLiteral("program")].toString(), QStringLiteral("kestro"));
}

// A ports folder that is not there yet is waited for, and the window says so;
// once it is made, what appears in it is programmed.
TEST_F(StationWindowTest, AMissingPortsFolderIsWaitedForAndSaid) {
  StationWindowOptions options = Options();
  options.portsDir = fixture.path() + QStringLiteral("/by-id");
  options.file = kSample;
  StationWindow window(options);
  ASSERT_TRUE(window.StartStation()) << window.MessageText().toStdString();
  EXPECT_EQ(
      window.MessageText(),
      QStringLiteral("Waiting for the ports folder %1: it does not exist").arg(options.portsDir));
  ASSERT_TRUE(QDir().mkdir(options.portsDir));
  ASSERT_TRUE(Until([&] {
    return window.MessageText() ==
           QStringLiteral("The ports folder %1 is back").arg(options.portsDir);
  })) << window.MessageText().toStdString();
  Plug(1);
  ASSERT_TRUE(QFile::rename(fixture.path() + QStringLiteral("/kq417t-1"),
                            options.portsDir + QStringLiteral("/kq417t-1")));
  ASSERT_TRUE(Until([&] { return window.CounterText().startsWith(QStringLiteral("Passed: 1")); }))
      << window.CounterText().toStdString();
  window.StopStation();
  ASSERT_TRUE(Until([&] { return !window.Running(); }));
  const std::vector<QJsonObject> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines.front()[QStringLiteral("succeeded")].toBool());
}

// Closing the window while a unit is under way: the window stays, live, until
// the unit is cancelled and logged (a stop by the user: no signal), then goes.
TEST_F(StationWindowTest, ACloseWaitsForTheUnitUnderWayToBeLogged) {
  SimConfig paced;
  paced.baud = 19200;  // still transferring when the window is closed
  ModuleSimulator& module = Plug(1, paced);
  StationWindowOptions options = Options();
  options.file = kSample;
  StationWindow window(options);
  window.show();
  ASSERT_TRUE(window.StartStation()) << window.MessageText().toStdString();
  ASSERT_TRUE(module.WaitForRequests(6, 60000));  // the transfer is under way
  window.close();
  EXPECT_TRUE(window.isVisible());
  ASSERT_TRUE(Until([&] { return !window.isVisible(); }));
  EXPECT_FALSE(window.Running());
  const std::vector<QJsonObject> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0][QStringLiteral("program")].toString(), QStringLiteral("kestro"));
  const QJsonObject failure = lines[0][QStringLiteral("failure")].toObject();
  EXPECT_TRUE(failure[QStringLiteral("cancelled")].toBool());
  EXPECT_TRUE(failure[QStringLiteral("signal")].isNull());
}

// With a socket of its own for every module (as /dev/serial/by-id names them),
// the table keeps the sockets the station holds and the newest idle ones only.
TEST_F(StationWindowTest, TheTableKeepsOnlyTheNewestIdleSockets) {
  StationWindowOptions options = Options();
  options.file = kSample;
  options.forgetAfterMs = 0;  // a unit done and unplugged is forgotten at once
  options.idleRowsKept = 1;
  StationWindow window(options);
  ASSERT_TRUE(window.StartStation()) << window.MessageText().toStdString();
  constexpr int kModules = 5;
  for (int k = 1; k <= kModules; ++k) {
    Plug(k);
    ASSERT_TRUE(Until([&] {
      return window.CounterText().startsWith(QStringLiteral("Passed: %1 ").arg(k));
    })) << window.CounterText().toStdString();
    // Unplugged once done, but the last.
    if (k < kModules) QFile::remove(fixture.path() + QStringLiteral("/kq417t-%1").arg(k));
  }
  window.Refresh();
  EXPECT_EQ(window.Table()->rowCount(), 2);
  EXPECT_GE(RowOf(window, QStringLiteral("kq417t-5")), 0);  // held: still plugged in
  EXPECT_GE(RowOf(window, QStringLiteral("kq417t-4")), 0);  // the newest idle one
}

// A program that ends through exit() with a unit under way (the toolkit does
// so when the display goes away) logs the unit first. The child process of
// the death test runs this test again from the start: the folder comes from
// its parent through the environment.
TEST_F(StationWindowTest, ExitWithAUnitUnderWayLogsItFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const QByteArray inherited = qgetenv("KESTRO_TEST_EXIT_DIR");
  const QString dir = inherited.isEmpty() ? logDir.path() : QString::fromLocal8Bit(inherited);
  qputenv("KESTRO_TEST_EXIT_DIR", dir.toLocal8Bit());
  const QString log = dir + QStringLiteral("/units.log");
  EXPECT_EXIT(
      {
        const QString ports = dir + QStringLiteral("/ports");
        QDir().mkpath(ports);
        SimConfig paced;
        paced.baud = 19200;  // still transferring at the exit
        ModuleSimulator module(paced);
        module.Start();
        QFile::link(QString::fromStdString(module.PortPath()), ports + QStringLiteral("/kq417t-1"));
        StationWindowOptions options;
        options.portsDir = ports;
        options.logPath = log;
        options.file = kSample;
        options.baud = 115200;
        StationWindow window(options);
        window.StartStation();
        module.WaitForRequests(6, 60000);  // the transfer is under way
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  QFile file(log);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().split('\n');
  ASSERT_EQ(lines.size(), 2);  // one line and its end
  const QJsonObject failure =
      QJsonDocument::fromJson(lines[0]).object()[QStringLiteral("failure")].toObject();
  EXPECT_TRUE(failure[QStringLiteral("cancelled")].toBool());
}

TEST_F(StationWindowTest, ARefusedFileKeepsTheStationFromStarting) {
  StationWindowOptions options = Options();
  options.file = QStringLiteral("/nonexistent/x.flx");
  StationWindow window(options);
  EXPECT_TRUE(window.FileText().contains(QStringLiteral("Not opened (01)")))
      << window.FileText().toStdString();
  EXPECT_FALSE(window.StartStation());
  EXPECT_FALSE(window.Running());
  EXPECT_FALSE(window.MessageText().isEmpty());
}

}  // namespace
}  // namespace kestro::testing
