// kestro-cli run as a process against the simulated module: the final status
// line, the exit status, the trace, signals, a closed output pipe, the stored
// baud and names from outside printed safely.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <csignal>

#include "app/app_identity.h"
#include "sim/module_simulator.h"
#include "tests/support/cli_process_fixture.h"

namespace kestro::testing {
namespace {

using CliSessionTest = CliProcessTest;

TEST_F(CliSessionTest, TransferVerifyAndFlash) {
  const Result load = Run({QStringLiteral("load"), kSample});
  ASSERT_EQ(load.exitCode, 0);
  const QString checksum = load.out.at(1).mid(QStringLiteral("Checksum: ").size());

  // After the final status, one line with the bytes, the time and the rate.
  Result r = Run(OnSim({QStringLiteral("transfer"), kSample}));
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  ASSERT_GE(r.out.size(), 2);
  EXPECT_EQ(r.out.at(r.out.size() - 2), QStringLiteral("Transfer Done!!"));
  const QRegularExpression summary(QStringLiteral(
      R"(^Wrote (\d+) bytes and read \1 back in \d+\.\d\d s; \d+ bytes on the line at \d+ baud effective of 19200$)"));
  EXPECT_TRUE(summary.match(r.out.last()).hasMatch()) << r.out.last().toStdString();
  EXPECT_TRUE(r.out.contains(QStringLiteral("Transferring PM...")));
  EXPECT_FALSE(r.out.join('\n').contains('%'));  // no progress bar off a terminal

  r = Run(OnSim({QStringLiteral("transfer"), kSample, QStringLiteral("--verify-only")}));
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_GE(r.out.size(), 2);
  EXPECT_EQ(r.out.at(r.out.size() - 2), QStringLiteral("Verify Done!!"));
  EXPECT_TRUE(r.out.last().startsWith(QStringLiteral("Read "))) << r.out.last().toStdString();
  EXPECT_FALSE(r.out.contains(QStringLiteral("Transferring PM...")));

  // Quiet: the final status alone.
  r = Run(OnSim({QStringLiteral("transfer"), kSample, QStringLiteral("--quiet")}));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, QStringList{QStringLiteral("Transfer Done!!")});

  r = Run(OnSim({QStringLiteral("flash"), QStringLiteral("--trace")}));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.last(), QStringLiteral("Done! (CS=%1)").arg(checksum));
  EXPECT_TRUE(r.err.contains(QStringLiteral("TX 7E 01 2E 2F 30")));     // the version query
  EXPECT_TRUE(r.err.contains(QStringLiteral("TX 7E 02 7F 02 83 07")));  // the start request
}

