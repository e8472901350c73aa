// kestro-cli run as a process against the simulated module: the final status
// line, the exit status, the trace, and Ctrl-C.
#include <gtest/gtest.h>

#include <QProcess>
#include <csignal>

#include "sim/module_simulator.h"

namespace kestro::testing {
namespace {

const QString kCli = QStringLiteral(KESTRO_CLI_PATH);
const QString kSample = QStringLiteral(KESTRO_EXAMPLES_DIR "/sample.flx");

struct Result {
  int exitCode = -1;
  QStringList out;  // standard output, line by line
  QString err;
};

class CliSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim.Start()) << sim.LastError(); }

  QStringList OnSim(QStringList args) {
    return args << QStringLiteral("--port") << QString::fromStdString(sim.PortPath());
  }

  static Result Run(const QStringList& args) {
    QProcess p;
    p.start(kCli, args);
    p.waitForFinished(60000);
    return Finish(p);
  }

  static Result Finish(QProcess& p) {
    Result r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
  }

  ModuleSimulator sim;
};

TEST_F(CliSessionTest, TransferVerifyAndFlash) {
  const Result load = Run({QStringLiteral("load"), kSample});
  ASSERT_EQ(load.exitCode, 0);
  const QString checksum = load.out.at(1).mid(QStringLiteral("Checksum: ").size());

  Result r = Run(OnSim({QStringLiteral("transfer"), kSample}));
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(r.out.last(), QStringLiteral("Transfer Done!!"));
  EXPECT_TRUE(r.out.contains(QStringLiteral("Transferring PM...")));
  EXPECT_FALSE(r.out.join('\n').contains('%'));  // no progress bar off a terminal

  r = Run(OnSim({QStringLiteral("transfer"), kSample, QStringLiteral("--verify-only")}));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.last(), QStringLiteral("Verify Done!!"));
  EXPECT_FALSE(r.out.contains(QStringLiteral("Transferring PM...")));

  r = Run(OnSim({QStringLiteral("flash"), QStringLiteral("--trace")}));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.last(), QStringLiteral("Done! (CS=%1)").arg(checksum));
  EXPECT_TRUE(r.err.contains(QStringLiteral("TX 7E 01 2E 2F 30")));     // the version query
  EXPECT_TRUE(r.err.contains(QStringLiteral("TX 7E 02 7F 02 83 07")));  // the start request
}

TEST_F(CliSessionTest, FailuresExitWithOne) {
  SimConfig config = sim.Config();
  config.identity = "066";
  sim.SetConfig(config);
  Result r = Run(OnSim({QStringLiteral("identify")}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.last(), QStringLiteral("Not Connected"));
  EXPECT_TRUE(r.out.contains(QStringLiteral("Identity: 66")));

  // The start-up probe finds no usable module, so the session refuses to start.
  r = Run(OnSim({QStringLiteral("transfer"), kSample}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.last(), QStringLiteral("Fail! Connect (IP)"));
  EXPECT_TRUE(r.err.contains(QStringLiteral("KQ-417T Not Present")));

  r = Run({QStringLiteral("transfer"), QStringLiteral("/nonexistent/x.flx"),
           QStringLiteral("--port"), QStringLiteral("/dev/null")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.contains(QStringLiteral("Not opened (01)")));

  config.identity = "067";
  sim.SetConfig(config);
  r = Run(OnSim({QStringLiteral("identify")}));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.last(), QStringLiteral("KQ-417T Present"));
}

TEST_F(CliSessionTest, BadUsageExitsWithTwo) {
  const QStringList cases[] = {
      {QStringLiteral("transfer")},
      {QStringLiteral("transfer"), kSample, QStringLiteral("--baud"), QStringLiteral("fast")},
      {QStringLiteral("transfer"), kSample, QStringLiteral("--port")},
      {QStringLiteral("flash"), QStringLiteral("extra")},
      {QStringLiteral("flash"), QStringLiteral("--verify-only")},
      {QStringLiteral("nosuchcommand")},
  };
  for (const QStringList& args : cases) {
    const Result r = Run(args);
    EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("usage"))) << args.join(' ').toStdString();
  }
}

TEST_F(CliSessionTest, CtrlCCancelsAndTheModuleStaysUsable) {
  SimConfig config = sim.Config();
  config.baud = 9600;  // slow enough to be caught in the middle
  sim.SetConfig(config);
  QProcess p;
  p.start(kCli, OnSim({QStringLiteral("transfer"), kSample}));
  ASSERT_TRUE(p.waitForStarted());
  QByteArray out;
  while (!out.contains("Transferring PM...") && p.waitForReadyRead(10000)) {
    out += p.readAllStandardOutput();
  }
  ASSERT_TRUE(out.contains("Transferring PM..."));
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(15000));
  Result r = Finish(p);
  EXPECT_EQ(r.exitCode, 1);
  const QStringList lines = QString::fromLocal8Bit(out).split('\n', Qt::SkipEmptyParts) + r.out;
  EXPECT_EQ(lines.last(), QStringLiteral("Fail! Transfer (PM)"));
  EXPECT_EQ(sim.SessionState().transferCompleted, false);

  config.baud = 0;
  sim.SetConfig(config);
  r = Run(OnSim({QStringLiteral("transfer"), kSample}));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.last(), QStringLiteral("Transfer Done!!"));
}

}  // namespace
}  // namespace kestro::testing
