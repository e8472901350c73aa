// One unit's record as a JSON object: every field there from the start (null
// where unknown), a failure only on a failed job, a cancel with or without
// its signal, and the stages' figures summed for the summary line.
#include "results/unit_result.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace kestro::testing {
namespace {

// The write and verify stages give the figures checked later. Their third values, 600 + 400, make
// the 1000 ms and their fourth values make the 512 file bytes. Their fifth and sixth values, 600 +
// 100 + 200 + 500, make the 1400 line bytes.
SessionRecord TransferRecord() {
  SessionRecord record;
  record.startedAtMs = 1'700'000'000'000;
  record.durationMs = 1200;
  record.baud = 19200;
  record.lineBytesSent = 900;
  record.lineBytesReceived = 700;
  record.stages = {{stage::kConnect, 0, 100, 0, 20, 30, true},
                   {stage::kWrite, 100, 600, 512, 600, 100, true},
                   {stage::kVerify, 700, 400, 512, 200, 500, true},
                   {stage::kDisconnect, 1100, 100, 0, 80, 70, true}};
  return record;
}

// Every outcome built here is a transfer; only its result, failed step and cause vary.
SessionOutcome Outcome(SessionOutcome::Result result, const char* step, const char* cause) {
  SessionOutcome outcome;
  outcome.kind = SessionOutcome::Kind::kTransfer;
  outcome.result = result;
  outcome.failedStep = step;
  outcome.cause = cause;
  return outcome;
}

// No session is added, so every per-session field must still appear, as null rather than missing.
TEST(UnitResult, EveryFieldIsThereFromTheStartAndUnknownsAreNull) {
  UnitResult result(QStringLiteral("kestro"), QStringLiteral("station"));
  // The exit status passed to Finish shows up as exitStatus, and the false flag as succeeded.
  result.Finish("Not Connected", false, 4);
  const QJsonObject json = result.Json();
  EXPECT_EQ(json[QStringLiteral("schema")].toString(), QLatin1String(kResultSchemaName));
  EXPECT_EQ(json[QStringLiteral("version")].toInt(), kResultSchemaVersion);
  EXPECT_EQ(json[QStringLiteral("program")].toString(), QStringLiteral("kestro"));
  EXPECT_EQ(json[QStringLiteral("command")].toString(), QStringLiteral("station"));
  for (const char* field : {"port", "module", "file", "flash", "failure", "baud"}) {
    ASSERT_TRUE(json.contains(QLatin1String(field))) << field;
    EXPECT_TRUE(json[QLatin1String(field)].isNull()) << field;
  }
  EXPECT_EQ(json[QStringLiteral("exitStatus")].toInt(), 4);
  EXPECT_FALSE(json[QStringLiteral("succeeded")].toBool());
}

TEST(UnitResult, AFailureIsKeptOnlyForAFailedJob) {
  const struct {
    const char* name;
    SessionOutcome::Result result;
    bool succeeded;
    bool hasFailure;
    bool cancelled;
  } cases[] = {
      {"passed", SessionOutcome::Result::kSucceeded, true, false, false},
      {"failed", SessionOutcome::Result::kFailed, false, true, false},
      {"cancelled", SessionOutcome::Result::kCancelled, false, true, true},
  };
  for (const auto& c : cases) {
    UnitResult result(QStringLiteral("kestro-cli"), QStringLiteral("transfer"));
    // A passed job gets an empty step and cause, which must not turn into a failure object.
    result.AddSession(Outcome(c.result, c.succeeded ? "" : "Transfer (EE)",
                              c.succeeded ? "" : "no reply from the module"),
                      TransferRecord());
    result.Finish(c.succeeded ? "Transfer Done!!" : "Fail! Transfer (EE)", c.succeeded,
                  c.succeeded ? 0 : 1);
    const QJsonObject json = result.Json();
    EXPECT_EQ(json[QStringLiteral("stages")].toArray().size(), 4) << c.name;
    // The baud reaches the JSON from the session record, 19200 here.
    EXPECT_EQ(json[QStringLiteral("baud")].toInt(), 19200) << c.name;
    ASSERT_EQ(json[QStringLiteral("failure")].isObject(), c.hasFailure) << c.name;
    if (!c.hasFailure) continue;
    const QJsonObject failure = json[QStringLiteral("failure")].toObject();
    EXPECT_EQ(failure[QStringLiteral("step")].toString(), QStringLiteral("Transfer (EE)"))
        << c.name;
    EXPECT_EQ(failure[QStringLiteral("cancelled")].toBool(), c.cancelled) << c.name;
    // SetCancelledBy is never called in these cases, so the signal stays null even for the
    // cancelled result.
    EXPECT_TRUE(failure[QStringLiteral("signal")].isNull()) << c.name;
  }
}

// A cancel names its signal; a Stop by the user names none (null).
TEST(UnitResult, ACancelNamesItsSignalOrNone) {
  // One run names SIGTERM and one passes an empty QString, which must come out as a null signal.
  for (const QString& signal : {QStringLiteral("SIGTERM"), QString()}) {
    UnitResult result(QStringLiteral("kestro"), QStringLiteral("station"));
    result.SetCancelledBy(signal);
    result.Finish("Not Connected", false, 130);
    const QJsonObject failure = result.Json()[QStringLiteral("failure")].toObject();
    EXPECT_TRUE(failure[QStringLiteral("cancelled")].toBool());
    // No session was added before the cancel, so the failure's stage is "start".
    EXPECT_EQ(failure[QStringLiteral("stage")].toString(), QStringLiteral("start"));
    if (signal.isEmpty()) {
      EXPECT_TRUE(failure[QStringLiteral("signal")].isNull());
    } else {
      EXPECT_EQ(failure[QStringLiteral("signal")].toString(), signal);
    }
  }
}

// The summary line's figures: the file bytes and times of the write and
// verify stages, and the line bytes they took.
TEST(UnitResult, TransferFiguresSumTheWriteAndVerifyStages) {
  UnitResult result(QStringLiteral("kestro-cli"), QStringLiteral("transfer"));
  result.AddSession(Outcome(SessionOutcome::Result::kSucceeded, "", ""), TransferRecord());
  // Only the write and verify stages count. Connect and disconnect add nothing to the bytes, time
  // or line bytes.
  const UnitResult::TransferFigures figures = result.Transfer();
  EXPECT_EQ(figures.written, 512u);
  EXPECT_EQ(figures.readBack, 512u);
  EXPECT_EQ(figures.ms, 1000);
  EXPECT_EQ(figures.lineBytes, 600u + 100u + 200u + 500u);
  EXPECT_EQ(figures.baud, 19200);
  // With 1400 line bytes over 1000 ms the expected value works out to 1400 × 10000 / 1000 = 14000.
  EXPECT_DOUBLE_EQ(figures.EffectiveBaud(), 1400.0 * 10000.0 / 1000.0);
}

}  // namespace
}  // namespace kestro::testing
