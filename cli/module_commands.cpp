/*
 * Implements the module commands on top of ModuleSession, and each follows the same order. It
 * makes the application object, opens a session and, for file commands, loads the file. It then
 * chooses the port, probes the module, presses one or two programmer buttons and ends through
 * Finish or FinishRefusedFile. Ending there gives every command the same exit statuses and JSON
 * result. A failure before the probe ends the command early. RunPortsCommand makes no session: it
 * only lists serial ports, as one JSON line or as one text line per port.
 */
#include "cli/module_commands.h"

#include <QJsonArray>
#include <QJsonObject>
#include <cstdio>

#include "base/terminal_text.h"
#include "cli/commands.h"
#include "cli/event_loop_app.h"
#include "cli/json_line.h"
#include "cli/module_session.h"
#include "link/port_discovery.h"
#include "programming/status_texts.h"
#include "results/unit_result.h"

namespace kestro {

namespace {

// Writes the file, reads it back and prints the summary; true when the
// session succeeded.
bool RunTransfer(ModuleSession& session, bool write) {
  ModuleProgrammer& programmer = session.Programmer();
  // The mode is set before the press so the button acts in it: true writes and then reads back,
  // false only reads back.
  programmer.SetTransferMode(write);
  session.Press(&ModuleProgrammer::OnTransferVerify);
  // The summary prints only on success and when not quiet. The return value reads the outcome of
  // the press just made.
  session.PrintTransferSummary();
  return programmer.LastOutcome().Succeeded();
}

}  // namespace

int RunTransferCommand(const CommandOptions& options) {
  // Made before anything else. From then on numbers are printed with a point whatever the locale.
  EventLoopApp();
  ModuleSession session(options, "transfer");
  if (!session.Ready()) return session.Finish(false);
  // A refused file ends with status 3 before any port is touched.
  if (!session.LoadFile(options.positional.front())) return session.FinishRefusedFile();
  // ChoosePort also returns true when no module was found, leaving the probe to report it.
  if (!session.ChoosePort()) return session.Finish(false);
  session.Probe();
  // --verify-only passes write as false, so only the read-back runs.
  return session.Finish(RunTransfer(session, !options.verifyOnly));
}

int RunProgramCommand(const CommandOptions& options) {
  EventLoopApp();
  ModuleSession session(options, "program");
  if (!session.Ready()) return session.Finish(false);
  if (!session.LoadFile(options.positional.front())) return session.FinishRefusedFile();
  if (!session.ChoosePort()) return session.Finish(false);
  session.Probe();
  // The module programs its product only from a file it holds and that read
  // back as written.
  if (!RunTransfer(session, true)) return session.Finish(false);
  // The flash outcome, not the transfer's, decides the final status.
  session.Press(&ModuleProgrammer::OnFlash);
  return session.Finish(session.Programmer().LastOutcome().Succeeded());
}

int RunFlashCommand(const CommandOptions& options) {
  EventLoopApp();
  ModuleSession session(options, "flash");
  // No file is loaded here: the module programs its product from what the last transfer left.
  if (!session.Ready()) return session.Finish(false);
  if (!session.ChoosePort()) return session.Finish(false);
  session.Probe();
  session.Press(&ModuleProgrammer::OnFlash);
  return session.Finish(session.Programmer().LastOutcome().Succeeded());
}

int RunIdentifyCommand(const CommandOptions& options) {
  EventLoopApp();
  ModuleSession session(options, "identify");
  if (!session.Ready()) return session.Finish(false);
  if (!session.ChoosePort()) return session.Finish(false);
  session.Probe();
  ModuleProgrammer& programmer = session.Programmer();
  const ModuleIdentity& identity = programmer.Identity();
  // A moduleId of 0 is taken as no identity read, and nothing is printed.
  if (identity.moduleId != 0 && !options.quiet) {
    FILE* out = session.Out();
    // mapVersion is printed as a single character.
    const std::string letter(1, static_cast<char>(identity.mapVersion));
    std::fprintf(out, "Memory map version: %s\nIdentity: %d\nFirmware version: %.2f\n",
                 EscapeForTerminal(letter).c_str(), identity.moduleId, identity.firmwareVersion);
    std::fprintf(out, "Read block size: %u\nWrite block size: %u\n", identity.readBlockSize,
                 identity.writeBlockSize);
  }
  if (!programmer.ModulePresent()) {
    // Without a module, the failure goes into the JSON result with the progress text and the
    // start-up cause.
    session.Result().SetFailure(QStringLiteral("identify"), programmer.ProgressText(),
                                programmer.StartUpCause());
  }
  // The probe shows its status only when the window appears; here it is
  // printed now (quiet, by Finish). No port found leaves it empty, which
  // still means no module.
  if (!options.quiet) {
    const std::string& status = programmer.ProgressText();
    std::fprintf(session.Out(), "%s\n",
                 status.empty() ? text::kNotConnected : EscapeForTerminal(status).c_str());
    std::fflush(session.Out());
  }
  // Success means only that a module answered the probe.
  return session.Finish(programmer.ModulePresent());
}

int RunPortsCommand(const CommandOptions& options) {
  const std::vector<SerialPortEntry> ports = ListSerialPorts();
  if (options.json) {
    QJsonArray list;
    for (const SerialPortEntry& p : ports) {
      QJsonObject o = PortJson(p.path, p);
      // On top of PortJson's fields, each port gets a description (null when empty) and the
      // accessible and module flags. The whole list is wrapped as schema kestro.ports, version 1.
      o[QStringLiteral("description")] =
          p.description.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(p.description);
      o[QStringLiteral("accessible")] = p.accessible;
      o[QStringLiteral("module")] = p.isModule;
      list.append(o);
    }
    QJsonObject result;
    result[QStringLiteral("schema")] = QStringLiteral("kestro.ports");
    result[QStringLiteral("version")] = 1;
    result[QStringLiteral("ports")] = list;
    std::string error;
    if (!WriteJsonLine(result, error)) {
      ReportLostJsonLine(error);
      // A JSON line that could not be written gives status 1, although the listing itself worked.
      return kCliExitSessionFailed;
    }
    return kCliExitOk;
  }
  if (ports.empty()) std::printf("No serial ports.\n");
  for (const SerialPortEntry& p : ports) {
    std::string line = p.path.toStdString();
    if (p.hasUsbIds) {
      char ids[32];
      // Each id prints as four uppercase hex digits, so vendor 0x1A2B and product 3 show as "USB
      // 1A2B:0003".
      std::snprintf(ids, sizeof ids, "  USB %04X:%04X", p.vendorId, p.productId);
      line += ids;
    }
    if (!p.serialNumber.isEmpty()) line += "  serial:" + p.serialNumber.toStdString();
    if (!p.usbLocation.isEmpty()) line += "  usb:" + p.usbLocation.toStdString();
    if (!p.manufacturer.isEmpty()) line += "  " + p.manufacturer.toStdString();
    if (!p.description.isEmpty()) line += "  " + p.description.toStdString();
    if (!p.accessible) line += "  (no access for this user)";
    if (p.isModule) line += "  <- KQ-417T";
    // The whole line is escaped, since names, serial numbers and descriptions come from the
    // devices.
    std::printf("%s\n", EscapeForTerminal(line).c_str());
  }
  return kCliExitOk;
}

}  // namespace kestro
