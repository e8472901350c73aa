// kestro-cli's trace as a process writes it: --trace to standard error,
// KESTRO_TRACE=FILE into the file, QT_LOGGING_RULES through Qt's own output;
// each line with its time, every reply as its line bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "tests/support/cli_process_fixture.h"

namespace kestro::testing {
namespace {

// The flash report of a module with no transfer behind it (flash error 7), and
// the version query, as trace lines with their times.
const QRegularExpression kReportLine(QStringLiteral("^ *\\d+ ms RX 7E 02 1F 07 28 4B$"),
                                     QRegularExpression::MultilineOption);
const QRegularExpression kQueryLine(QStringLiteral("^ *\\d+ ms TX 7E 01 2E 2F 30$"),
                                    QRegularExpression::MultilineOption);

class CliTraceTest : public CliProcessTest {
 protected:
  // Runs kestro-cli with `variables` added to the test's environment.
  Result RunWith(const QStringList& args,
                 const std::vector<std::pair<QString, QString>>& variables) const {
    QProcessEnvironment env = Environment();
    env.remove(QStringLiteral("KESTRO_TRACE"));
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    for (const auto& [name, value] : variables)
      env.insert(name, value);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(kCli, args);
    p.waitForFinished(60000);
    return Finish(p);
  }

  static QString ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
};

TEST_F(CliTraceTest, FlashTraceShowsTheReportWithTimes) {
  const Result r = RunWith(OnSim({QStringLiteral("flash"), QStringLiteral("--trace")}), {});
  EXPECT_EQ(r.exitCode, 1);  // the module reported an error
  EXPECT_TRUE(kQueryLine.match(r.err).hasMatch()) << r.err.toStdString();
  EXPECT_TRUE(kReportLine.match(r.err).hasMatch()) << r.err.toStdString();
  EXPECT_FALSE(r.err.contains(QStringLiteral("RX 02 1F 07"))) << r.err.toStdString();
}

// KESTRO_TRACE appends to its file and leaves standard error to the messages;
// a file that cannot be opened is said, and the session still runs.
TEST_F(CliTraceTest, TraceFileFromTheEnvironment) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("trace.txt"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("earlier\n");
  }
  Result r = RunWith(OnSim({QStringLiteral("flash")}), {{QStringLiteral("KESTRO_TRACE"), path}});
  EXPECT_EQ(r.exitCode, 1);
  const QString trace = ReadFile(path);
  EXPECT_TRUE(trace.startsWith(QStringLiteral("earlier\n"))) << trace.toStdString();
  EXPECT_TRUE(kQueryLine.match(trace).hasMatch()) << trace.toStdString();
  EXPECT_TRUE(kReportLine.match(trace).hasMatch()) << trace.toStdString();
  EXPECT_FALSE(r.err.contains(QStringLiteral("TX 7E"))) << r.err.toStdString();

  // What cannot take the trace is said, and the session still runs. A FIFO
  // nobody reads would have held the program in its open for ever.
  const QString fifo = dir.filePath(QStringLiteral("fifo"));
  ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  const struct {
    QString path;
    QString reason;
  } refused[] = {
      {dir.filePath(QStringLiteral("no/such/dir/trace.txt")),
       QStringLiteral("No such file or directory")},
      {fifo, QStringLiteral("is a FIFO (named pipe), not a regular file")},
      {QStringLiteral("/dev/full"), QStringLiteral("is a character device, not a regular file")},
      {dir.path(), QStringLiteral("is a folder, not a regular file")},
  };
  for (const auto& c : refused) {
    r = RunWith(OnSim({QStringLiteral("identify")}), {{QStringLiteral("KESTRO_TRACE"), c.path}});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("kestro-cli: cannot write the trace to ") + c.path) &&
                r.err.contains(c.reason))
        << r.err.toStdString();
  }
}

// Qt's own switch shows the categories through Qt's message output.
TEST_F(CliTraceTest, QtLoggingRulesShowTheTrace) {
  const Result r = RunWith(OnSim({QStringLiteral("identify")}),
                           {{QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("kestro.*=true")},
                            {QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1")}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.err.contains(QStringLiteral("kestro.line: TX 7E 01 2E 2F 30")))
      << r.err.toStdString();
}

}  // namespace
}  // namespace kestro::testing
