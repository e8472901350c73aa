// The link's trace against the simulated module: every frame as its line
// bytes, the flash report too; damaged bytes marked; each resend with its
// cause; and the trace written with times, whole lines only, beside the
// program's other messages.
#include "link/line_trace.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLoggingCategory>
#include <QStringList>
#include <QTemporaryDir>
#include <string>
#include <thread>
#include <vector>

#include "protocol/request_layout.h"
#include "tests/support/sim_port_fixture.h"
#include "tests/support/trace_capture.h"

namespace kestro::testing {
namespace {

Q_LOGGING_CATEGORY(lcOther, "kestro_test.other")

using Lines = std::vector<std::string>;

std::string Hex(const char* prefix, const uint8_t* bytes, size_t count) {
  std::string text = prefix;
  char digits[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, " %02X", bytes[i]);
    text += digits;
  }
  return text;
}

// "RX 7E ..." for the packet area `packet` as it goes on the line.
std::string FrameLine(const char* prefix, const uint8_t* packet) {
  uint8_t frame[kMaxFrameBytes];
  return Hex(prefix, frame, EncodeFrame(packet, frame));
}

size_t CountStarting(const Lines& lines, const std::string& start) {
  size_t n = 0;
  for (const std::string& l : lines)
    n += l.rfind(start, 0) == 0 ? 1 : 0;
  return n;
}

class LineTraceTest : public SimPortTest {
 protected:
  void PutRequest(const RequestCode& code) {
    uint8_t request[kPacketAreaSize] = {};
    PutRequestCode(request, code, static_cast<uint8_t>(code.size));
    link.SetRequest(request);
  }
  // Polls as the flash session does until the report is whole.
  bool PollForReport() {
    for (int i = 0; i < 200; ++i) {
      if (link.PollPacket()) return true;
      port.WaitForInput(50);
    }
    return false;
  }

  bool abort = false;
};

// Each frame appears as the bytes that were on the line, from its flag to its
// last check byte: the version reply, and the flash report that the polls
// gather behind noise and in pieces.
TEST_F(LineTraceTest, EveryReplyIsTracedAsItsLineBytes) {
  TraceCapture capture;
  PutRequest(CMD_GET_VERSION);
  ASSERT_TRUE(ExchangeCommand(link, true, abort));
  EXPECT_EQ(capture.Line(), (Lines{"TX 7E 01 2E 2F 30", FrameLine("RX", link.Reply())}));
  EXPECT_EQ(link.Reply()[0], kVersionReplyLength);

  // No transfer came first: the report is flash error 7.
  capture.Clear();
  sim.ScriptFaults({kFaultNoise | kFaultTrickle});
  PutRequest(CMD_START_FLASH);
  ASSERT_TRUE(ExchangeCommand(link, false, abort));
  link.ResetPoll();
  ASSERT_TRUE(PollForReport());
  const Lines lines = capture.Line();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "TX 7E 02 7F 02 83 07");
  EXPECT_EQ(lines.back(), "RX 7E 02 1F 07 28 4B");
  for (size_t i = 1; i + 1 < lines.size(); ++i)
    EXPECT_EQ(lines[i].rfind("RX (noise) ", 0), 0u) << lines[i];
  EXPECT_TRUE(capture.Exchange().empty());
}

// A report the polls left unfinished (the wait was cancelled or timed out) is
// written as cut off before the next request, not held until the next flash.
TEST_F(LineTraceTest, AnUnfinishedReportIsWrittenBeforeTheNextRequest) {
  TraceCapture capture;
  link.ResetPoll();
  sim.SendRaw({0x7E, 0x04, 0x7F});
  ASSERT_TRUE(WaitForInCount(3));
  EXPECT_FALSE(link.PollPacket());
  EXPECT_TRUE(capture.Line().empty());  // held for the rest of the frame
  PutRequest(CMD_GET_VERSION);
  ASSERT_TRUE(link.SendPacket());
  EXPECT_EQ(capture.Line(), (Lines{"RX (bad) 7E 04 7F", "TX 7E 01 2E 2F 30"}));
}

struct ResendCase {
  const char* name;
  std::vector<FaultSet> faults;  // one entry per faulty send
  size_t sends;
  Lines exchange;          // what kestro.exchange says, in order
  const char* replyStart;  // how each failed reply begins on kestro.line
  size_t failedReplies;
};

class ResendCases : public LineTraceTest, public ::testing::WithParamInterface<ResendCase> {};

