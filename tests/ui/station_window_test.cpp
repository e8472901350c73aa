// The station window on the offscreen platform against a fixture of simulated
// modules: a row per socket with its result, the counters, a unit plugged in
// later, the log, and a file that is refused.
#include "ui/station_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProgressBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "sim/module_simulator.h"

namespace kestro::testing {
namespace {

const QString kSample = QStringLiteral(KESTRO_EXAMPLES_DIR "/sample.flx");

class StationWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fixture.isValid()); }

  void Plug(int k, const SimConfig& config = SimConfig{}) {
    auto sim = std::make_unique<ModuleSimulator>(config);
    ASSERT_TRUE(sim->Start()) << sim->LastError();
    ASSERT_TRUE(QFile::link(QString::fromStdString(sim->PortPath()),
                            fixture.path() + QStringLiteral("/kq417t-%1").arg(k)));
    modules.push_back(std::move(sim));
  }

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
  QFile log(options.logPath);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_EQ(log.readAll().count('\n'), 3);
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