// The exit status says what happened: 1 the session failed, 3 the file was
// refused, 4 no module (or its port would not open).
TEST_F(CliSessionTest, ExitStatusesSayWhatHappened) {
  SimConfig config = sim.Config();
  config.identity = "066";
  sim.SetConfig(config);
  Result r = Run(OnSim({QStringLiteral("identify")}));
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.out.last(), QStringLiteral("Not Connected"));
  EXPECT_TRUE(r.out.contains(QStringLiteral("Identity: 66")));

  // The start-up probe finds no usable module, so the session refuses to start.
  r = Run(OnSim({QStringLiteral("transfer"), kSample}));
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.out.last(), QStringLiteral("Fail! Connect (IP)"));
  EXPECT_TRUE(r.err.contains(QStringLiteral("KQ-417T Not Present")));

  r = Run({QStringLiteral("transfer"), QStringLiteral("/nonexistent/x.flx"),
           QStringLiteral("--port"), QStringLiteral("/dev/null")});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_TRUE(r.err.contains(QStringLiteral("Not opened (01)")));
  r = Run({QStringLiteral("load"), QStringLiteral("/nonexistent/x.flx")});
  EXPECT_EQ(r.exitCode, 3);

  r = Run({QStringLiteral("flash"), QStringLiteral("--port"),
           QStringLiteral("/dev/nonexistent-kestro-port")});
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_TRUE(r.err.contains(QStringLiteral("No such file or directory"))) << r.err.toStdString();

  // A module that refuses the flash: the session failed.
  config.identity = "067";
  config.flashOutcome = FlashOutcome::kError;
  config.flashErrorCode = 0x07;
  sim.SetConfig(config);
  r = Run(OnSim({QStringLiteral("flash")}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.last(), QStringLiteral("Fail! Flash (07)"));
  // The program's own message of two lines prints as two lines.
  EXPECT_TRUE(r.err.contains(
      QStringLiteral("Error:\nTransfer of File to KQ-417T not completed succesfully.\n")))
      << r.err.toStdString();
  config.flashErrorCode = 0x08;
  sim.SetConfig(config);
  r = Run(OnSim({QStringLiteral("flash")}));
  EXPECT_TRUE(
      r.err.contains(QStringLiteral("Troubleshoot Tip:\nKQ-417T connected to correct product?\n")))
      << r.err.toStdString();
  config.flashOutcome = FlashOutcome::kChecksum;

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

// Ctrl-C, a closed terminal and a stop request all cancel as the cancel button
// does: final status line, port closed (its lock file gone), exit 128 + signal.
TEST_F(CliSessionTest, SignalsCancelAndTheModuleStaysUsable) {
  const QString lockFile = QStringLiteral("/var/lock/LCK..") +
                           QString::fromStdString(sim.PortPath()).mid(5).replace('/', '_');
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    SimConfig config = sim.Config();
    config.baud = 9600;  // slow enough to be caught in the middle
    sim.SetConfig(config);
    QProcess p;
    Start(p, OnSim({QStringLiteral("transfer"), kSample}));
    ASSERT_TRUE(p.waitForStarted());
    QByteArray out;
    while (!out.contains("Transferring PM...") && p.waitForReadyRead(10000)) {
      out += p.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("Transferring PM..."));
    ::kill(static_cast<pid_t>(p.processId()), signal);
    ASSERT_TRUE(p.waitForFinished(15000));
    Result r = Finish(p);
    EXPECT_EQ(r.exitCode, 128 + signal);
    EXPECT_TRUE(r.err.contains(QStringLiteral("cancelled by SIG"))) << r.err.toStdString();
    const QStringList lines = QString::fromLocal8Bit(out).split('\n', Qt::SkipEmptyParts) + r.out;
    EXPECT_EQ(lines.last(), QStringLiteral("Fail! Transfer (PM)"));
    EXPECT_EQ(sim.SessionState().transferCompleted, false);
    EXPECT_FALSE(QFile::exists(lockFile));

    config.baud = 0;
    sim.SetConfig(config);
    r = Run(OnSim({QStringLiteral("transfer"), kSample}));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("Transfer Done!!")));
  }
}

// program: the whole job in one process, and the flash only after the file
// read back as written.
TEST_F(CliSessionTest, ProgramFlashesOnlyAfterTheReadBackMatched) {
  Result r = Run(OnSim({QStringLiteral("program"), kSample}));
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(QStringLiteral("Transfer Done!!")));
  EXPECT_EQ(r.out.last(), QStringLiteral("Done! (CS=29AD)"));
  const auto requests = sim.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back(), (std::vector<uint8_t>{0x7F, 0x02}));  // the flash came last

  // A write the module stays busy for: the transfer fails and nothing is flashed.
  sim.ResetMemory();
  sim.ClearRequests();
  sim.ScriptFaults({kFaultNone, kFaultNone, kFaultNone, kFaultBusy, kFaultBusy, kFaultBusy});
  r = Run(OnSim({QStringLiteral("program"), kSample}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.last(), QStringLiteral("Fail! Transfer (PM)"));
  for (const auto& request : sim.Requests()) {
    EXPECT_FALSE(request.size() >= 2 && request[0] == 0x7F && request[1] == 0x02)
        << "a flash was started";
  }
}