// Each resend names its cause, a failed exchange its final cause, and a reply
// that made no valid frame is marked as bad with all of its bytes.
TEST_P(ResendCases, ResendsNameTheirCause) {
  const ResendCase& c = GetParam();
  if (c.faults.front() & kFaultDrop) {
    ExchangeTimings timings;
    timings.replyByteTimeoutMs = 30;  // every send goes unanswered
    link.SetTimings(timings);
  }
  sim.ScriptFaults(c.faults);
  TraceCapture capture;
  PutRequest(CMD_GET_VERSION);
  ExchangeCommand(link, true, abort);
  EXPECT_EQ(capture.Exchange(), c.exchange);
  const Lines lines = capture.Line();
  EXPECT_EQ(CountStarting(lines, "TX 7E 01 2E 2F 30"), c.sends);
  EXPECT_EQ(CountStarting(lines, c.replyStart), c.failedReplies);
  const std::string kBad = "RX (bad)";
  for (const std::string& l : lines) {
    if (l.rfind(kBad, 0) != 0) continue;
    // The corrupt version reply: every byte of it, from the flag to the wrong
    // second check byte (flag, length, 11 payload bytes, 2 check bytes).
    EXPECT_EQ(l.rfind("RX (bad) 7E 0B ", 0), 0u) << l;
    EXPECT_GE((l.size() - kBad.size()) / 3, 15u) << l;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Exchange, ResendCases,
    ::testing::Values(
        ResendCase{"DamagedThenGood",
                   {kFaultCorrupt},
                   2,
                   {"resend (send 2 of 3): damaged reply"},
                   "RX (bad) 7E ",
                   1},
        ResendCase{"BusyThenGood",
                   {kFaultBusy},
                   2,
                   {"resend (send 2 of 3): busy reply"},
                   "RX 7E 01 1E",
                   1},
        ResendCase{"DamagedThreeTimes",
                   {kFaultCorrupt, kFaultCorrupt, kFaultCorrupt},
                   3,
                   {"resend (send 2 of 3): damaged reply", "resend (send 3 of 3): damaged reply",
                    "exchange failed: damaged reply (bytes that make no valid frame)"},
                   "RX (bad) 7E ",
                   3},
        ResendCase{"BusyThreeTimes",
                   {kFaultBusy, kFaultBusy, kFaultBusy},
                   3,
                   {"resend (send 2 of 3): busy reply", "resend (send 3 of 3): busy reply",
                    "exchange failed: the module stayed busy"},
                   "RX 7E 01 1E",
                   3},
        ResendCase{"NoReplyThreeTimes",
                   {kFaultDrop, kFaultDrop, kFaultDrop},
                   3,
                   {"resend (send 2 of 3): no reply", "resend (send 3 of 3): no reply",
                    "exchange failed: no reply from the module"},
                   "RX",
                   0}),
    [](const ::testing::TestParamInfo<ResendCase>& paramInfo) { return paramInfo.param.name; });

TEST(FormatTraceLine, TimeThenMessage) {
  const struct {
    qint64 ms;
    const char* message;
    const char* line;
  } cases[] = {
      {0, "TX 7E 01 2E 2F 30", "      0 ms TX 7E 01 2E 2F 30\n"},
      {1234, "RX 7E 01 1D 1E 1F", "   1234 ms RX 7E 01 1D 1E 1F\n"},
      {123456789, "x", "123456789 ms x\n"},  // a long run widens the column
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatTraceLine(c.ms, QString::fromLatin1(c.message)).toStdString(), c.line);
}

class TraceFileTest : public LineTraceTest {
 protected:
  void SetUp() override {
    LineTraceTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath(QStringLiteral("trace.txt"));
  }
  void TearDown() override {
    StopLineTrace();
    LineTraceTest::TearDown();
  }
  QStringList FileLines() const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  }

  QTemporaryDir dir;
  QString path;
};

// The trace goes into its file, after what was there, each line with its
// time; messages of other categories go on to the handler before it, which
// comes back when the trace stops.
TEST_F(TraceFileTest, LinesCarryTheirTimeAndOtherMessagesPass) {
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("earlier\n");
  }
  static QStringList others;
  const QtMessageHandler record = [](QtMsgType, const QMessageLogContext&, const QString& message) {
    others << message;
  };
  const QtMessageHandler before = qInstallMessageHandler(record);
  QString error;
  ASSERT_TRUE(StartLineTrace(path, error)) << error.toStdString();
  EXPECT_TRUE(LineTraceOn());
  PutRequest(CMD_GET_VERSION);
  ASSERT_TRUE(ExchangeCommand(link, true, abort));
  qCWarning(lcOther, "not the trace's");
  StopLineTrace();
  EXPECT_FALSE(LineTraceOn());
  qCDebug(lcLine, "after the trace stopped");  // the category is off again
  const QtMessageHandler last = qInstallMessageHandler(before);

  EXPECT_EQ(others, QStringList{QStringLiteral("not the trace's")});
  const QStringList lines = FileLines();
  ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("earlier"));
  EXPECT_EQ(lines[1].mid(7), QStringLiteral(" ms TX 7E 01 2E 2F 30"));
  EXPECT_TRUE(lines[2].mid(7).startsWith(QStringLiteral(" ms RX 7E 0B ")));
  qint64 previous = 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    bool number = false;
    const qint64 ms = lines[i].left(7).trimmed().toLongLong(&number);
    EXPECT_TRUE(number) << lines[i].toStdString();
    EXPECT_GE(ms, previous);
    previous = ms;
  }
  EXPECT_EQ(last, record);  // put back by StopLineTrace
}

TEST_F(TraceFileTest, AFileThatCannotBeOpenedIsAnError) {
  for (const QString& bad : {dir.path(), dir.filePath(QStringLiteral("no/such/dir/trace.txt"))}) {
    QString error;
    EXPECT_FALSE(StartLineTrace(bad, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(LineTraceOn());
  }
}

// Threads that log at once each get whole lines of their own.
TEST_F(TraceFileTest, ThreadsNeverMixTheirLines) {
  QString error;
  ASSERT_TRUE(StartLineTrace(path, error)) << error.toStdString();
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 200;
  const std::string payload(300, 'A');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &payload] {
      for (int i = 0; i < kLinesEach; ++i)
        qCDebug(lcLine, "TX %d %s %d", t, payload.c_str(), i);
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  StopLineTrace();

  const QStringList lines = FileLines();
  ASSERT_EQ(lines.size(), kThreads * kLinesEach);
  std::vector<int> next(kThreads, 0);
  for (const QString& line : lines) {
    const QStringList words = line.mid(11).split(' ');
    ASSERT_EQ(words.size(), 4) << line.toStdString();
    const int t = words[1].toInt();
    ASSERT_TRUE(t >= 0 && t < kThreads) << line.toStdString();
    EXPECT_EQ(words[2].toStdString(), payload);
    EXPECT_EQ(words[3].toInt(), next[static_cast<size_t>(t)]++);  // each thread's in order
  }
}

}  // namespace
}  // namespace kestro::testing
