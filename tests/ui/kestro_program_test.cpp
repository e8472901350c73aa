// The window program run as a process where no window can be opened: help and
// version still answer, and the lack of a display is said in one line.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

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

}  // namespace
}  // namespace kestro::testing