// A flash report that never comes: the wait ends after --flash-timeout as a
// cancel does, and says why.
TEST_F(CliSessionTest, FlashTimeoutEndsAWaitForALostReport) {
  ASSERT_EQ(Run(OnSim({QStringLiteral("transfer"), kSample})).exitCode, 0);
  SimConfig config = sim.Config();
  config.flashOutcome = FlashOutcome::kRawReply;  // the report is lost
  sim.SetConfig(config);
  const Result r = Run(
      OnSim({QStringLiteral("flash"), QStringLiteral("--flash-timeout"), QStringLiteral("0.3")}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.last(), QStringLiteral("Fail! Cancelled"));
  EXPECT_TRUE(r.err.contains(QStringLiteral("did not come within 0.3 s"))) << r.err.toStdString();
}

// A port held by another session's lock file says who holds it, not only
// that the module was not detected.
TEST_F(CliSessionTest, LockedPortNamesTheLockAndItsHolder) {
  const QString lockFile = QStringLiteral("/var/lock/LCK..") +
                           QString::fromStdString(sim.PortPath()).mid(5).replace('/', '_');
  QFile lock(lockFile);
  if (!lock.open(QIODevice::WriteOnly | QIODevice::NewOnly)) GTEST_SKIP() << "no lock folder";
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  // A live holder: this process, under its own name.
  lock.write(QByteArray::number(getpid()) + '\n' +
             QCoreApplication::applicationName().toLocal8Bit() + '\n' + host + '\n');
  lock.close();
  const Result r = Run(OnSim({QStringLiteral("identify")}));
  QFile::remove(lockFile);
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_TRUE(r.err.contains(QStringLiteral("KQ-417T Not Detected")));
  EXPECT_TRUE(r.err.contains(QStringLiteral("locked by %1").arg(lockFile)) &&
              r.err.contains(QStringLiteral("in use by process %1 (").arg(getpid())))
      << r.err.toStdString();
}

// A transfer holds its module whatever name reached it: an identify through
// the device node or another link is refused, names the transfer's process
// and ends with 4, and the transfer goes on to pass.
TEST_F(CliSessionTest, ARunningTransferHoldsItsPortAgainstEveryName) {
  QTemporaryDir links;
  ASSERT_TRUE(links.isValid());
  const QString node = QString::fromStdString(sim.PortPath());
  const QString first = links.path() + QStringLiteral("/kq417t-1");
  const QString second = links.path() + QStringLiteral("/kq417t-1b");
  ASSERT_TRUE(QFile::link(node, first));
  ASSERT_TRUE(QFile::link(node, second));
  SimConfig config = sim.Config();
  config.baud = 9600;  // still transferring while the others try
  sim.SetConfig(config);
  QProcess transfer;
  Start(transfer, {QStringLiteral("transfer"), kSample, QStringLiteral("--port"), first});
  ASSERT_TRUE(transfer.waitForStarted());
  QByteArray out;
  while (!out.contains("Transferring PM...") && transfer.waitForReadyRead(30000))
    out += transfer.readAllStandardOutput();
  ASSERT_TRUE(out.contains("Transferring PM..."));
  const QString holder =
      QStringLiteral("is in use by process %1 (kestro-cli)").arg(transfer.processId());

  for (const QString& other : {node, second}) {
    SCOPED_TRACE(other.toStdString());
    const Result r = Run({QStringLiteral("identify"), QStringLiteral("--port"), other});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_TRUE(r.err.contains(QStringLiteral("cannot open %1: the port %2").arg(other, node)))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(holder)) << r.err.toStdString();
    EXPECT_EQ(r.err.contains(QStringLiteral("(reached as %1)").arg(other)), other != node)
        << r.err.toStdString();
  }
  ASSERT_EQ(transfer.state(), QProcess::Running) << "the transfer ended before the others tried";

  config.baud = 0;  // the rest at full speed
  sim.SetConfig(config);
  ASSERT_TRUE(transfer.waitForFinished(120000));
  const Result r = Finish(transfer);
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(QStringLiteral("Transfer Done!!"))) << r.out.join('\n').toStdString();
  EXPECT_TRUE(sim.SessionState().transferCompleted);
}

// A path that is not a terminal is called no serial port, and not taken for a
// port that went away; both end with 4.
TEST_F(CliSessionTest, APathThatIsNoSerialPortSaysSo) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.path() + QStringLiteral("/passwd");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("root:x:0:0:root:/root:/bin/sh\n");
  }
  const QString gone = dir.path() + QStringLiteral("/kq417t-gone");
  ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/no-such-tty"), gone));
  const struct {
    QString port;
    QString says;
  } cases[] = {
      {file, QStringLiteral("cannot open %1: not a serial port (a regular file)").arg(file)},
      {gone, QStringLiteral("cannot open %1: No such file or directory").arg(gone)},
  };
  for (const auto& c : cases) {
    const Result r = Run({QStringLiteral("identify"), QStringLiteral("--port"), c.port});
    EXPECT_EQ(r.exitCode, 4) << c.port.toStdString();
    EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("Inappropriate ioctl"))) << r.err.toStdString();
  }
}

