// Every text the sessions and the start-up probe show, in one place.
#pragma once

namespace kestro::text {

// Status line.
inline constexpr char kOpeningPort[] = "Opening Port...";
inline constexpr char kVersionQuery[] = "Version?...";
inline constexpr char kGettingVersion[] = "Getting version...";
inline constexpr char kConnecting[] = "Connecting...";
inline constexpr char kDisconnecting[] = "Disconnecting...";
inline constexpr char kClosingPort[] = "Closing Port...";
inline constexpr char kFlashing[] = "Flashing...";
inline constexpr char kTransferDone[] = "Transfer Done!!";
inline constexpr char kVerifyDone[] = "Verify Done!!";
inline constexpr char kFailPrefix[] = "Fail! ";
inline constexpr char kDonePrefix[] = "Done! (CS=";
inline constexpr char kDoneSuffix[] = ")";
inline constexpr char kCancelled[] = "Cancelled";
inline constexpr char kNoFile[] = "No File";
inline constexpr char kConnectNotPresent[] = "Connect (IP)";
inline constexpr char kConnectOpenPort[] = "Connect (OP)";
inline constexpr char kConnectMapVersion[] = "Connect (GMV)";
inline constexpr char kConnectModuleId[] = "Connect (GID)";
inline constexpr char kConnectFirmware[] = "Connect (GFV)";
inline constexpr char kConnectSession[] = "Connect (SP)";
inline constexpr char kFlashStartFailed[] = "Flash (SF)";
inline constexpr char kFlashErrorFormat[] = "Flash (%02X)";
inline constexpr char kFlashOtherReply[] = "Flash (]";
inline constexpr char kModulePresent[] = "KQ-417T Present";
inline constexpr char kNotConnected[] = "Not Connected";

// The status texts of one region's steps: while it is written, when its write
// failed, while it is read back, when its read-back failed.
struct RegionStepTexts {
  const char* transferring;
  const char* transferFailed;
  const char* verifying;
  const char* verifyFailed;
};
// In the regions' order: PM, ID, EE, CL.
inline constexpr RegionStepTexts kRegionSteps[] = {
    {"Transferring PM...", "Transfer (PM)", "Verifying PM...", "Verify (PM)"},
    {"Transferring ID...", "Transfer (ID)", "Verifying ID...", "Verify (ID)"},
    {"Transferring EE...", "Transfer (EE)", "Verifying EE...", "Verify (EE)"},
    {"Transferring CL...", "Transfer (CL)", "Verifying CL...", "Verify (CL)"},
};

// Message boxes.
inline constexpr char kBoxNotPluggedIn[] =
    "Make sure Flash Tool is plugged into USB before starting app.";
inline constexpr char kBoxNotDetected[] = "KQ-417T Not Detected";
inline constexpr char kBoxNotPresent[] = "KQ-417T Not Present";
inline constexpr char kFindingComErrorCaption[] = "Kestro.exe - Finding COM Error";

// Message area after a flash error.
inline constexpr char kTipWrongProduct[] =
    "Troubleshoot Tip:\nKQ-417T connected to correct product?";
inline constexpr char kErrorTransferIncomplete[] =
    "Error:\nTransfer of File to KQ-417T not completed succesfully.";
// Message area when the flash report did not come within the set limit; the
// limit in seconds, formatted with %g.
inline constexpr char kErrorFlashReportTimeoutFormat[] =
    "Error:\nThe flash report did not come within %g s.";

}  // namespace kestro::text
