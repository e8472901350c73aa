// The station engine watching a folder of links to simulated modules: over a
// stream of units it holds only what its sockets need, without programming a
// module left plugged in twice; a unit under way when the station is stopped
// or destroyed is cancelled and logged all the same, its port released.
#include "station/station_engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>
#include <vector>

#include "link/port_lock.h"
#include "sim/module_simulator.h"
#include "tests/support/json_lines.h"

namespace kestro::testing {
namespace {

const QString kSample = QStringLiteral(KESTRO_EXAMPLES_DIR "/sample.flx");

// Runs the event loop until `done` holds or a generous time has passed.
bool Until(const std::function<bool()>& done) {
  const QDeadlineTimer deadline(60000);
  while (!done() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// A folder of sockets, each a link to a simulated module, and the log.
class Fixture {
 public:
  Fixture() {
    EXPECT_TRUE(ports_.isValid());
    EXPECT_TRUE(logDir_.isValid());
  }

  // Puts a fresh module into socket `k`; its link is swapped in whole, as a
  // watcher of the folder must see it.
  ModuleSimulator& Plug(int k, const SimConfig& config = SimConfig{}) {
    auto sim = std::make_unique<ModuleSimulator>(config);
    EXPECT_TRUE(sim->Start()) << sim->LastError();
    const QString temp = ports_.path() + QStringLiteral("/.kq417t-%1.new").arg(k);
    EXPECT_TRUE(QFile::link(QString::fromStdString(sim->PortPath()), temp));
    const QString socket = ports_.path() + QStringLiteral("/kq417t-%1").arg(k);
    EXPECT_EQ(::rename(temp.toLocal8Bit().constData(), socket.toLocal8Bit().constData()), 0);
    modules_.push_back(std::move(sim));
    return *modules_.back();
  }

  StationOptions Options() const {
    StationOptions options;
    options.watch = true;
    options.portsDir = ports_.path();
    options.logPath = logDir_.path() + QStringLiteral("/units.log");
    options.baud = 115200;
    options.flashTimeoutMs = 60000;
    options.program = QStringLiteral("kestro-test");
    return options;
  }

  std::unique_ptr<StationEngine> Start(const StationOptions& options) const {
    StationFile file;
    EXPECT_TRUE(LoadStationFile(kSample, file)) << file.checksumText;
    auto engine =
        std::make_unique<StationEngine>(options, std::move(file), StationEngine::Callbacks{});
    QString error;
    EXPECT_TRUE(engine->Start(error)) << error.toStdString();
    return engine;
  }

  std::vector<QJsonObject> LogLines() const { return ReadJsonLines(Options().logPath); }

 private:
  QTemporaryDir ports_;
  QTemporaryDir logDir_;
  std::vector<std::unique_ptr<ModuleSimulator>> modules_;  // also those swapped out
};

// The module counts a flash once its report has left the line, which may be
// a moment after the station has logged the unit.
unsigned FlashesServed(const ModuleSimulator& module) {
  const QDeadlineTimer deadline(10000);
  while (module.FlashesServed() == 0 && !deadline.hasExpired())
    QThread::msleep(5);
  return module.FlashesServed();
}

TEST(StationEngine, HoldsOnlyWhatItsSocketsNeedOverAStreamOfUnits) {
  Fixture fixture;
  fixture.Plug(1);
  const ModuleSimulator& leftIn = fixture.Plug(2);
  StationOptions options = fixture.Options();
  options.forgetAfterMs = 0;  // a unit done and gone is forgotten at once
  const std::unique_ptr<StationEngine> engine = fixture.Start(options);
  ASSERT_TRUE(Until([&] { return engine->Passed() == 2; }));
  constexpr int kSwaps = 4;
  for (int swap = 1; swap <= kSwaps; ++swap) {
    SCOPED_TRACE(swap);
    const ModuleSimulator& next = fixture.Plug(1);  // the unit in socket 1 is swapped
    ASSERT_TRUE(Until([&] { return engine->Passed() == 2 + swap; }));
    EXPECT_EQ(FlashesServed(next), 1u);
    // The unit left in socket 2 and socket 1's newest, nothing more.
    const std::vector<UnitView> units = engine->Units();
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].label, QStringLiteral("kq417t-2"));
    EXPECT_EQ(units[1].id, 2 + swap);
    EXPECT_EQ(units[1].label, QStringLiteral("kq417t-1"));
  }
  EXPECT_EQ(engine->Failed() + engine->Cancelled(), 0);
  EXPECT_EQ(FlashesServed(leftIn), 1u);
  EXPECT_EQ(fixture.LogLines().size(), 2u + kSwaps);
}

// However the station ends while a unit is under way, the unit is cancelled,
// logged with the signal that ended it (null for a stop by the user or the
// engine's own), and its port is released.
TEST(StationEngine, AUnitUnderWayIsLoggedHoweverTheStationEnds) {
  struct Case {
    const char* name;
    bool stop;           // Stop() first; else the engine is destroyed at once
    const char* reason;  // given to Stop()
    QJsonValue signal;   // failure.signal in the log
  };
  const Case cases[] = {
      {"destroyed", false, "", QJsonValue(QJsonValue::Null)},
      {"stopped", true, "", QJsonValue(QJsonValue::Null)},
      {"stopped by SIGTERM", true, "SIGTERM", QJsonValue(QStringLiteral("SIGTERM"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture;
    SimConfig paced;
    paced.baud = 19200;  // still transferring when the station ends
    ModuleSimulator& module = fixture.Plug(1, paced);
    std::unique_ptr<StationEngine> engine = fixture.Start(fixture.Options());
    ASSERT_TRUE(module.WaitForRequests(6, 60000));  // the transfer is under way
    if (c.stop) {
      engine->Stop(QLatin1String(c.reason));
      ASSERT_TRUE(Until([&] { return engine->Finished(); }));
      EXPECT_EQ(engine->Cancelled(), 1);
    }
    engine.reset();
    const std::vector<QJsonObject> lines = fixture.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0][QStringLiteral("program")].toString(), QStringLiteral("kestro-test"));
    const QJsonObject failure = lines[0][QStringLiteral("failure")].toObject();
    EXPECT_TRUE(failure[QStringLiteral("cancelled")].toBool());
    EXPECT_EQ(failure[QStringLiteral("signal")], c.signal);
    EXPECT_FALSE(FindPortLock(QString::fromStdString(module.PortPath())).found);
  }
}

}  // namespace
}  // namespace kestro::testing