// A reader that goes away (output piped into head) does not kill the session
// half way: it runs to its end and the module holds the whole file.
TEST_F(CliSessionTest, ClosedOutputPipeDoesNotStopTheSession) {
  SimConfig config = sim.Config();
  config.baud = 115200;  // the session is still running when the reader goes
  sim.SetConfig(config);
  const QByteArray file = QByteArrayLiteral(KESTRO_EXAMPLES_DIR "/map4.flx");  // a small map
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const QByteArray cli = kCli.toLocal8Bit();
  const QByteArray port = QByteArray::fromStdString(sim.PortPath());
  const QByteArray homeVar = "HOME=" + home.path().toLocal8Bit();
  const QByteArray configVar = "XDG_CONFIG_HOME=" + home.path().toLocal8Bit() + "/.config";
  char* argv[] = {const_cast<char*>(cli.data()),  const_cast<char*>("transfer"),
                  const_cast<char*>(file.data()), const_cast<char*>("--port"),
                  const_cast<char*>(port.data()), nullptr};
  char* envp[] = {const_cast<char*>(homeVar.data()), const_cast<char*>(configVar.data()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char first[64];
  ASSERT_GT(read(out[0], first, sizeof first), 0);  // the first line, then the reader goes
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(sim.SessionState().transferCompleted);
}

TEST_F(CliSessionTest, StoredBaudIsReadAsTextAndNamedWhenUnusable) {
  StoreSettings("[Settings]\nBaud rate=9600, 19200\n");  // a comma makes no list
  Result r = Run(OnSim({QStringLiteral("identify")}));
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();

  StoreSettings("[Settings]\nBaud rate=fast\n");
  sim.ClearRequests();
  r = Run(OnSim({QStringLiteral("identify")}));
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_TRUE(r.err.contains(QStringLiteral("\"Baud rate\" \"fast\"")) &&
              r.err.contains(QStringLiteral("not a positive number")))
      << r.err.toStdString();
  EXPECT_TRUE(sim.Requests().empty());  // the port was left alone
  r = Run(OnSim({QStringLiteral("identify"), QStringLiteral("--baud"), QStringLiteral("9600")}));
  EXPECT_EQ(r.exitCode, 0);

  // A FIFO in the settings file's place would block its reader for ever.
  QFile::remove(SettingsFile());
  ASSERT_EQ(mkfifo(SettingsFile().toLocal8Bit().constData(), 0600), 0);
  r = Run(OnSim({QStringLiteral("identify")}));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.err.contains(QStringLiteral("is not a regular file"))) << r.err.toStdString();
}

// A file name can hold newlines and terminal escape sequences: printed, they
// are escaped and can do nothing to the terminal.
TEST_F(CliSessionTest, FileNamesArePrintedEscaped) {
  const QString name = QStringLiteral("\x1B]0;owned\x07\x1B[31mred\nline.flx");
  const QString copy = home.path() + QLatin1Char('/') + name;
  ASSERT_TRUE(QFile::copy(kSample, copy));
  Result r = Run({QStringLiteral("load"), copy});
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_GE(r.out.size(), 2);
  EXPECT_EQ(r.out.at(0), QStringLiteral("File: \\x1B]0;owned\\x07\\x1B[31mred\\nline.flx"));
}

// A file name is bytes that need not be UTF-8: such a file loads, and its
// name is shown escaped.
TEST_F(CliSessionTest, AFileNameThatIsNotUtf8IsOpenedByItsBytes) {
  const QByteArray path = home.path().toLocal8Bit() + "/kq\xFF\xFE-1.flx";
  ASSERT_EQ(::link(kSample.toLocal8Bit().constData(), path.constData()), 0);
  // Qt cannot remove a name it cannot decode: the test does.
  const auto removeLink = qScopeGuard([&] { ::unlink(path.constData()); });
  // The shell hands the name over byte for byte, as a user's shell does.
  QProcess p;
  p.setProcessEnvironment(Environment());
  p.setWorkingDirectory(home.path());
  p.start(QStringLiteral("/bin/sh"),
          {QStringLiteral("-c"), QStringLiteral("exec \"$0\" load --json kq*-1.flx"), kCli});
  ASSERT_TRUE(p.waitForFinished(60000));
  const Result r = Finish(p);
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("File: kq\\xFF\\xFE-1.flx\n"))) << r.err.toStdString();
}

}  // namespace
}  // namespace kestro::testing
