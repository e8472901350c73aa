/*
 * Runs the station window: a file chooser, Start and Stop buttons, pass/fail counters and a table
 * with one row per socket. The rows are fed by a StationEngine that watches for modules and
 * programs each one. A fresh engine is made on each start and reports through callbacks, most of
 * which end in Refresh; Refresh pulls the engine's unit list and rewrites the rows, while a 100 ms
 * timer also refreshes between reports. rows_ maps socket labels to table rows and must match the
 * table's row numbers, so it is rebuilt whenever rows are removed. A close while units run waits
 * for the engine's finish callback, and an atexit hook resets every live window's engine when the
 * program ends through exit().
 */
#include "ui/station_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "app/app_identity.h"
#include "ui/face_images.h"

namespace kestro {

namespace {

// The column order matches the header labels set in BuildControls; kColumnCount gives the table's
// width.
enum Column { kSocket, kSerial, kStage, kProgress, kResult, kTime, kColumnCount };

// The period of the refresh between engine reports.
constexpr int kRefreshPeriodMs = 100;
constexpr char kFileFilter[] = "Encrypted Hex File (*.flx)";

// The station windows alive: a program ended through exit() (the toolkit's
// own way out when the display goes away) still logs their units under way.
// Never destroyed, so that it outlives every exit handler.
std::set<StationWindow*>& LiveWindows() {
  static auto* windows = new std::set<StationWindow*>;
  return *windows;
}

QString Seconds(qint64 ms) {
  // One decimal in seconds, so 1234 ms gives "1.2 s".
  return QStringLiteral("%1 s").arg(static_cast<double>(ms) / 1000.0, 0, 'f', 1);
}

}  // namespace

QString DefaultStationLogPath() {
  // The data location, then the organisation and application folders; mkpath's result is not
  // checked.
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                      QStringLiteral("/%1/%2").arg(QLatin1String(kOrganisationName),
                                                   QLatin1String(kApplicationName));
  QDir().mkpath(dir);
  return dir + QStringLiteral("/units.log");
}

StationWindow::StationWindow(StationWindowOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  setWindowTitle(QStringLiteral("%1 Station").arg(QLatin1String(kApplicationName)));
  setWindowIcon(ProgramIcon());
  BuildControls();
  refresh_.setInterval(kRefreshPeriodMs);
  QObject::connect(&refresh_, &QTimer::timeout, this, [this] { Refresh(); });
  // The start-up file is loaded before UpdateButtons, so Start is enabled only if that load
  // succeeded.
  if (!options_.file.isEmpty()) LoadFile(options_.file);
  UpdateButtons();
  // A function-local static, so the exit handler is registered once per process however many
  // windows are made.
  static const bool atExit = std::atexit(&StationWindow::EndAtExit) == 0;
  static_cast<void>(atExit);
  // The window is registered last and removed first in the destructor, so EndAtExit never reaches
  // a window being torn down.
  LiveWindows().insert(this);
}

// A unit still under way is cancelled and logged by the engine as it goes.
StationWindow::~StationWindow() {
  LiveWindows().erase(this);
  // The engine is reset here, while the rest of the window still exists for the callbacks that
  // capture this.
  engine_.reset();
}

void StationWindow::EndAtExit() {
  // Every live window's engine is reset.
  for (StationWindow* window : LiveWindows())
    window->engine_.reset();
}

void StationWindow::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  // The ampersands give the mnemonics Alt+O, Alt+S and Alt+T.
  open_ = new QPushButton(QStringLiteral("&Open File..."), this);
  start_ = new QPushButton(QStringLiteral("&Start"), this);
  stop_ = new QPushButton(QStringLiteral("S&top"), this);
  open_->setAccessibleName(QStringLiteral("Open File"));
  open_->setAccessibleDescription(QStringLiteral("Choose the firmware file every unit gets"));
  start_->setAccessibleName(QStringLiteral("Start"));
  start_->setAccessibleDescription(
      QStringLiteral("Start watching for modules; each one plugged in is programmed once"));
  stop_->setAccessibleName(QStringLiteral("Stop"));
  stop_->setAccessibleDescription(
      QStringLiteral("Stop watching; units under way are cancelled and logged"));
  top->addWidget(open_);
  top->addWidget(start_);
  top->addWidget(stop_);
  fileLabel_ = new QLabel(this);
  fileLabel_->setTextFormat(Qt::PlainText);
  // A stretch factor of 1 lets the file label take the width the buttons leave.
  top->addWidget(fileLabel_, 1);
  layout->addLayout(top);

