// What a session did, stage by stage: how long each stage took, how many bytes
// of the file it wrote or read back and how many bytes crossed the line. For
// summaries and machine-readable results; the status texts stay the session's
// own account.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestro {

// The stages, as results name them.
namespace stage {
inline constexpr char kConnect[] = "connect";        // open, identify, connect
inline constexpr char kWrite[] = "write";            // the file's regions written
inline constexpr char kVerify[] = "verify";          // the regions read back and compared
inline constexpr char kDisconnect[] = "disconnect";  // disconnect and close after a success
inline constexpr char kIdentify[] = "identify";      // open and identify before a flash
inline constexpr char kFlash[] = "flash";            // start request and the wait for the report
}  // namespace stage

struct StageRecord {
  std::string name;     // one of the stage names above
  int64_t startMs = 0;  // since the session began
  int64_t durationMs = 0;
  uint64_t fileBytes = 0;  // bytes of the file written, or read back and found equal
  uint64_t lineBytesSent = 0;
  uint64_t lineBytesReceived = 0;
  bool completed = false;  // false: the session failed or was cancelled in it
};

struct SessionRecord {
  std::vector<StageRecord> stages;
  int64_t startedAtMs = 0;  // wall clock, ms since 1970-01-01 UTC; 0: no session yet
  int64_t durationMs = 0;
  uint64_t lineBytesSent = 0;
  uint64_t lineBytesReceived = 0;
  int baud = 0;

  // The stage named `name`, or nullptr.
  const StageRecord* Stage(const char* name) const {
    for (const StageRecord& s : stages) {
      if (s.name == name) return &s;
    }
    return nullptr;
  }
};

}  // namespace kestro
