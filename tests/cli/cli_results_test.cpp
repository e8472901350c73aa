// kestro-cli's output for scripts and people, run as a process against the
// simulated module: the JSON object checked against what the module received,
// one option syntax for every command, the port named by the environment, a
// port held by another program, and the flash wait on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <numeric>

#include "protocol/frame_codec.h"
#include "protocol/protocol.h"
#include "tests/support/cli_process_fixture.h"

namespace kestro::testing {
namespace {

using CliResultsTest = CliProcessTest;

// The bytes a request payload took on the line, framed and stuffed.
size_t LineBytes(const std::vector<uint8_t>& payload) {
  uint8_t packet[kPacketAreaSize] = {static_cast<uint8_t>(payload.size())};
  std::copy(payload.begin(), payload.end(), packet + 1);
  uint8_t frame[kMaxFrameBytes];
  return EncodeFrame(packet, frame);
}

bool IsRequest(const std::vector<uint8_t>& payload, const RequestCode& code) {
  return payload.size() >= code.size &&
         std::equal(code.bytes, code.bytes + code.size, payload.begin());
}

QJsonObject ParseOneObject(const Result& r) {
  // Standard output holds the JSON object and nothing else.
  EXPECT_EQ(r.out.size(), 1) << r.out.join('\n').toStdString();
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(r.out.join('\n').toUtf8(), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
  return doc.object();
}

QStringList StageNames(const QJsonObject& result) {
  QStringList names;
  for (const QJsonValue& stage : result[QStringLiteral("stages")].toArray())
    names << stage[QStringLiteral("name")].toString();
  return names;
}

QJsonObject Stage(const QJsonObject& result, const char* name) {
  for (const QJsonValue& stage : result[QStringLiteral("stages")].toArray()) {
    if (stage[QStringLiteral("name")].toString() == QLatin1String(name)) return stage.toObject();
  }
  return {};
}

TEST_F(CliResultsTest, JsonResultAgreesWithWhatTheModuleReceived) {
  Result r = Run(OnSim({QStringLiteral("program"), kSample, QStringLiteral("--json")}));
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  QJsonObject json = ParseOneObject(r);
  EXPECT_EQ(json[QStringLiteral("schema")].toString(), QStringLiteral("kestro.result"));
  EXPECT_EQ(json[QStringLiteral("version")].toInt(), 1);
  EXPECT_EQ(json[QStringLiteral("command")].toString(), QStringLiteral("program"));
  EXPECT_TRUE(json[QStringLiteral("succeeded")].toBool());
  EXPECT_EQ(json[QStringLiteral("exitStatus")].toInt(), 0);
  EXPECT_EQ(json[QStringLiteral("status")].toString(), QStringLiteral("Done! (CS=29AD)"));
  EXPECT_TRUE(json[QStringLiteral("failure")].isNull());
  // The status texts went to standard error.
  EXPECT_TRUE(r.err.contains(QStringLiteral("Transfer Done!!")));

  EXPECT_EQ(json[QStringLiteral("port")][QStringLiteral("path")].toString(),
            QString::fromStdString(sim.PortPath()));
  const QJsonObject module = json[QStringLiteral("module")].toObject();
  EXPECT_EQ(module[QStringLiteral("identity")].toInt(), 67);
  EXPECT_EQ(module[QStringLiteral("firmwareVersion")].toString(), QStringLiteral("1.05"));
  EXPECT_EQ(module[QStringLiteral("mapVersion")].toString(), QStringLiteral("A"));
  const QJsonObject file = json[QStringLiteral("file")].toObject();
  EXPECT_EQ(file[QStringLiteral("checksum")].toString(), QStringLiteral("29AD"));
  EXPECT_EQ(file[QStringLiteral("fileText")].toString(), QStringLiteral("sample.flx"));
  EXPECT_EQ(json[QStringLiteral("flash")][QStringLiteral("checksum")].toString(),
            QStringLiteral("29AD"));

  EXPECT_EQ(StageNames(json),
            (QStringList{"connect", "write", "verify", "disconnect", "identify", "flash"}));
  // Every byte of the module's four regions came from the file, and was read
  // back; the line bytes are those of the requests the module logged.
  const size_t memory = sim.Pm().size() + sim.Id().size() + sim.Cl().size() + sim.Ee().size();
  const QJsonObject write = Stage(json, "write");
  const QJsonObject verify = Stage(json, "verify");
  EXPECT_EQ(write[QStringLiteral("fileBytes")].toInteger(), static_cast<qint64>(memory));
  EXPECT_EQ(verify[QStringLiteral("fileBytes")].toInteger(), static_cast<qint64>(memory));
  size_t writeLine = 0;
  size_t readLine = 0;
  for (const auto& request : sim.Requests()) {
    if (IsRequest(request, CMD_WRITE_BLOCK)) writeLine += LineBytes(request);
    if (IsRequest(request, CMD_READ_BLOCK)) readLine += LineBytes(request);
  }
  EXPECT_EQ(write[QStringLiteral("lineBytesSent")].toInteger(), static_cast<qint64>(writeLine));
  EXPECT_EQ(verify[QStringLiteral("lineBytesSent")].toInteger(), static_cast<qint64>(readLine));
  EXPECT_GT(verify[QStringLiteral("lineBytesReceived")].toInteger(),
            static_cast<qint64>(memory));  // the data came back with its frames
  for (const QJsonValue& stage : json[QStringLiteral("stages")].toArray()) {
    EXPECT_TRUE(stage[QStringLiteral("completed")].toBool());
    EXPECT_GE(stage[QStringLiteral("durationMs")].toInteger(), 0);
  }
  const QJsonObject line = json[QStringLiteral("line")].toObject();
  EXPECT_EQ(line[QStringLiteral("transferBytes")].toInteger(),
            write[QStringLiteral("lineBytesSent")].toInteger() +
                write[QStringLiteral("lineBytesReceived")].toInteger() +
                verify[QStringLiteral("lineBytesSent")].toInteger() +
                verify[QStringLiteral("lineBytesReceived")].toInteger());

  // A write the module stays busy for: the failed stage, its step and cause.
  sim.ResetMemory();
  sim.ScriptFaults({kFaultNone, kFaultNone, kFaultNone, kFaultBusy, kFaultBusy, kFaultBusy});
  r = Run(OnSim({QStringLiteral("program"), kSample, QStringLiteral("--json")}));
  EXPECT_EQ(r.exitCode, 1);
  json = ParseOneObject(r);
  EXPECT_FALSE(json[QStringLiteral("succeeded")].toBool());
  EXPECT_EQ(json[QStringLiteral("exitStatus")].toInt(), 1);
  EXPECT_EQ(json[QStringLiteral("status")].toString(), QStringLiteral("Fail! Transfer (PM)"));
  const QJsonObject failure = json[QStringLiteral("failure")].toObject();
  EXPECT_EQ(failure[QStringLiteral("stage")].toString(), QStringLiteral("write"));
  EXPECT_EQ(failure[QStringLiteral("step")].toString(), QStringLiteral("Transfer (PM)"));
  EXPECT_EQ(failure[QStringLiteral("cause")].toString(), QStringLiteral("the module stayed busy"));
  EXPECT_FALSE(failure[QStringLiteral("cancelled")].toBool());
  EXPECT_TRUE(json[QStringLiteral("flash")].isNull());
  EXPECT_EQ(StageNames(json), (QStringList{"connect", "write"}));

  // A refused file.
  r = Run(OnSim(
      {QStringLiteral("program"), QStringLiteral("/nonexistent/x.flx"), QStringLiteral("--json")}));
  EXPECT_EQ(r.exitCode, 3);
  json = ParseOneObject(r);
  EXPECT_EQ(json[QStringLiteral("failure")][QStringLiteral("stage")].toString(),
            QStringLiteral("load"));
  EXPECT_EQ(json[QStringLiteral("status")].toString(), QStringLiteral("Not opened (01)"));
}

// Every command takes --opt VALUE and --opt=VALUE, --help and --version, and
// names what is wrong with a command line.
TEST_F(CliResultsTest, OneOptionSyntaxForEveryCommand) {
  struct Case {
    QStringList args;
    int exitCode;
    QString out;  // a part of standard output
    QString err;  // a part of standard error
  };
  const QString sample = kSample;
  const Case cases[] = {
      {{"--version"}, 0, "kestro-cli 4.00", ""},
      {{"identify", "--version"}, 0, "kestro-cli 4.00", ""},
      {{"transfer", "--help"}, 0, "usage: kestro-cli transfer FILE.flx", ""},
      {{"ports", "-h"}, 0, "usage: kestro-cli ports", ""},
      {{"program", "--help"}, 0, "Exit status: 0 success", ""},
      {{"transfer", sample, "--baud=fast"}, 2, "", "--baud needs a positive number, not 'fast'"},
      {{"transfer", sample, "--port"}, 2, "", "--port needs a value"},
      {{"transfer", sample, "--port="}, 2, "", "--port needs a value"},
      {{"flash", "extra"}, 2, "", "takes no arguments"},
      {{"flash", "--verify-only"}, 2, "", "unknown option --verify-only"},
      {{"identify", "--trace=yes"}, 2, "", "--trace takes no value"},
      {{"transfer"}, 2, "", "expects FILE.flx"},
      {{"load", sample, "--port", "/dev/null"}, 2, "", "unknown option --port"},
      {{"nosuchcommand"}, 2, "", "unknown command"},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.args);
    const std::string what = c.args.join(' ').toStdString();
    EXPECT_EQ(r.exitCode, c.exitCode) << what << "\n" << r.err.toStdString();
    EXPECT_TRUE(r.out.join('\n').contains(c.out)) << what;
    EXPECT_TRUE(r.err.contains(c.err)) << what << "\n" << r.err.toStdString();
  }

  const QString port = QString::fromStdString(sim.PortPath());
  Result r = Run({QStringLiteral("identify"), QStringLiteral("--port=") + port,
                  QStringLiteral("--baud=115200")});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  r = Run({QStringLiteral("flash"), QStringLiteral("--port=") + port,
           QStringLiteral("--flash-timeout=0.2")});
  EXPECT_EQ(r.exitCode, 1);  // the module has nothing to flash, and says so at once
}

// KESTRO_PORT names the port when --port does not; --port wins.
TEST_F(CliResultsTest, KestroPortNamesThePort) {
  QProcessEnvironment env = Environment();
  env.insert(QStringLiteral("KESTRO_PORT"), QString::fromStdString(sim.PortPath()));
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(kCli, {QStringLiteral("identify"), QStringLiteral("--json")});
  ASSERT_TRUE(p.waitForFinished(60000));
  Result r = Finish(p);
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(ParseOneObject(r)[QStringLiteral("port")][QStringLiteral("path")].toString(),
            QString::fromStdString(sim.PortPath()));

  env.insert(QStringLiteral("KESTRO_PORT"), QStringLiteral("serial:NO-SUCH-SERIAL"));
  p.setProcessEnvironment(env);
  p.start(kCli, {QStringLiteral("identify")});
  ASSERT_TRUE(p.waitForFinished(60000));
  r = Finish(p);
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_TRUE(
      r.err.contains(QStringLiteral("no serial port has serial:NO-SUCH-SERIAL (from KESTRO_PORT)")))
      << r.err.toStdString();

  p.start(kCli, OnSim({QStringLiteral("identify")}));
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(Finish(p).exitCode, 0);
}

// A port that another program holds open is reported as in use, with the
// system's words and who holds it.
TEST_F(CliResultsTest, APortHeldByAnotherProgramIsInUse) {
  ASSERT_EQ(Run(OnSim({QStringLiteral("transfer"), kSample})).exitCode, 0);
  SimConfig config = sim.Config();
  config.flashDelayMs = 60000;  // the holder waits for its report
  sim.SetConfig(config);
  QProcess holder;
  Start(holder,
        OnSim({QStringLiteral("flash"), QStringLiteral("--flash-timeout"), QStringLiteral("0")}));
  ASSERT_TRUE(holder.waitForStarted());
  QByteArray out;
  while (!out.contains("Flashing...") && holder.waitForReadyRead(10000))
    out += holder.readAllStandardOutput();
  ASSERT_TRUE(out.contains("Flashing..."));
  const qint64 holderPid = holder.processId();

  const Result r = Run(OnSim({QStringLiteral("identify")}));
  ::kill(static_cast<pid_t>(holder.processId()), SIGTERM);
  holder.waitForFinished(15000);
  EXPECT_EQ(r.exitCode, 4);
  // The holder is named by its lock on the device, wherever lock files are kept.
  EXPECT_TRUE(r.err.contains(QStringLiteral("is in use by process %1 (kestro-cli)").arg(holderPid)))
      << r.err.toStdString();
}

// On a terminal the flash wait shows a spinner and the seconds, not a bar
// whose percentage means nothing.
TEST_F(CliResultsTest, AFlashWaitOnATerminalCountsSeconds) {
  ASSERT_EQ(Run(OnSim({QStringLiteral("transfer"), kSample})).exitCode, 0);
  SimConfig config = sim.Config();
  config.flashDelayMs = 1500;
  sim.SetConfig(config);

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const QByteArray terminal = ptsname(master);
  const QByteArray cli = kCli.toLocal8Bit();
  const QByteArray port = QByteArray::fromStdString(sim.PortPath());
  const QByteArray homeVar = "HOME=" + home.path().toLocal8Bit();
  const QByteArray configVar = "XDG_CONFIG_HOME=" + home.path().toLocal8Bit() + "/.config";
  char* argv[] = {const_cast<char*>(cli.data()), const_cast<char*>("flash"),
                  const_cast<char*>("--port"), const_cast<char*>(port.data()), nullptr};
  char* envp[] = {const_cast<char*>(homeVar.data()), const_cast<char*>(configVar.data()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, terminal.constData(), O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&actions);

  QByteArray out;
  int status = 0;
  for (;;) {
    // Once the program has gone, the terminal hangs up and reads fail.
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 200) > 0) {
      char buf[512];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<qsizetype>(n));
        continue;
      }
    }
    if (waitpid(pid, &status, WNOHANG) == pid) break;
  }
  // What was still on its way when the program ended.
  char rest[512];
  for (ssize_t n; (n = read(master, rest, sizeof rest)) > 0;)
    out.append(rest, static_cast<qsizetype>(n));
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(out.contains("waiting for the module's report: 1 s")) << out.toStdString();
  EXPECT_TRUE(out.contains("Done! (CS=29AD)"));
  EXPECT_FALSE(out.mid(out.indexOf("Flashing...")).contains('%')) << out.toStdString();
}