  counters_ = new QLabel(this);
  counters_->setTextFormat(Qt::PlainText);
  QFont big = counters_->font();
  // The counters are 1.6 times the label's usual size, in bold.
  big.setPointSizeF(big.pointSizeF() * 1.6);
  big.setBold(true);
  counters_->setFont(big);
  layout->addWidget(counters_);

  table_ = new QTableWidget(0, kColumnCount, this);
  table_->setHorizontalHeaderLabels({QStringLiteral("Socket"), QStringLiteral("Serial"),
                                     QStringLiteral("Stage"), QStringLiteral("Progress"),
                                     QStringLiteral("Result"), QStringLiteral("Time")});
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->verticalHeader()->setVisible(false);
  // Row height is three times the big font's point size, counted in pixels.
  table_->verticalHeader()->setDefaultSectionSize(big.pointSize() * 3);
  // Stage and Result share the spare width; the other columns keep their default widths.
  table_->horizontalHeader()->setSectionResizeMode(kStage, QHeaderView::Stretch);
  table_->horizontalHeader()->setSectionResizeMode(kResult, QHeaderView::Stretch);
  table_->setAccessibleName(QStringLiteral("Sockets"));
  table_->setAccessibleDescription(
      QStringLiteral("One row per socket: port, serial number, stage, progress and result"));
  layout->addWidget(table_, 1);

  log_ = new QLabel(this);
  log_->setTextFormat(Qt::PlainText);
  layout->addWidget(log_);
  message_ = new QLabel(this);
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  layout->addWidget(message_);

  QObject::connect(open_, &QPushButton::clicked, this, [this] {
    const QString path = AskOpenFileName();
    // A cancelled dialog returns an empty path, and the current file stays.
    if (!path.isEmpty()) LoadFile(path);
  });
  QObject::connect(start_, &QPushButton::clicked, this, [this] { StartStation(); });
  QObject::connect(stop_, &QPushButton::clicked, this, [this] { StopStation(); });
  resize(900, 520);
}

bool StationWindow::LoadFile(const QString& path) {
  // Refused while running, so the units under way keep the file they started with.
  if (Running()) return false;
  StationFile file;
  // file_ is replaced even when the load fails, so the label shows whatever the loader left;
  // fileLoaded_ stays false and Start stays disabled.
  fileLoaded_ = LoadStationFile(path, file);
  file_ = std::move(file);
  fileLabel_->setText(
      QStringLiteral("File: %1    Checksum: %2")
          .arg(QString::fromStdString(file_.fileText), QString::fromStdString(file_.checksumText)));
  UpdateButtons();
  return fileLoaded_;
}

bool StationWindow::StartStation() {
  // Already running counts as success, so a second start does nothing.
  if (Running()) return true;
  if (!fileLoaded_) {
    ShowMessage(QStringLiteral("Open a firmware file first."));
    return false;
  }
  StationOptions station;
  station.watch = true;
  station.portsDir = options_.portsDir;
  station.logPath = options_.logPath;
  station.baud = options_.baud;
  // Ten minutes.
  station.flashTimeoutMs = 600 * 1000;
  station.program = QStringLiteral("kestro");
  station.forgetAfterMs = options_.forgetAfterMs;
  StationEngine::Callbacks callbacks;
  // Started, status and unplug reports all redraw the table at once instead of waiting for the
  // timer.
  callbacks.onStarted = [this](const UnitView&) { Refresh(); };
  callbacks.onStatus = [this](const UnitView&) { Refresh(); };
  callbacks.onUnplugged = [this](const UnitView&) { Refresh(); };
  callbacks.onDone = [this](const UnitView& unit, const QJsonObject&) { OnUnitDone(unit); };
  callbacks.onLogError = [this](const QString& error) { ShowMessage(error); };
  callbacks.onPortsFolder = [this](const PortsNotice& notice) {
    // Said as a sentence: its first letter up.
    QString text = QString::fromStdString(DescribePortsNotice(notice, options_.portsDir));
    // An empty text is left as it is and clears the message line.
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    ShowMessage(text);
  };
  callbacks.onFinished = [this] {
    // The timer stops and a last Refresh shows the final states before the buttons return to idle.
    refresh_.stop();
    Refresh();
    UpdateButtons();
    // A close that waited for the units goes on, outside the engine's call.
    if (closeWhenStopped_) {
      // Queued so the close runs after the engine's callback returns; closeEvent then finds
      // nothing running and accepts.
      QMetaObject::invokeMethod(
          this, [this] { close(); }, Qt::QueuedConnection);
    }
  };
  // The old engine goes first, then rows_ and the table are emptied together, so both start from
  // row zero.
  engine_.reset();
  rows_.clear();
  table_->setRowCount(0);
  engine_ = std::make_unique<StationEngine>(station, file_, callbacks);
  ShowMessage(QString());  // what the start says of the ports folder stays
  QString error;
  // On failure the new engine is dropped, its error shown, and the buttons go back to idle.
  if (!engine_->Start(error)) {
    engine_.reset();
    ShowMessage(error);
    UpdateButtons();
    return false;
  }
  // The timer starts only after a successful start; onFinished stops it.
  refresh_.start();
  Refresh();
  UpdateButtons();
  return true;
}

