#include "cli/module_commands.h"

#include <QCoreApplication>
#include <clocale>
#include <cstdio>

#include "cli/commands.h"
#include "cli/module_session.h"
#include "cli/terminal_text.h"
#include "link/port_discovery.h"
#include "programming/status_texts.h"

namespace kestro {

namespace {

constexpr char kTransferUsage[] =
    "usage: kestro-cli transfer FILE.flx [--verify-only] [--port PATH] [--baud N] [--trace]\n";
constexpr char kProgramUsage[] =
    "usage: kestro-cli program FILE.flx [--port PATH] [--baud N] [--trace] [--flash-timeout "
    "SECONDS]\n"
    "  writes the file, reads it back, and only when it matched has the module program\n"
    "  its product\n"
    "  --flash-timeout SECONDS  give up waiting for the module's report after this long\n"
    "                           (default 600; 0 waits until the report comes or Ctrl-C)\n";
constexpr char kFlashUsage[] =
    "usage: kestro-cli flash [--port PATH] [--baud N] [--trace] [--flash-timeout SECONDS]\n"
    "  --flash-timeout SECONDS  give up waiting for the module's report after this long\n"
    "                           (default 600; 0 waits until the report comes or Ctrl-C)\n";
constexpr char kIdentifyUsage[] = "usage: kestro-cli identify [--port PATH] [--baud N] [--trace]\n";
constexpr char kPortsUsage[] = "usage: kestro-cli ports\n";

// The module commands run an event loop while they wait for the module.
QCoreApplication& EventLoopApp() {
  static int argc = 1;
  static char name[] = "kestro-cli";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  // The application takes the user's locale; numbers are printed and read with
  // a point whatever it is, so that scripts can read them.
  std::setlocale(LC_NUMERIC, "C");
  return app;
}

// Loads the command's file; on failure its File and Checksum texts go to
// standard error.
bool LoadFile(ModuleSession& session, const ModuleOptions& options) {
  ModuleProgrammer& programmer = session.Programmer();
  programmer.LoadFlxFile(options.positional.front().toStdString());
  if (programmer.Image().loaded) return true;
  std::fprintf(stderr, "File: %s\nChecksum: %s\n", EscapeForTerminal(programmer.FileText()).c_str(),
               EscapeForTerminal(programmer.ChecksumText()).c_str());
  return false;
}

}  // namespace

int RunTransferCommand(int argc, char** argv) {
  ModuleOptions options;
  if (!ParseModuleOptions(argc, argv, kTransferUsage, kVerifyOnlyOption, 1, options))
    return kCliExitBadUsage;
  EventLoopApp();
  ModuleSession session(options);
  if (!session.Ready()) return kCliExitNoModule;
  if (!LoadFile(session, options)) return kCliExitFileRefused;
  ModuleProgrammer& programmer = session.Programmer();
  session.Probe();
  programmer.SetTransferMode(!options.verifyOnly);
  session.Press(&ModuleProgrammer::OnTransferVerify);
  return session.ExitStatus(programmer.LastOutcome().Succeeded());
}

int RunProgramCommand(int argc, char** argv) {
  ModuleOptions options;
  if (!ParseModuleOptions(argc, argv, kProgramUsage, kFlashTimeoutOption, 1, options)) {
    return kCliExitBadUsage;
  }
  EventLoopApp();
  ModuleSession session(options);
  if (!session.Ready()) return kCliExitNoModule;
  if (!LoadFile(session, options)) return kCliExitFileRefused;
  ModuleProgrammer& programmer = session.Programmer();
  session.Probe();
  programmer.SetTransferMode(true);
  session.Press(&ModuleProgrammer::OnTransferVerify);
  // The module programs its product only from a file it holds and that read
  // back as written.
  if (!programmer.LastOutcome().Succeeded()) return session.ExitStatus(false);
  session.Press(&ModuleProgrammer::OnFlash);
  return session.ExitStatus(programmer.LastOutcome().Succeeded());
}

int RunFlashCommand(int argc, char** argv) {
  ModuleOptions options;
  if (!ParseModuleOptions(argc, argv, kFlashUsage, kFlashTimeoutOption, 0, options))
    return kCliExitBadUsage;
  EventLoopApp();
  ModuleSession session(options);
  if (!session.Ready()) return kCliExitNoModule;
  ModuleProgrammer& programmer = session.Programmer();
  session.Probe();
  session.Press(&ModuleProgrammer::OnFlash);
  return session.ExitStatus(programmer.LastOutcome().Succeeded());
}

int RunIdentifyCommand(int argc, char** argv) {
  ModuleOptions options;
  if (!ParseModuleOptions(argc, argv, kIdentifyUsage, kNoExtraOption, 0, options))
    return kCliExitBadUsage;
  EventLoopApp();
  ModuleSession session(options);
  if (!session.Ready()) return kCliExitNoModule;
  ModuleProgrammer& programmer = session.Programmer();
  session.Probe();
  const ModuleIdentity& identity = programmer.Identity();
  if (identity.moduleId != 0) {
    const std::string letter(1, static_cast<char>(identity.mapVersion));
    std::printf("Memory map version: %s\nIdentity: %d\nFirmware version: %.2f\n",
                EscapeForTerminal(letter).c_str(), identity.moduleId, identity.firmwareVersion);
    std::printf("Read block size: %u\nWrite block size: %u\n", identity.readBlockSize,
                identity.writeBlockSize);
  }
  // No port found leaves the status empty; it still means no module.
  const std::string& status = programmer.ProgressText();
  std::printf("%s\n", status.empty() ? text::kNotConnected : EscapeForTerminal(status).c_str());
  std::fflush(stdout);
  return session.ExitStatus(programmer.ModulePresent());
}

int RunPortsCommand(int argc, char**) {
  if (argc != 0) {
    std::fprintf(stderr, "%s", kPortsUsage);
    return kCliExitBadUsage;
  }
  const std::vector<SerialPortEntry> ports = ListSerialPorts();
  if (ports.empty()) std::printf("No serial ports.\n");
  for (const SerialPortEntry& p : ports) {
    std::printf("%s", p.path.toLocal8Bit().constData());
    if (p.hasUsbIds) std::printf("  USB %04X:%04X", p.vendorId, p.productId);
    if (!p.description.isEmpty()) std::printf("  %s", p.description.toLocal8Bit().constData());
    if (p.isModule) std::printf("  <- KQ-417T");
    std::printf("\n");
  }
  return 0;
}

}  // namespace kestro
