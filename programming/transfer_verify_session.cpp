// The transfer/verify session: open, identify, connect, write every present
// region, read every region back, disconnect, close.
#include "base/scope_guard.h"
#include "firmware/memory_map.h"
#include "programming/module_programmer.h"

namespace kestro {

namespace {

constexpr int kProgressMax = 100;

}  // namespace

void ModuleProgrammer::RunTransferVerify() {
  m_sessionOk = false;
  BeginStatus(m_transferMode ? SessionKind::kTransfer : SessionKind::kVerify);
  host_.EnableButton(kIdOpenFile, false);
  host_.EnableButton(kIdExit, false);
  host_.EnableButton(kIdFlash, false);
  host_.SetButtonFace(kIdTransferVerify, m_transferMode ? kFaceCancelTransfer : kFaceCancelVerify);
  Refresh();
  // However the session ends: the port closed (named on the status line
  // after a success), then the buttons back as they were.
  const ScopeGuard cleanUp([this] {
    m_connected = false;
    if (m_portState != 0) {
      if (m_sessionOk) {
        SetStage(SessionStage::kClose);
        Refresh();
      }
      FinishPort();
    }
    if (m_sessionOk) {
      EndStatus(SessionPhase::kSucceeded);
      host_.EnableButton(kIdFlash, true);
    }
    host_.SetButtonFace(kIdTransferVerify, m_transferMode ? kFaceTransfer : kFaceVerify);
    host_.EnableButton(kIdOpenFile, true);
    host_.EnableButton(kIdExit, true);
    Refresh();
  });

  BeginStage(stage::kConnect);
  if (!OpenAndIdentify()) return FailStage();
  SetStage(SessionStage::kConnect);
  Refresh();
  if (!Note(client_.Connect(m_image, imageChecksum_))) return FailStage();
  m_connected = true;

  if (m_transferMode && !TransferRegions(true)) return FailStage();
  if (!TransferRegions(false)) return FailStage();

  // The module is told only after a fully successful session.
  m_sessionOk = true;
  BeginStage(stage::kDisconnect);
  SetStage(SessionStage::kDisconnect);
  Refresh();
  if (!Note(client_.Disconnect())) {
    m_sessionOk = false;
    return FailStage();
  }
}

bool ModuleProgrammer::TransferRegions(bool writing) {
  BeginStage(writing ? stage::kWrite : stage::kVerify);
  for (int i = 0; i < kMemoryRegionCount; ++i) {
    const auto region = static_cast<MemoryRegion>(i);
    if (RegionBytes(m_image, region).empty()) continue;
    SetStage(writing ? SessionStage::kWrite : SessionStage::kVerify, region);
    Refresh();
    if (!TransferRegion(writing, region)) return false;
  }
  return true;
}

bool ModuleProgrammer::TransferRegion(bool writing, MemoryRegion region) {
  if (ModuleClient::SentInBlocks(region)) host_.SetProgressRange(0, kProgressMax);
  const auto progress = [this](int percent) {
    status_.progress = percent;
    host_.SetProgressPos(percent);
    Refresh();
  };
  const StepResult result = writing ? client_.Write(m_image, region, progress)
                                    : client_.Verify(m_image, region, progress);
  if (stageOpen_) record_.stages.back().fileBytes += result.fileBytes;
  status_.progress = 0;
  host_.SetProgressPos(0);
  Refresh();
  return Note(result);
}

void ModuleProgrammer::FailStage() {
  EndStage(false);
  EndStatus(SessionPhase::kFailed);
}

}  // namespace kestro