// A command that found no module says in its JSON result why, in the system's
// words, as it does on standard error.
TEST_F(CliResultsTest, JsonFailureCarriesTheSystemsReason) {
  const QString missing = QStringLiteral("/dev/nonexistent-kestro-port");
  const QStringList commands[] = {
      {QStringLiteral("identify")},
      {QStringLiteral("program"), kSample},
      {QStringLiteral("flash")},
  };
  for (const QStringList& command : commands) {
    const Result r = Run(QStringList(command)
                         << QStringLiteral("--json") << QStringLiteral("--port") << missing);
    EXPECT_EQ(r.exitCode, 4) << command.join(' ').toStdString();
    const QString cause =
        ParseOneObject(r)[QStringLiteral("failure")][QStringLiteral("cause")].toString();
    EXPECT_TRUE(cause.contains(QStringLiteral("No such file or directory")))
        << command.join(' ').toStdString() << ": " << cause.toStdString();
  }
}

// A JSON result that cannot be delivered fails the command, said on standard
// error; the session itself still runs to its end.
TEST_F(CliResultsTest, AJsonResultThatCannotBeWrittenFailsTheCommand) {
  const QStringList commands[] = {
      OnSim({QStringLiteral("program"), kSample, QStringLiteral("--json")}),
      {QStringLiteral("load"), kSample, QStringLiteral("--json")},
      {QStringLiteral("ports"), QStringLiteral("--json")},
  };
  for (const QStringList& command : commands) {
    QProcess p;
    p.setStandardOutputFile(QStringLiteral("/dev/full"));
    Start(p, command);
    ASSERT_TRUE(p.waitForFinished(60000));
    const Result r = Finish(p);
    EXPECT_EQ(r.exitCode, 1) << command.join(' ').toStdString();
    EXPECT_TRUE(r.err.contains(
        QStringLiteral("a JSON result could not be written to standard output: No space left")))
        << r.err.toStdString();
  }
  EXPECT_EQ(sim.FlashesServed(), 1u);  // program flashed all the same
}

}  // namespace
}  // namespace kestro::testing
