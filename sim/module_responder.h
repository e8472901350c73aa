// What the simulated module does with one request: the protocol side of the
// module, free of any I/O or timing.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/module_memory.h"
#include "sim/sim_config.h"

namespace kestro {

// Error codes this module puts in RSP_FLASH_ERROR replies.
constexpr uint8_t kSimErrorUnknownMap = 0x01;          // flash: connect named no known map
constexpr uint8_t kSimErrorTransferIncomplete = 0x07;  // flash: no transfer completed
constexpr uint8_t kSimErrorWriteAddress = 0x0A;        // write outside every region

// The values of the last connect request.
struct ConnectInfo {
  uint8_t mapCode = 0;
  uint8_t tagO[2] = {0, 0};
  uint16_t tagS = 0;
  uint16_t tagL = 0;
  uint16_t checksum = 0;
};

struct ModuleSessionState {
  bool connectSeen = false;        // lastConnect holds a connect's values
  bool sessionOpen = false;        // connected and not yet disconnected
  bool transferCompleted = false;  // a connect/disconnect pair since the last flash
  ConnectInfo lastConnect;
};

class ModuleResponder {
 public:
  enum class ReplyKind {
    kNone,        // no answer
    kNow,         // answer at once
    kAfterFlash,  // the final report of a flash, due after the flash delay
  };
  struct Reply {
    ReplyKind kind = ReplyKind::kNone;
    std::vector<uint8_t> payload;
  };

  // Carries out `request` (a decoded payload) and says what to answer.
  // Unknown or malformed requests change nothing and get no answer.
  Reply Handle(const std::vector<uint8_t>& request, const SimConfig& config);

  ModuleMemory& Memory() { return memory_; }
  const ModuleMemory& Memory() const { return memory_; }
  const ModuleSessionState& State() const { return state_; }

 private:
  Reply Version(const SimConfig& config) const;
  Reply Connect(const std::vector<uint8_t>& request);
  Reply Disconnect();
  Reply WriteBlock(const std::vector<uint8_t>& request);
  Reply ReadBlock(const std::vector<uint8_t>& request, const SimConfig& config) const;
  Reply StartFlash(const SimConfig& config);
  uint16_t HeldImageChecksum(int mapCode) const;

  ModuleMemory memory_;
  ModuleSessionState state_;
};

}  // namespace kestro
