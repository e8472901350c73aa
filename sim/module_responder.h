// What the simulated module does with one request: the protocol side of the
// module, free of any I/O or timing.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/reply_layout.h"
#include "protocol/request_layout.h"
#include "sim/module_memory.h"
#include "sim/sim_config.h"

namespace kestro {

// The module answers with these RSP_FLASH_ERROR codes: kFlashErrorUnknownMap
// when a flash finds that the last connect named no known map,
// kFlashErrorTransferIncomplete when a flash finds no completed transfer, and
// kFlashErrorWriteAddress to a write outside every region.
struct ModuleSessionState {
  bool connectSeen = false;        // lastConnect holds a connect's values
  bool sessionOpen = false;        // connected and not yet disconnected
  bool transferCompleted = false;  // a connect/disconnect pair since the last flash
  ConnectParameters lastConnect;   // the values of the last connect request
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
  Reply Connect(const ConnectParameters& connect);
  Reply Disconnect();
  Reply WriteBlock(const std::vector<uint8_t>& request);
  Reply ReadBlock(const std::vector<uint8_t>& request, const SimConfig& config) const;
  Reply StartFlash(const SimConfig& config);
  uint16_t HeldImageChecksum(int mapCode) const;

  ModuleMemory memory_;
  ModuleSessionState state_;
};

}  // namespace kestro
