// The station window: the production station of the command line, for an
// operator at a fixture. One row per socket with its port and serial number,
// stage, a progress bar and a large pass/fail cell; counters of units passed
// and failed since start; the file and its checksum; start and stop of the
// watch; the results log it appends to. The station engine is the command
// line's own.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstddef>
#include <map>
#include <memory>
#include <set>

#include "station/station_engine.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace kestro {

struct StationWindowOptions {
  QString file;      // the firmware; empty: chosen with Open File
  QString portsDir;  // empty: the modules are found by their USB ids
  QString logPath;   // the results log
  int baud = 0;
  // A unit done and unplugged this long ago is forgotten by the station
  // (StationOptions::forgetAfterMs); of the sockets with no unit held, the
  // rows of the newest this many stay.
  qint64 forgetAfterMs = 5000;
  size_t idleRowsKept = 32;
};

// units.log in Kestro's data folder ($XDG_DATA_HOME/Veltrax - SELWA/Kestro),
// made when missing.
QString DefaultStationLogPath();

class StationWindow : public QWidget {
 public:
  explicit StationWindow(StationWindowOptions options, QWidget* parent = nullptr);
  ~StationWindow() override;

  // Loads the firmware every unit gets; false (and the texts say why) when the
  // file is refused. Refused while the station runs.
  bool LoadFile(const QString& path);
  // Starts watching for modules; false with the reason shown when there is no
  // file or the log will not open.
  bool StartStation();
  // Stops: units under way are cancelled (their results name no signal); the
  // rows stay.
  void StopStation();
  // Closes as the window's own close does, the units under way cancelled
  // with `signal` (a signal's name, "SIGTERM") in their results; once closed,
  // the application's event loops end.
  void CloseForSignal(const QString& signal);
  bool Running() const { return engine_ != nullptr && !engine_->Finished(); }

  // For tests and screenshots.
  QTableWidget* Table() const { return table_; }
  QString CounterText() const;
  QString FileText() const;
  QString LogText() const;
  QString MessageText() const;
  // Redraws the rows from the engine now.
  void Refresh();

 protected:
  void closeEvent(QCloseEvent* event) override;
  virtual QString AskOpenFileName();

 private:
  // Run by exit(): every window's units under way are cancelled and logged.
  static void EndAtExit();
  void BuildControls();
  void Stop(const QString& signal);
  void OnUnitDone(const UnitView& unit);
  void SetRow(int row, const UnitView& unit);
  // Removes the rows of sockets not in `held` beyond the newest few.
  void DropIdleRows(const std::set<QString>& held);
  void ShowMessage(const QString& text);
  void UpdateButtons();

  StationWindowOptions options_;
  StationFile file_;
  bool fileLoaded_ = false;
  std::unique_ptr<StationEngine> engine_;
  std::map<QString, int> rows_;  // socket -> row
  QTimer refresh_;
  bool closeWhenStopped_ = false;  // a close waits for the units under way
  QString closeSignal_;            // the signal that closes the window

  QLabel* fileLabel_ = nullptr;
  QLabel* counters_ = nullptr;
  QLabel* log_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* stop_ = nullptr;
  QTableWidget* table_ = nullptr;
};

}  // namespace kestro
