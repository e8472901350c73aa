// kestro-cli run as a process against a simulated module, with a home and a
// settings folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include "app/app_identity.h"
#include "sim/module_simulator.h"

namespace kestro::testing {

inline const QString kCli = QStringLiteral(KESTRO_CLI_PATH);
inline const QString kSample = QStringLiteral(KESTRO_EXAMPLES_DIR "/sample.flx");

struct Result {
  int exitCode = -1;
  QStringList out;  // standard output, line by line
  QString err;
};

// What a finished process left: its exit status (-1 when it crashed), its
// standard output line by line and its standard error.
inline Result ProcessResult(QProcess& p) {
  Result r;
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  r.err = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

// The environment of a process test: the user's own, with a home and a
// settings folder of the test's own.
inline QProcessEnvironment EnvironmentWithHome(const QString& home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home);
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
  return env;
}

// Starts kestro-cli with `args` in that environment.
inline void StartCli(QProcess& p, const QStringList& args, const QString& home) {
  p.setProcessEnvironment(EnvironmentWithHome(home));
  p.start(kCli, args);
}

class CliProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    ASSERT_TRUE(home.isValid());
  }

  QStringList OnSim(QStringList args) {
    return args << QStringLiteral("--port") << QString::fromStdString(sim.PortPath());
  }

  // The program sees a home and settings folder of this test's own.
  QProcessEnvironment Environment() const { return EnvironmentWithHome(home.path()); }
  QString SettingsFile() const {
    return home.path() +
           QStringLiteral("/.config/%1/%2.conf")
               .arg(QLatin1String(kOrganisationName), QLatin1String(kApplicationName));
  }
  void StoreSettings(const QByteArray& text) const {
    QDir().mkpath(QFileInfo(SettingsFile()).path());
    QFile file(SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }

  void Start(QProcess& p, const QStringList& args) const { StartCli(p, args, home.path()); }

  Result Run(const QStringList& args) const {
    QProcess p;
    Start(p, args);
    p.waitForFinished(60000);
    return Finish(p);
  }

  static Result Finish(QProcess& p) { return ProcessResult(p); }

  ModuleSimulator sim;
  QTemporaryDir home;
};

}  // namespace kestro::testing
