// How a session ended, as a value: what front ends decide success on and name
// a failure by, without reading the status text. Each failed stage and region
// is judged on the typed outcome and on the text the status line shows.
#include <gtest/gtest.h>

#include <QTimer>
#include <functional>
#include <optional>

#include "programming/status_texts.h"
#include "tests/support/session_fixture.h"

namespace kestro::testing {
namespace {

using Kind = SessionOutcome::Kind;
using Result = SessionOutcome::Result;

// Every test starts with a short reply timeout, an image that has every region, and a module Probe
// found. Silence ends a session quickly, and each stage can be reached.
class SessionOutcomeTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ExchangeTimings quick;
    quick.replyByteTimeoutMs = 100;  // a silent module costs little
    programmer.SetExchangeTimings(quick);
    LoadImage(4);  // every region present
    Probe();
  }

  // Requests of a transfer before `region` is written (kWrite) or read back
  // (kVerify), in blocks of 64 or whole; for any other stage, before the
  // disconnect.
  size_t RequestsBefore(SessionStage stage, MemoryRegion region) const {
    // The count starts at the version and connect requests. Each region in enum order then adds
    // size/64 requests or 1, first for the write pass and then for the verify pass.
    size_t n = 2;  // version, connect
    for (const SessionStage pass : {SessionStage::kWrite, SessionStage::kVerify}) {
      for (int i = 0; i < kMemoryRegionCount; ++i) {
        const auto r = static_cast<MemoryRegion>(i);
        // The count returns before adding this region's own requests, so it is the index of the
        // region's first request. If no region matches, as for kDisconnect, the loop runs out and
        // gives the index after the last read.
        if (pass == stage && r == region) return n;
        n += ModuleClient::SentInBlocks(r) ? RegionOf(*programmer.Image().memoryMap, r).size / 64
                                           : 1;
      }
    }
    return n;
  }

  // The module falls silent at request `index` (0: the version request).
  void SilentFrom(size_t index) {
    // The first `index` requests get no fault. For example, SilentFrom(2) lets the version and
    // connect through and silences the first write.
    std::vector<FaultSet> faults(index, kFaultNone);
    faults.push_back(kFaultSilence);
    sim.ScriptFaults(faults);
  }

  void Run(Kind kind) {
    // A transfer and a verify go through the same entry point, and the transfer mode tells them
    // apart.
    if (kind == Kind::kFlash) {
      programmer.OnFlash();
    } else {
      programmer.SetTransferMode(kind == Kind::kTransfer);
      programmer.OnTransferVerify();
    }
  }
};

// A success leaves no failed step, cause or stage. Only a flash outcome carries the checksum, as
// both a number and the text in "Done! (CS=...)".
TEST_F(SessionOutcomeTest, SuccessesCarryTheirKindAndTheFlashChecksum) {
  programmer.OnTransferVerify();
  SessionOutcome o = programmer.LastOutcome();
  EXPECT_EQ(o.kind, Kind::kTransfer);
  EXPECT_TRUE(o.Succeeded());
  EXPECT_TRUE(o.failedStep.empty() && o.cause.empty());
  EXPECT_EQ(o.failedStage, SessionStage::kNone);
  EXPECT_EQ(host.status, text::kTransferDone);

  programmer.SetTransferMode(false);
  programmer.OnTransferVerify();
  EXPECT_EQ(programmer.LastOutcome().kind, Kind::kVerify);
  EXPECT_TRUE(programmer.LastOutcome().Succeeded());
  EXPECT_EQ(host.status, text::kVerifyDone);

  programmer.OnFlash();
  o = programmer.LastOutcome();
  EXPECT_EQ(o.kind, Kind::kFlash);
  EXPECT_TRUE(o.Succeeded());
  ASSERT_TRUE(o.flashChecksumValue.has_value());
  EXPECT_EQ(*o.flashChecksumValue, ComputeImageChecksum(programmer.Image()));
  EXPECT_EQ(o.flashChecksum, ChecksumText(programmer.Image()));
  EXPECT_EQ(host.status, "Done! (CS=" + o.flashChecksum + ")");
  EXPECT_EQ(StatusText(programmer.Status()), host.status);
}

// Each case gives the session kind, the setup that breaks it, and every field and text the outcome
// must then show.
struct FailureCase {
  const char* name;
  Kind kind;
  std::function<void()> arrange;  // makes the session fail where the case says
  SessionStage stage;
  std::optional<MemoryRegion> region;
  StageFault fault;
  ExchangeCause exchangeCause;
  const char* status;  // the status line at the end
  const char* cause;
};

