/*
 * Prints what a station does, in one of three modes fixed at construction. kEvents writes a
 * flushed line per engine event, kLive redraws a header and one line per socket in place on each
 * Render, and kQuiet writes nothing until Summary. Messages and ports-folder notices go to
 * standard error and reset drawnLines_, so the next live frame starts below them instead of
 * overwriting them. Texts from units, the file and the folder are escaped for the terminal before
 * they are written. Summary draws a last live frame and then prints the totals, each failed or
 * cancelled unit, and any log errors.
 */
#include "cli/station_console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "base/terminal_text.h"

namespace kestro {

namespace {

// Milliseconds shown as seconds with one decimal: 1234 gives "1.2 s".
std::string Seconds(qint64 ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

std::string Escaped(const QString& text) {
  return EscapeForTerminal(text.toStdString());
}

// A running unit has no verdict yet, so it gets the empty string.
const char* Verdict(UnitView::State state) {
  switch (state) {
    case UnitView::State::kPassed:
      return "PASS";
    case UnitView::State::kFailed:
      return "FAIL";
    case UnitView::State::kCancelled:
      return "CANCELLED";
    case UnitView::State::kRunning:
      break;
  }
  return "";
}

// The unit's result: "PASS Done! (CS=29AD)", "FAIL Fail! Transfer (PM): no
// reply from the module".
std::string Result(const UnitView& unit) {
  std::string text = std::string(Verdict(unit.state)) + " " + EscapeForTerminal(unit.status);
  // The cause is appended only to a unit that did not pass; a passing unit shows its status alone.
  if (unit.state != UnitView::State::kPassed && !unit.cause.empty()) {
    text += ": " + EscapeForTerminal(unit.cause);
  }
  return text;
}

// The socket's name: its bytes as its folder holds them, escaped.
std::string Label(const UnitView& unit) {
  // A unit without a name falls back to its label.
  return unit.name.isEmpty() ? Escaped(unit.label) : EscapeForTerminal(unit.name.toStdString());
}

// Gives " serial:X usb:Y", with each part only when it is known and a leading space so it can
// follow other text directly; empty when neither is known.
std::string Module(const UnitView& unit) {
  std::string text;
  if (!unit.serialNumber.isEmpty()) text += " serial:" + Escaped(unit.serialNumber);
  if (!unit.usbLocation.isEmpty()) text += " usb:" + Escaped(unit.usbLocation);
  return text;
}

// The terminal's width from the TIOCGWINSZ ioctl; 80 when out is not a terminal or reports zero
// columns.
int TerminalColumns(FILE* out) {
  winsize size{};
  if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Cut to the terminal's width, so that no line wraps and the redraw finds
// every line where it left it. Bytes of a UTF-8 character are kept together.
std::string Fit(const std::string& line, int columns) {
  // Lines keep one column less than the terminal, and at least one: 80 columns allow 79
  // characters.
  const size_t width = columns > 1 ? static_cast<size_t>(columns - 1) : 1;
  size_t shown = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    // Only bytes that start a character are counted (continuation bytes are 10xxxxxx), so the cut
    // falls just before the first byte of the character that would go past the width.
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 && shown++ == width) {
      return line.substr(0, i);
    }
  }
  return line;
}

}  // namespace

StationConsole::StationConsole(Mode mode, FILE* out, const StationFile& file)
    : mode_(mode),
      out_(out),
      fileName_(EscapeForTerminal(file.fileText)),
      checksum_(EscapeForTerminal(file.checksumText)) {}

void StationConsole::Started(const UnitView& unit) {
  // Event lines appear only in kEvents mode; each is flushed so that a reader at the other end of
  // a pipe sees it at once.
  if (mode_ != Mode::kEvents) return;
  std::fprintf(out_, "%s: started%s\n", Label(unit).c_str(), Module(unit).c_str());
  std::fflush(out_);
}

void StationConsole::Status(const UnitView& unit) {
  if (mode_ != Mode::kEvents) return;
  std::fprintf(out_, "%s: %s\n", Label(unit).c_str(), EscapeForTerminal(unit.status).c_str());
  std::fflush(out_);
}

void StationConsole::Done(const UnitView& unit) {
  if (mode_ != Mode::kEvents) return;
  std::fprintf(out_, "%s: %s in %s\n", Label(unit).c_str(), Result(unit).c_str(),
               Seconds(unit.elapsedMs).c_str());
  std::fflush(out_);
}

void StationConsole::Unplugged(const UnitView& unit) {
  if (mode_ != Mode::kEvents) return;
  std::fprintf(out_, "%s: unplugged\n", Label(unit).c_str());
  std::fflush(out_);
}

void StationConsole::Message(const std::string& text) {
  // Messages go to standard error in every mode, and the live frame is left where it is.
  LeaveLiveLines();
  std::fprintf(stderr, "%s\n", EscapeForTerminal(text).c_str());
}

void StationConsole::PortsFolder(const PortsNotice& notice, const QString& dir) {
  // The folder going away and coming back are not shown when quiet; refusals are still shown.
  const bool arrivals = notice.kind == PortsNotice::Kind::kFolderMissing ||
                        notice.kind == PortsNotice::Kind::kFolderBack;
  if (arrivals && mode_ == Mode::kQuiet) return;
  const std::string text = DescribePortsNotice(notice, dir);  // escaped
  LeaveLiveLines();
  std::fprintf(stderr, "kestro-cli: %s\n", text.c_str());
  // The events that go elsewhere (a pipe, a file) show it too, where a gap in
  // the arrivals would otherwise be unexplained.
  if (mode_ == Mode::kEvents && out_ != stderr) {
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
  }
}

std::string StationConsole::Header(const StationEngine& engine) const {
  char text[256];
  // The header counts cancelled units as failed; the summary gives the two counts separately.
  std::snprintf(text, sizeof text, "Station %s (%s): %d passed, %d failed, %d running, %s",
                fileName_.c_str(), checksum_.c_str(), engine.Passed(),
                engine.Failed() + engine.Cancelled(), engine.Running(),
                Seconds(engine.ElapsedMs()).c_str());
  return text;
}

void StationConsole::Render(const StationEngine& engine) {
  if (mode_ != Mode::kLive) return;
  // One line per socket: its newest unit.
  std::map<QString, UnitView> sockets;
  // A later entry with the same label replaces an earlier one; the map also orders the lines by
  // label.
  for (const UnitView& unit : engine.Units())
    sockets[unit.label] = unit;
  std::vector<std::string> lines{Header(engine)};
  for (const auto& [label, unit] : sockets) {
    // A line longer than 512 bytes is truncated by snprintf, and Fit then cuts it to the
    // terminal's width.
    char line[512];
    if (unit.state == UnitView::State::kRunning) {
      // Before its first status text the unit's module is being probed.
      const std::string status =
          unit.status.empty() ? std::string("(probing)") : EscapeForTerminal(unit.status);
      std::snprintf(line, sizeof line, "%-12s %-24s %3d%%  %8s%s", Label(unit).c_str(),
                    status.c_str(), unit.percent, Seconds(unit.elapsedMs).c_str(),
                    Module(unit).c_str());
    } else if (!unit.present) {
      // A finished unit whose module is no longer present shows only its verdict.
      std::snprintf(line, sizeof line, "%-12s %s (unplugged; waiting for the next module)",
                    Label(unit).c_str(), Verdict(unit.state));
    } else {
      std::snprintf(line, sizeof line, "%-12s %s  %s%s", Label(unit).c_str(), Result(unit).c_str(),
                    Seconds(unit.elapsedMs).c_str(), Module(unit).c_str());
    }
    lines.push_back(line);
  }
  const int columns = TerminalColumns(out_);
  std::string frame;
  // ESC[nF moves the cursor up n lines to the start of the last frame, so the new frame overwrites
  // it. ESC[K clears what is left of a line when the new one is shorter.
  if (drawnLines_ > 0) frame += "\x1b[" + std::to_string(drawnLines_) + "F";
  for (const std::string& line : lines)
    frame += Fit(line, columns) + "\x1b[K\n";
  std::fputs(frame.c_str(), out_);
  std::fflush(out_);
  // Remembered for the next redraw; a frame with more sockets than the last one simply grows
  // downward.
  drawnLines_ = static_cast<int>(lines.size());
}

void StationConsole::LeaveLiveLines() {
  // The live lines stay on the screen: a message goes below them, and the
  // next redraw starts below it.
  drawnLines_ = 0;
}

void StationConsole::Summary(const StationEngine& engine) {
  // The last frame shows the final state. Clearing drawnLines_ after it means nothing redraws over
  // the frame, and the summary follows below it. In other modes Render does nothing.
  Render(engine);
  drawnLines_ = 0;
  FILE* out = out_;
  std::fprintf(out, "Station: %d passed, %d failed, %d cancelled in %s\n", engine.Passed(),
               engine.Failed(), engine.Cancelled(), Seconds(engine.ElapsedMs()).c_str());
  for (const UnitView& unit : engine.Units()) {
    // Passed units are only counted; running units are left out as well.
    if (unit.state == UnitView::State::kPassed || unit.state == UnitView::State::kRunning) continue;
    std::fprintf(out, "  %s %s%s\n", Label(unit).c_str(), Result(unit).c_str(),
                 Module(unit).c_str());
  }
  if (engine.LogErrors() > 0) {
    // The count is pluralised: "1 result", "2 results".
    std::fprintf(out, "  %d result%s could not be written to the log\n", engine.LogErrors(),
                 engine.LogErrors() == 1 ? "" : "s");
  }
  std::fflush(out);
}

}  // namespace kestro
