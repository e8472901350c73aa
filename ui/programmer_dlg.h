// The main window: four picture buttons, the File, Checksum and status fields,
// the progress bar and the message area. It draws and forwards clicks; the
// session object it owns holds the protocol state.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <map>

#include "programming/module_programmer.h"
#include "programming/session_host.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace kestro {

class ProgrammerDlg : public QDialog, public SessionHost {
 public:
  explicit ProgrammerDlg(QWidget* parent = nullptr);
  ~ProgrammerDlg() override;

  // Start-up: faces and buttons, the stored baud, the module's port and its
  // probe, then the file named on the command line. Runs before the window is
  // shown, so its message boxes come first.
  void OnInitDialog();

  // Button handlers.
  void OnOpenFile();
  void OnTransferVerify();
  void OnFlash();
  void OnExit();
  void OnToggleMode();
  void OnAbout();
  // A close request; refused while a session is being stepped.
  bool OnClose();
  // Esc: ends the window while idle, ignored while a session runs.
  void reject() override;
  // The right-click menu at `pos` (window coordinates); none during a
  // transfer/verify session. The Menu key and Shift+F10 open it too.
  void OnRButtonDown(const QPoint& pos);
  // Files dropped on the window: one file loads as Open File would; refused
  // (false) while a session runs, as Open File is, or for anything but one
  // local file.
  bool OnDropFiles(const QList<QUrl>& urls);

  ModuleProgrammer& Programmer() { return programmer_; }
  QPushButton* Button(int id) const;
  QProgressBar* ProgressBar() const { return progress_; }
  QString FieldText(int id) const;

  // What the command line named, for OnInitDialog: the file to load and the
  // port (empty: found by USB ids).
  void SetStartupFile(const QString& path) { startupFile_ = path; }
  void SetPortOption(const QString& port) { portOption_ = port; }

  // SessionHost
  void Refresh(const DialogTexts& texts) override;
  void Repaint() override;
  void SetProgressRange(int low, int high) override;
  void SetProgressPos(int pos) override;
  void EnableButton(int id, bool enable) override;
  void SetButtonFace(int id, int face) override;
  void ShowMessage(const std::string& text) override;
  void ShowSystemMessage(const std::string& caption, const std::string& text) override;
  void StartTimer(int id, int periodMs) override;
  void KillTimer(int id) override;
  void PumpEvents() override;

 protected:
  // The boxes and the file dialog, replaceable so tests see them without
  // blocking.
  virtual void ShowBox(const QString& caption, const QString& text, bool withIcon);
  virtual bool AskYesNo(const QString& text);
  virtual QString AskOpenFileName();
  virtual void ShowAbout();
  // Shows the right-click menu at `globalPos`; true when its item was chosen.
  virtual bool ShowToggleMenu(const QPoint& globalPos);

  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QString startupFile_;
  QString portOption_;
  void BuildControls();
  void OpenMenuFromKeyboard();
  void OnTimer();
  void EndDialog(int result);

  ModuleProgrammer programmer_;
  std::map<int, QPushButton*> buttons_;
  std::map<int, QLabel*> fields_;  // 1005 file, 1006 checksum, 1007 status, 1013 message
  QProgressBar* progress_ = nullptr;
  QToolButton* aboutButton_ = nullptr;
  QTimer progressTimer_;
};

}  // namespace kestro