TEST_F(SessionOutcomeTest, EachFailedStageAndRegionIsNamedByValueAndText) {
  const auto identity = [this](const char* id) {
    SetSimConfig([id](SimConfig& c) { c.identity = id; });
  };
  // This sets how the simulated module answers the flash wait: its outcome, its error code, and
  // any raw reply bytes.
  const auto flashReport = [this](FlashOutcome outcome, uint8_t code,
                                  std::vector<uint8_t> reply = {}) {
    SetSimConfig([=](SimConfig& c) {
      c.flashOutcome = outcome;
      c.flashErrorCode = code;
      c.flashReply = reply;
    });
  };
  // The module falls silent at the first request of a region's write or
  // read-back (or at the disconnect), or gives that request's every attempt
  // `fault`.
  const auto silentAt = [this](SessionStage stage, MemoryRegion region) {
    SilentFrom(RequestsBefore(stage, region));
  };
  // The region's first request gets the same fault on three attempts in a row, so its retries run
  // out.
  const auto troubleAt = [this](SessionStage stage, MemoryRegion region, FaultSet fault) {
    std::vector<FaultSet> faults(RequestsBefore(stage, region), kFaultNone);
    faults.insert(faults.end(), {fault, fault, fault});
    sim.ScriptFaults(faults);
  };
  const FailureCase cases[] = {
      {"no module at start-up", Kind::kTransfer, [this] { Probe("/nonexistent/kestro-port"); },
       SessionStage::kOpen, std::nullopt, StageFault::kNotPresent, ExchangeCause::kNone,
       "Fail! Connect (IP)", "no module found at start-up: the port could not be opened: "},
      // A failed identify names the identify stage; the step is what the status
      // line shows while the version request is under way.
      {"identify, silent", Kind::kTransfer, [this] { SilentFrom(0); }, SessionStage::kIdentify,
       std::nullopt, StageFault::kExchange, ExchangeCause::kNoReply, "Fail! Version?...",
       "no reply from the module"},
      {"identify before a flash, silent", Kind::kFlash, [this] { SilentFrom(0); },
       SessionStage::kIdentify, std::nullopt, StageFault::kExchange, ExchangeCause::kNoReply,
       "Fail! Getting version...", "no reply from the module"},
      {"identify, short reply", Kind::kVerify,
       [this] { SetSimConfig([](SimConfig& c) { c.versionReplyLength = 6; }); },
       SessionStage::kIdentify, std::nullopt, StageFault::kRefused, ExchangeCause::kNone,
       "Fail! Version?...", "the module's answer was refused"},
      {"identify, map version", Kind::kTransfer,
       [this] { SetSimConfig([](SimConfig& c) { c.mapVersion = 'B'; }); }, SessionStage::kIdentify,
       std::nullopt, StageFault::kMapVersion, ExchangeCause::kNone, "Fail! Connect (GMV)",
       "the module's answer was refused"},
      {"identify, module id", Kind::kFlash, [&] { identity("066"); }, SessionStage::kIdentify,
       std::nullopt, StageFault::kModuleId, ExchangeCause::kNone, "Fail! Connect (GID)",
       "the module's answer was refused"},
      {"identify, firmware", Kind::kTransfer,
       [this] { SetSimConfig([](SimConfig& c) { c.firmware = "0.01"; }); }, SessionStage::kIdentify,
       std::nullopt, StageFault::kFirmwareVersion, ExchangeCause::kNone, "Fail! Connect (GFV)",
       "the module's answer was refused"},
      {"connect, busy", Kind::kTransfer,
       [this] {
         // The version request goes through, and the connect gets three busy replies.
         sim.ScriptFaults({kFaultNone, kFaultBusy, kFaultBusy, kFaultBusy});
       },
       SessionStage::kConnect, std::nullopt, StageFault::kExchange, ExchangeCause::kBusy,
       "Fail! Connect (SP)", "the module stayed busy"},
      {"write PM", Kind::kTransfer, [&] { silentAt(SessionStage::kWrite, MemoryRegion::kPm); },
       SessionStage::kWrite, MemoryRegion::kPm, StageFault::kExchange, ExchangeCause::kNoReply,
       "Fail! Transfer (PM)", "no reply from the module"},
      {"write ID", Kind::kTransfer, [&] { silentAt(SessionStage::kWrite, MemoryRegion::kId); },
       SessionStage::kWrite, MemoryRegion::kId, StageFault::kExchange, ExchangeCause::kNoReply,
       "Fail! Transfer (ID)", "no reply from the module"},
      {"write EE, busy", Kind::kTransfer,
       [&] { troubleAt(SessionStage::kWrite, MemoryRegion::kEe, kFaultBusy); },
       SessionStage::kWrite, MemoryRegion::kEe, StageFault::kExchange, ExchangeCause::kBusy,
       "Fail! Transfer (EE)", "the module stayed busy"},
      {"write CL", Kind::kTransfer, [&] { silentAt(SessionStage::kWrite, MemoryRegion::kCl); },
       SessionStage::kWrite, MemoryRegion::kCl, StageFault::kExchange, ExchangeCause::kNoReply,
       "Fail! Transfer (CL)", "no reply from the module"},
      {"verify PM after the write", Kind::kTransfer,
       [&] { silentAt(SessionStage::kVerify, MemoryRegion::kPm); }, SessionStage::kVerify,
       MemoryRegion::kPm, StageFault::kExchange, ExchangeCause::kNoReply, "Fail! Verify (PM)",
       "no reply from the module"},
      {"verify ID, damaged replies", Kind::kTransfer,
       [&] { troubleAt(SessionStage::kVerify, MemoryRegion::kId, kFaultCorrupt); },
       SessionStage::kVerify, MemoryRegion::kId, StageFault::kExchange,
       ExchangeCause::kDamagedReply, "Fail! Verify (ID)",
       "damaged reply (bytes that make no valid frame)"},
      {"verify EE", Kind::kVerify,
       [&] {
         // A verify-only session sends no writes. Subtracting the two counts cancels the write
         // pass, leaving PM's reads plus the ID read, and adding 2 for version and connect gives
         // the index of EE's first read.
         std::vector<FaultSet> faults(RequestsBefore(SessionStage::kVerify, MemoryRegion::kEe) -
                                          RequestsBefore(SessionStage::kVerify, MemoryRegion::kPm) +
                                          2,
                                      kFaultNone);
         faults.push_back(kFaultSilence);
         sim.ScriptFaults(faults);
       },
       SessionStage::kVerify, MemoryRegion::kEe, StageFault::kExchange, ExchangeCause::kNoReply,
       "Fail! Verify (EE)", "no reply from the module"},
      {"verify CL, damaged replies", Kind::kTransfer,
       [&] { troubleAt(SessionStage::kVerify, MemoryRegion::kCl, kFaultCorrupt); },
       SessionStage::kVerify, MemoryRegion::kCl, StageFault::kExchange,
       ExchangeCause::kDamagedReply, "Fail! Verify (CL)",
       "damaged reply (bytes that make no valid frame)"},
      {"verify, other bytes", Kind::kVerify, [this] { sim.ResetMemory(); }, SessionStage::kVerify,
       MemoryRegion::kPm, StageFault::kDifferentBytes, ExchangeCause::kNone, "Fail! Verify (PM)",
       "the module holds other bytes than the file"},
      {"disconnect", Kind::kTransfer,
       [&] { silentAt(SessionStage::kDisconnect, MemoryRegion::kPm); }, SessionStage::kDisconnect,
       std::nullopt, StageFault::kExchange, ExchangeCause::kNoReply, "Fail! Disconnecting...",
       "no reply from the module"},
      {"flash error report", Kind::kFlash, [&] { flashReport(FlashOutcome::kError, 0x07); },
       SessionStage::kFlashWait, std::nullopt, StageFault::kFlashError, ExchangeCause::kNone,
       "Fail! Flash (07)", "the module reported a flash error"},
      {"flash report not understood", Kind::kFlash,
       [&] {
         // The simulated module sends these bytes in place of a report, and the client does not
         // recognise them.
         flashReport(FlashOutcome::kRawReply, 0, {0x7F, 0x03});
       },
       SessionStage::kFlashWait, std::nullopt, StageFault::kOtherReport, ExchangeCause::kNone,
       "Fail! Flash (]", "the module's report was not understood"},
      {"flash report too late", Kind::kFlash,
       [this] {
         // The report is held back for 60 s while the wait allows 200 ms, so the wait ends first.
         SetSimConfig([](SimConfig& c) { c.flashDelayMs = 60000; });
         programmer.SetFlashTimeout(200);
       },
       SessionStage::kFlashWait, std::nullopt, StageFault::kWaitEnded, ExchangeCause::kNone,
       "Fail! Cancelled", "the flash report did not come in time"},
      {"module unplugged during the flash wait", Kind::kFlash,
       [this] {
         SetSimConfig([](SimConfig& c) { c.flashDelayMs = 60000; });
         // The port vanishes 100 ms after the flashing status is shown, which falls inside the 60
         // s wait.
         host.onRefresh = [this] {
           if (host.status == text::kFlashing) QTimer::singleShot(100, [this] { sim.Vanish(); });
         };
       },
       SessionStage::kFlashWait, std::nullopt, StageFault::kPortLost, ExchangeCause::kPortLost,
       "Fail! Connect (OP)", "the port went away"},
      {"port gone before the session", Kind::kTransfer, [this] { sim.Vanish(); },
       SessionStage::kOpen, std::nullopt, StageFault::kPortNotOpened, ExchangeCause::kNone,
       "Fail! Connect (OP)", "the port could not be opened: "},
  };
  // Each case first undoes whatever the previous case left behind.
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a module that works, with a transfer done.
    host.onRefresh = nullptr;
    programmer.SetFlashTimeout(0);
    // An earlier case may have removed the port, and it must come back before Probe can find the
    // module.
    if (sim.Vanished()) {
      ASSERT_TRUE(sim.Revive());
    }
    sim.ClearFaults();
    sim.SetConfig(SimConfig{});
    Probe();
    programmer.SetTransferMode(true);
    programmer.OnTransferVerify();
    // A clean transfer here shows that the failure below comes from the case's own setup and not
    // from state left over from before.
    ASSERT_TRUE(programmer.LastOutcome().Succeeded());
    // After clearing, request indices in the case's setup count from this run's version request as
    // 0.
    sim.ClearRequests();

    c.arrange();
    Run(c.kind);

    const SessionOutcome& o = programmer.LastOutcome();
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(o.result, Result::kFailed);
    EXPECT_EQ(o.failedStage, c.stage);
    EXPECT_EQ(o.failedRegion, c.region);
    EXPECT_EQ(o.fault, c.fault);
    EXPECT_EQ(o.exchangeCause, c.exchangeCause);
    // Only a prefix of the cause is compared, because port failures add the system's own text
    // after "opened: ".
    EXPECT_EQ(o.cause.rfind(c.cause, 0), 0u) << o.cause;
    EXPECT_EQ(host.status, c.status);
    EXPECT_EQ(StatusText(programmer.Status()), c.status);
    // The failed step is exactly the status line without the fail prefix.
    EXPECT_EQ(text::kFailPrefix + o.failedStep, c.status);
    const bool flashError = c.fault == StageFault::kFlashError;
    // Only the flash error case sets a code, the 7 the case configured. Every other outcome holds
    // -1.
    EXPECT_EQ(o.flashErrorCode, flashError ? 7 : -1);
    EXPECT_FALSE(o.flashChecksumValue.has_value());
    const bool systemSpeaks =
        c.fault == StageFault::kPortNotOpened || c.fault == StageFault::kPortLost;
    // System text is present only for the two port faults and empty for every other fault.
    EXPECT_EQ(o.systemText.empty(), !systemSpeaks) << o.systemText;
    // kestro-cli's "no module" exit status: the failures the status line
    // names "Connect (IP)" or "Connect (OP)".
    const std::string step = o.failedStep;
    // The unreachable flag must match exactly the failures whose step is "Connect (IP)" or
    // "Connect (OP)".
    EXPECT_EQ(o.ModuleUnreachable(), step == "Connect (IP)" || step == "Connect (OP)");
  }
}