void StationWindow::StopStation() {
  Stop(QString());
}

void StationWindow::Stop(const QString& signal) {
  // With no engine, only the buttons are updated; an empty signal marks a stop from the user.
  if (engine_) engine_->Stop(signal);
  UpdateButtons();
}

void StationWindow::CloseForSignal(const QString& signal) {
  // The first signal is kept; later ones do not overwrite it.
  if (closeSignal_.isEmpty()) closeSignal_ = signal;
  close();
}

void StationWindow::closeEvent(QCloseEvent* event) {
  // Units under way are cancelled and logged before the window goes. The
  // close waits for them, as long as that takes, with the window live: the
  // engine's finish closes it again (a cancel ends any wait at once).
  if (Running()) {
    // Read by onFinished, which queues the second close.
    closeWhenStopped_ = true;
    Stop(closeSignal_);
    ShowMessage(QStringLiteral("Closing once the units under way are cancelled and logged..."));
    // Ignored, so the window stays up until the engine finishes.
    event->ignore();
    return;
  }
  event->accept();
  // Closed for a signal: also a dialog's loop, if one is open, ends.
  if (!closeSignal_.isEmpty()) QCoreApplication::exit(0);
}

QString StationWindow::AskOpenFileName() {
  return QFileDialog::getOpenFileName(this, QString(), QString(), QString::fromLatin1(kFileFilter));
}

void StationWindow::OnUnitDone(const UnitView&) {
  Refresh();
}

void StationWindow::Refresh() {
  if (!engine_) {
    // With no engine, the counters read zero and the table is left untouched.
    counters_->setText(QStringLiteral("Passed: 0    Failed: 0"));
    return;
  }
  // Labels the engine still holds; every other row is a candidate for DropIdleRows.
  std::set<QString> held;
  for (const UnitView& unit : engine_->Units()) {
    held.insert(unit.label);
    auto it = rows_.find(unit.label);
    // A new label appends a row with its own progress bar and records the row number in rows_.
    if (it == rows_.end()) {
      const int row = table_->rowCount();
      table_->insertRow(row);
      auto* bar = new QProgressBar(table_);
      bar->setRange(0, 100);
      table_->setCellWidget(row, kProgress, bar);
      it = rows_.emplace(unit.label, row).first;
    }
    // A socket shows its newest unit.
    SetRow(it->second, unit);
  }
  DropIdleRows(held);
  // Cancelled units count as failed, so 3 failed and 2 cancelled show "Failed: 5".
  counters_->setText(QStringLiteral("Passed: %1    Failed: %2    Running: %3    %4")
                         .arg(engine_->Passed())
                         .arg(engine_->Failed() + engine_->Cancelled())
                         .arg(engine_->Running())
                         .arg(Seconds(engine_->ElapsedMs())));
}

void StationWindow::DropIdleRows(const std::set<QString>& held) {
  // Sockets whose last unit the engine no longer holds, oldest unit first.
  std::vector<std::pair<int, int>> idle;  // unit, row
  for (const auto& [label, row] : rows_) {
    if (held.count(label) == 0)
      idle.emplace_back(table_->item(row, kSocket)->data(Qt::UserRole).toInt(), row);
  }
  // A fixture's named sockets keep their rows between two modules; with
  // /dev/serial/by-id every module is a socket of its own, and the oldest rows
  // go, so that a long shift's table stays bounded.
  if (idle.size() <= options_.idleRowsKept) return;
  // Pairs sort by unit id first, so the lowest ids come first.
  std::sort(idle.begin(), idle.end());
  std::vector<int> drop;
  // The early return above keeps this subtraction from going below zero.
  for (size_t i = 0; i < idle.size() - options_.idleRowsKept; ++i)
    drop.push_back(idle[i].second);
  // From the bottom up, so that the rows still to go keep their numbers.
  std::sort(drop.rbegin(), drop.rend());
  for (const int row : drop)
    table_->removeRow(row);
  // Removing rows shifts the later ones up, so the map is rebuilt from the Socket texts that
  // remain.
  rows_.clear();
  for (int row = 0; row < table_->rowCount(); ++row)
    rows_.emplace(table_->item(row, kSocket)->text(), row);
}

