// The module's side of a session, one request at a time: the port, the packet
// link over it and the requests of the protocol (identify, connect, write and
// read back a region, disconnect, start the flash and wait for its report).
// Each operation answers with a typed result; the client shows nothing and
// knows no session.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "firmware/firmware_image.h"
#include "link/comm_port.h"
#include "link/packet_link.h"
#include "programming/session_status.h"
#include "protocol/reply_layout.h"

namespace kestro {

// What the module said about itself in its last identify reply.
struct ModuleIdentity {
  int8_t mapVersion = 0;
  int32_t moduleId = 0;  // 0 until the module has answered
  double firmwareVersion = 0;
  uint8_t readBlockSize = 0;
  uint8_t writeBlockSize = 0;
};

// How one operation went: StageFault::kNone when it worked.
struct StepResult {
  StageFault fault = StageFault::kNone;
  // The cause of the last exchange: kNone when it worked, also when its reply
  // was then refused.
  ExchangeCause cause = ExchangeCause::kNone;
  std::string systemText;  // the system's words when the port went away
  // Write and verify: bytes of the file written, or read back and found
  // equal, before the region ended.
  uint64_t fileBytes = 0;

  bool Ok() const { return fault == StageFault::kNone; }
};

// What one look for the flash report found.
struct ReportPoll {
  enum class Kind {
    kNothing,   // no report yet
    kReport,    // a whole frame came: `report`
    kPortLost,  // the port went away: no report can come
    kBabbling,  // bytes keep coming that make no frame
  };
  Kind kind = Kind::kNothing;
  FlashReport report;
  std::string systemText;  // with kPortLost, the system's words
};

class ModuleClient {
 public:
  // Told, before each block of a region sent in blocks, how far through the
  // region the transfer is, 0 to 99.
  using BlockProgress = std::function<void(int percent)>;

  ModuleClient();
  ModuleClient(const ModuleClient&) = delete;
  ModuleClient& operator=(const ModuleClient&) = delete;

  // --- The port ------------------------------------------------------------
  CommPort& Port() { return port_; }
  const CommPort& Port() const { return port_; }
  // Opens the port (named by Port().InitPort) and drops input left from
  // before: 1 when open, else 0 or -1 as CommPort::OpenPort says.
  int Open();
  // Takes a reply that a cancel left on its way off the line, so that the next
  // session does not take it for its own, then closes the port: as
  // CommPort::ClosePort says.
  int Close();
  // The waits and attempts of every exchange (the module's own by default).
  void SetTimings(const ExchangeTimings& timings) { link_.SetTimings(timings); }

  // --- Cancel --------------------------------------------------------------
  // Ends the wait under way at once; every exchange fails until ClearAbort.
  void RequestAbort();
  void ClearAbort() { abort_ = false; }
  bool AbortRequested() const { return abort_; }

  // --- Requests ------------------------------------------------------------
  // The version request and the checks of the module's identity; of the
  // checks that fail, the last names the fault. A whole version reply is kept
  // in Identity() whether or not the checks pass.
  StepResult Identify();
  const ModuleIdentity& Identity() const { return identity_; }
  // The connect request for `image`, announcing `imageChecksum`.
  StepResult Connect(const FirmwareImage& image, uint16_t imageChecksum);
  StepResult Disconnect();
  // Writes `region` of `image` to the module, or reads it back and compares
  // every byte: in blocks of the module's block size (SentInBlocks), or in
  // one request. A failed block ends the region.
  StepResult Write(const FirmwareImage& image, MemoryRegion region,
                   const BlockProgress& progress = nullptr);
  StepResult Verify(const FirmwareImage& image, MemoryRegion region,
                    const BlockProgress& progress = nullptr);
  // True for the regions that travel in blocks; the others go in one request.
  static bool SentInBlocks(MemoryRegion region);

  // The flash start request, sent once; no reply is awaited.
  StepResult StartFlash();
  // The wait for the flash report: BeginReportWait drops a partial frame left
  // from before; PollReport looks once without waiting (a report whose bytes
  // are still arriving is kept until it is whole); WaitForReport waits up to
  // `ms` for a byte, or less when the port goes or a cancel comes.
  void BeginReportWait();
  ReportPoll PollReport();
  void WaitForReport(int ms);

 private:
  enum class Direction { kWrite, kVerify };
  struct Region;
  StepResult Transfer(const FirmwareImage& image, MemoryRegion region, Direction direction,
                      const BlockProgress& progress);
  // One write or read-back request for `count` bytes at `offset` of a region.
  bool WriteBlock(const Region& region, uint32_t offset, uint8_t count, StepResult& result);
  bool VerifyBlock(const Region& region, uint32_t offset, uint8_t count, StepResult& result);
  // Sends the request, and awaits the reply when `expectReply`; a failure
  // leaves its fault and cause in `result`.
  bool Exchange(bool expectReply, StepResult& result);
  // True when the reply is an acknowledgement; else the request was refused.
  bool Acknowledged(StepResult& result);

  CommPort port_;
  PacketLink link_;
  ModuleIdentity identity_;
  bool abort_ = false;
};

}  // namespace kestro