// A second press while PM is being written cancels the session. The outcome then names where it
// stopped, with cause kAborted and result kCancelled rather than kFailed.
TEST_F(SessionOutcomeTest, ACancelIsNoFailureOfTheModule) {
  bool pressed = false;
  host.onRefresh = [&] {
    // The pressed flag makes the cancel happen only once, even though the status line refreshes
    // many times during the PM write.
    if (host.status != "Transferring PM..." || pressed) return;
    pressed = true;
    programmer.OnTransferVerify();  // the cancel
  };
  programmer.OnTransferVerify();
  const SessionOutcome& o = programmer.LastOutcome();
  EXPECT_EQ(o.result, Result::kCancelled);
  EXPECT_EQ(o.failedStage, SessionStage::kWrite);
  EXPECT_EQ(o.failedRegion, MemoryRegion::kPm);
  EXPECT_EQ(o.exchangeCause, ExchangeCause::kAborted);
  EXPECT_EQ(o.failedStep, "Transfer (PM)");
  EXPECT_EQ(o.cause, "cancelled");

  // The next session is judged on its own.
  host.onRefresh = nullptr;
  programmer.OnTransferVerify();
  EXPECT_TRUE(programmer.LastOutcome().Succeeded());
}

}  // namespace
}  // namespace kestro::testing
