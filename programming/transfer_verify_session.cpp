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
  // Cleared first, so that every early return below reaches the clean-up as a failure: no close
  // stage, no success, and Flash left disabled.
  sessionOk_ = false;
  BeginStatus(transferMode_ ? SessionKind::kTransfer : SessionKind::kVerify);
  host_.EnableButton(kIdOpenFile, false);
  host_.EnableButton(kIdExit, false);
  host_.EnableButton(kIdFlash, false);
  // While the session runs, the same button shows its cancel face; the clean-up puts the plain
  // face back.
  host_.SetButtonFace(kIdTransferVerify, transferMode_ ? kFaceCancelTransfer : kFaceCancelVerify);
  Refresh();
  // However the session ends: the port closed (named on the status line
  // after a success), then the buttons back as they were.
  const ScopeGuard cleanUp([this] {
    connected_ = false;
    if (portState_ != 0) {
      if (sessionOk_) {
        SetStage(SessionStage::kClose);
        Refresh();
      }
      FinishPort();
    }
    if (sessionOk_) {
      EndStatus(SessionPhase::kSucceeded);
      host_.EnableButton(kIdFlash, true);
    }
    host_.SetButtonFace(kIdTransferVerify, transferMode_ ? kFaceTransfer : kFaceVerify);
    host_.EnableButton(kIdOpenFile, true);
    host_.EnableButton(kIdExit, true);
    Refresh();
  });

  BeginStage(stage::kConnect);
  // Each failing step returns through FailStage, which ends the stage and the status as failed;
  // the guard then closes the port if it was opened.
  if (!OpenAndIdentify()) return FailStage();
  SetStage(SessionStage::kConnect);
  Refresh();
  if (!Note(client_.Connect(image_, imageChecksum_))) return FailStage();
  // Set only after the connect request succeeded; the guard clears it again however the session
  // ends.
  connected_ = true;

  // A transfer writes every present region and then reads them all back; a verify only reads back.
  if (transferMode_ && !TransferRegions(true)) return FailStage();
  if (!TransferRegions(false)) return FailStage();

  // The module is told only after a fully successful session.
  sessionOk_ = true;
  BeginStage(stage::kDisconnect);
  SetStage(SessionStage::kDisconnect);
  Refresh();
  if (!Note(client_.Disconnect())) {
    // A failed disconnect undoes the success, so the guard shows neither the close stage nor the
    // success and keeps Flash disabled.
    sessionOk_ = false;
    return FailStage();
  }
}

bool ModuleProgrammer::TransferRegions(bool writing) {
  BeginStage(writing ? stage::kWrite : stage::kVerify);
  // Regions go in enum order; one with no bytes in the image is skipped, and the first failing
  // region ends the pass with false.
  for (int i = 0; i < kMemoryRegionCount; ++i) {
    const auto region = static_cast<MemoryRegion>(i);
    if (RegionBytes(image_, region).empty()) continue;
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
  const StepResult result =
      writing ? client_.Write(image_, region, progress) : client_.Verify(image_, region, progress);
  // The bytes this step handled are added to the last stage record only while a stage is open.
  if (stageOpen_) record_.stages.back().fileBytes += result.fileBytes;
  // Progress returns to 0 whatever the outcome, before the result is judged.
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
