// kestro-cli prints numbers with a point whatever the user's locale, so that
// scripts read them alike everywhere.

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include "tests/support/cli_process_fixture.h"

namespace kestro::testing {
namespace {

constexpr char kCommaLocale[] = "de_DE.UTF-8";
constexpr char kInstallHint[] =
    "the test builds its own de_DE.UTF-8 locale with localedef from the locale sources; install "
    "the Debian package 'locales' (bash scripts/install-deps does)";

struct Output {
  bool started = false;
  int exitCode = -1;
  QString text;  // standard output and standard error
};

Output RunTool(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  Output out;
  out.started = p.waitForStarted(60000);
  if (!out.started) return out;
  p.waitForFinished(120000);
  out.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  out.text = QString::fromLocal8Bit(p.readAll());
  return out;
}

// A decimal-comma locale of the test's own, in a folder that LOCPATH names: the
// machine's own compiled locales play no part.
class CliLocaleTest : public CliProcessTest {
 protected:
  void SetUp() override {
    CliProcessTest::SetUp();
    ASSERT_TRUE(locales.isValid());
    const QString target = locales.path() + QLatin1Char('/') + QLatin1String(kCommaLocale);
    const Output built = RunTool(QStringLiteral("localedef"),
                                 {QStringLiteral("-i"), QStringLiteral("de_DE"),
                                  QStringLiteral("-f"), QStringLiteral("UTF-8"), target});
    ASSERT_TRUE(built.started) << "localedef did not start: " << kInstallHint;
    // Exit status 1 means warnings only; the locale is written all the same.
    ASSERT_TRUE((built.exitCode == 0 || built.exitCode == 1) &&
                QFileInfo::exists(target + QStringLiteral("/LC_NUMERIC")))
        << "localedef failed (" << built.exitCode << "): " << built.text.toStdString() << "\n"
        << kInstallHint;
  }

  QProcessEnvironment CommaEnvironment() const {
    QProcessEnvironment env = Environment();
    env.insert(QStringLiteral("LOCPATH"), locales.path());
    env.insert(QStringLiteral("LC_ALL"), QLatin1String(kCommaLocale));
    return env;
  }

  QTemporaryDir locales;
};

TEST_F(CliLocaleTest, IdentifyPrintsTheFirmwareVersionWithAPoint) {
  // The locale is in force: it writes a comma.
  const Output probe =
      RunTool(QStringLiteral("locale"), {QStringLiteral("-k"), QStringLiteral("decimal_point")},
              CommaEnvironment());
  ASSERT_EQ(probe.text.trimmed().toStdString(), "decimal_point=\",\"");

  QProcess p;
  p.setProcessEnvironment(CommaEnvironment());
  p.start(kCli, OnSim({QStringLiteral("identify")}));
  p.waitForFinished(60000);
  const Result r = Finish(p);
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  // The simulator's default firmware version.
  EXPECT_TRUE(r.out.contains(QStringLiteral("Firmware version: 1.05")))
      << r.out.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace kestro::testing
