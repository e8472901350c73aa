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

struct RegionStep {
  MemoryRegion region;
  std::vector<uint8_t> FirmwareImage::*buffer;
  bool (ModuleProgrammer::*write)();
  bool (ModuleProgrammer::*verify)();
};

// In the order the regions go to the module.
const RegionStep kRegionSteps[] = {
    {MemoryRegion::kPm, &FirmwareImage::pm, &ModuleProgrammer::WritePM,
     &ModuleProgrammer::VerifyPM},
    {MemoryRegion::kId, &FirmwareImage::id, &ModuleProgrammer::WriteID,
     &ModuleProgrammer::VerifyID},
    {MemoryRegion::kEe, &FirmwareImage::ee, &ModuleProgrammer::WriteEE,
     &ModuleProgrammer::VerifyEE},
    {MemoryRegion::kCl, &FirmwareImage::cl, &ModuleProgrammer::WriteCL,
     &ModuleProgrammer::VerifyCL},
};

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
      if (!ConnectModule()) {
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
      for (const RegionStep& step : kRegionSteps) {
        if ((m_image.*step.buffer).empty()) continue;
        SetStage(writing ? SessionStage::kWrite : SessionStage::kVerify, step.region);
        Refresh();
        if (!(this->*(writing ? step.write : step.verify))()) {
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
          if (!DisconnectModule()) {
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

}  // namespace kestro
