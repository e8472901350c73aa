// The transfer/verify session: open, identify, connect, write every present
// region, read every region back, disconnect, close.
#include "firmware/memory_map.h"
#include "programming/module_programmer.h"

namespace kestro {

namespace {

enum TransferState : int {
  kStart = 0,
  kFinish = 1,
  kTransfer = 2,
  kVerify = 3,
  kSucceeded = 4,
  kFailed = 5,
};

constexpr int kProgressMax = 100;

}  // namespace

bool ModuleProgrammer::TransferVerifyStep() {
  switch (g_transferState) {
    case kStart:
      m_sessionOk = false;
      BeginStatus(m_transferMode ? SessionKind::kTransfer : SessionKind::kVerify);
      host_.EnableButton(kIdOpenFile, false);
      host_.EnableButton(kIdExit, false);
      host_.EnableButton(kIdFlash, false);
      host_.SetButtonFace(kIdTransferVerify,
                          m_transferMode ? kFaceCancelTransfer : kFaceCancelVerify);
      Refresh();
      BeginStage(stage::kConnect);
      if (!OpenAndIdentify()) {
        g_transferState = kFailed;
        return true;
      }
      SetStage(SessionStage::kConnect);
      Refresh();
      if (!Note(client_.Connect(m_image, imageChecksum_))) {
        g_transferState = kFailed;
        return true;
      }
      m_connected = true;
      g_transferState = m_transferMode ? kTransfer : kVerify;
      return true;

    case kTransfer:
    case kVerify: {
      const bool writing = g_transferState == kTransfer;
      BeginStage(writing ? stage::kWrite : stage::kVerify);
      for (int i = 0; i < kMemoryRegionCount; ++i) {
        const auto region = static_cast<MemoryRegion>(i);
        if (RegionBytes(m_image, region).empty()) continue;
        SetStage(writing ? SessionStage::kWrite : SessionStage::kVerify, region);
        Refresh();
        if (!TransferRegion(writing, region)) {
          g_transferState = kFailed;
          return true;
        }
      }
      g_transferState = writing ? kVerify : kSucceeded;
      return true;
    }

    case kSucceeded:
      m_sessionOk = true;
      g_transferState = kFinish;
      return true;

    case kFailed:
      EndStage(false);
      EndStatus(SessionPhase::kFailed);
      g_transferState = kFinish;
      return true;

    default:  // kFinish, and any unknown state
      if (m_connected) {
        // The module is told only after a fully successful session.
        if (m_sessionOk) {
          BeginStage(stage::kDisconnect);
          SetStage(SessionStage::kDisconnect);
          Refresh();
          if (!Note(client_.Disconnect())) {
            m_sessionOk = false;
            g_transferState = kFailed;
            return true;
          }
        }
        m_connected = false;
      }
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
      g_transferState = kStart;
      return false;
  }
}

bool ModuleProgrammer::TransferRegion(bool writing, MemoryRegion region) {
  const bool inBlocks = ModuleClient::SentInBlocks(region);
  if (inBlocks) host_.SetProgressRange(0, kProgressMax);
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

}  // namespace kestro
