// The window program run as a process where no window can be opened: help and
// version still answer, and the lack of a display is said in one line. And the
// window station on the offscreen platform, ended by a logout's or a
// shutdown's signal.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <csignal>
#include <memory>
#include <set>
#include <vector>

#include "link/port_lock.h"
#include "sim/module_simulator.h"

namespace kestro::testing {
namespace {

struct KestroRun {
  int exitCode = -1;  // -1: did not exit normally (an abort)
  QString out;
  QString err;
};

KestroRun RunKestro(const QStringList& args, const QString& display) {
  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    env.remove(QString::fromLatin1(name));
  if (!display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), display);
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(KESTRO_PATH), args);
  p.waitForFinished(30000);
  KestroRun r;
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
  r.err = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

TEST(KestroProgram, HelpAndVersionNeedNoDisplay) {
  KestroRun r = RunKestro({QStringLiteral("--help")}, QString());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.out.startsWith(QStringLiteral("usage: kestro [--port PATH] [--trace] [FILE.flx]")));
  r = RunKestro({QStringLiteral("--port"), QStringLiteral("/dev/null"), QStringLiteral("-h")},
                QString());
  EXPECT_EQ(r.exitCode, 0);
  r = RunKestro({QStringLiteral("--version")}, QString());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, QStringLiteral("kestro 4.00\n"));
}

TEST(KestroProgram, NoDisplayIsOneLineAndAFailure) {
  // No display named, and one named where no server listens.
  for (const QString& display : {QString(), QStringLiteral(":93")}) {
    const KestroRun r = RunKestro({}, display);
    EXPECT_EQ(r.exitCode, 1) << display.toStdString();
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("kestro: "))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("kestro-cli"))) << r.err.toStdString();
  }
}

// SIGTERM and SIGHUP (a shutdown, a logout) close the station window as its
// close button does: every unit under way is cancelled and logged with the
// signal's name, its port released; the exit status is 128 + the signal.
TEST(KestroProgram, TheStationWindowLogsTheUnitsUnderWayWhenEndedBySignal) {
  struct Case {
    int signal;
    const char* name;
  };
  constexpr int kModules = 3;
  for (const Case& c : {Case{SIGTERM, "SIGTERM"}, Case{SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir home;
    QTemporaryDir ports;
    std::vector<std::unique_ptr<ModuleSimulator>> modules;
    SimConfig paced;
    paced.baud = 19200;  // still transferring when the signal comes
    for (int k = 1; k <= kModules; ++k) {
      auto sim = std::make_unique<ModuleSimulator>(paced);
      ASSERT_TRUE(sim->Start()) << sim->LastError();
      ASSERT_TRUE(QFile::link(QString::fromStdString(sim->PortPath()),
                              ports.path() + QStringLiteral("/kq417t-%1").arg(k)));
      modules.push_back(std::move(sim));
    }
    const QString log = home.path() + QStringLiteral("/units.log");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
      env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KESTRO_PATH),
            {QStringLiteral("--station"), QStringLiteral("--ports-dir"), ports.path(),
             QStringLiteral("--log"), log, QStringLiteral(KESTRO_EXAMPLES_DIR "/sample.flx")});
    ASSERT_TRUE(p.waitForStarted());
    for (const auto& module : modules)
      ASSERT_TRUE(module->WaitForRequests(6, 60000));  // each transfer is under way
    ::kill(static_cast<pid_t>(p.processId()), c.signal);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 128 + c.signal) << p.readAllStandardError().toStdString();

    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::set<QString> sockets;
    for (const QByteArray& line : file.readAll().split('\n')) {
      if (line.isEmpty()) continue;
      const QJsonObject result = QJsonDocument::fromJson(line).object();
      EXPECT_EQ(result[QStringLiteral("program")].toString(), QStringLiteral("kestro"));
      const QJsonObject failure = result[QStringLiteral("failure")].toObject();
      EXPECT_TRUE(failure[QStringLiteral("cancelled")].toBool());
      EXPECT_EQ(failure[QStringLiteral("signal")].toString(), QLatin1String(c.name));
      sockets.insert(result[QStringLiteral("station")][QStringLiteral("socket")].toString());
    }
    EXPECT_EQ(sockets.size(), static_cast<size_t>(kModules));
    // No lock is left: each port opens again.
    for (const auto& module : modules) {
      const QString path = QString::fromStdString(module->PortPath());
      EXPECT_FALSE(FindPortLock(path).found) << path.toStdString();
      QSerialPort port(path);
      EXPECT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    }
  }
}

}  // namespace
}  // namespace kestro::testing
