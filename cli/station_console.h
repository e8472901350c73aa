// What the station shows on the command line. On a terminal: a header and one
// live line per socket (which module, stage, percent, elapsed, then its
// result), redrawn in place. Piped: one line per event, each starting with the
// socket. Quiet: nothing until the summary.
#pragma once

#include <QString>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "station/station_engine.h"

namespace kestro {

class StationConsole {
 public:
  enum class Mode { kLive, kEvents, kQuiet };

  StationConsole(Mode mode, FILE* out, const StationFile& file);

  // Events (kEvents).
  void Started(const UnitView& unit);
  void Status(const UnitView& unit);
  void Done(const UnitView& unit);
  void Unplugged(const UnitView& unit);
  // A line for the person, outside the live lines, on standard error.
  void Message(const std::string& text);
  // The ports folder `dir` went, came back or was refused, or an entry in it
  // was refused: a line as Message, in every mode, and an event line where the
  // events go elsewhere; the folder's going and coming back are not shown when
  // quiet.
  void PortsFolder(const PortsNotice& notice, const QString& dir);

  // Redraws the live lines (kLive).
  void Render(const StationEngine& engine);
  // Ends the live lines and prints the summary: passed, failed with their
  // causes, cancelled, total time.
  void Summary(const StationEngine& engine);

 private:
  std::string Header(const StationEngine& engine) const;
  // The lines drawn so far stay as they are; the next redraw starts below.
  void LeaveLiveLines();

  const Mode mode_;
  FILE* const out_;
  std::string fileName_;
  std::string checksum_;
  int drawnLines_ = 0;
};

}  // namespace kestro