void StationWindow::SetRow(int row, const UnitView& unit) {
  auto set = [&](int column, const QString& text) {
    QTableWidgetItem* item = table_->item(row, column);
    // A cell gets its item on first use and keeps it on later refreshes.
    if (item == nullptr) {
      item = new QTableWidgetItem;
      table_->setItem(row, column, item);
    }
    item->setText(text);
    return item;
  };
  set(kSocket, unit.label)->setData(Qt::UserRole, unit.id);
  set(kSerial, unit.serialNumber.isEmpty() ? unit.usbLocation : unit.serialNumber);
  QString stage = QString::fromStdString(unit.status);
  // A cause is added only to finished units that did not pass, so status S with cause C reads "S:
  // C".
  if (unit.state != UnitView::State::kRunning && !unit.cause.empty() &&
      unit.state != UnitView::State::kPassed) {
    stage += QStringLiteral(": ") + QString::fromStdString(unit.cause);
  }
  // The unplugged note is added only once a unit is no longer running.
  if (!unit.present && unit.state != UnitView::State::kRunning) {
    stage += QStringLiteral(" (unplugged)");
  }
  set(kStage, stage);
  if (auto* bar = qobject_cast<QProgressBar*>(table_->cellWidget(row, kProgress))) {
    // A passed unit shows a full bar whatever percent it last reported.
    bar->setValue(unit.state == UnitView::State::kPassed ? 100 : unit.percent);
  }
  QString verdict;
  // Running units keep the table's base colour; each finished verdict replaces it.
  QColor colour = palette().color(QPalette::Base);
  switch (unit.state) {
    case UnitView::State::kPassed:
      verdict = QStringLiteral("PASS");
      colour = QColor(0x2E, 0xA0, 0x43);
      break;
    case UnitView::State::kFailed:
      verdict = QStringLiteral("FAIL");
      colour = QColor(0xD0, 0x30, 0x30);
      break;
    case UnitView::State::kCancelled:
      verdict = QStringLiteral("CANCELLED");
      colour = QColor(0x90, 0x90, 0x90);
      break;
    case UnitView::State::kRunning:
      verdict = QStringLiteral("...");
      break;
  }
  QTableWidgetItem* result = set(kResult, verdict);
  QFont big = result->font();
  // Sized from the window's font rather than the item's, 1.8 times larger and bold.
  big.setPointSizeF(font().pointSizeF() * 1.8);
  big.setBold(true);
  result->setFont(big);
  result->setTextAlignment(Qt::AlignCenter);
  result->setBackground(colour);
  // White text on the coloured verdicts, the usual text colour while running.
  result->setForeground(unit.state == UnitView::State::kRunning ? palette().color(QPalette::Text)
                                                                : QColor(Qt::white));
  set(kTime, Seconds(unit.elapsedMs));
}

QString StationWindow::CounterText() const {
  // The counters as last written by Refresh.
  return counters_->text();
}

QString StationWindow::FileText() const {
  return fileLabel_->text();
}

QString StationWindow::LogText() const {
  return log_->text();
}

QString StationWindow::MessageText() const {
  return message_->text();
}

void StationWindow::ShowMessage(const QString& text) {
  message_->setText(text);
}

void StationWindow::UpdateButtons() {
  const bool running = Running();
  open_->setEnabled(!running);
  // Start needs a loaded file and an idle station; Open works only while idle.
  start_->setEnabled(!running && fileLoaded_);
  stop_->setEnabled(running);
  // The log line shows the configured path, or says there is none.
  log_->setText(options_.logPath.isEmpty()
                    ? QStringLiteral("Log: none")
                    : QStringLiteral("Log: %1 (one JSON line per unit)").arg(options_.logPath));
  // With no engine, Refresh only resets the counters to zero.
  if (!engine_) Refresh();
}

}  // namespace kestro
