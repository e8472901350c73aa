/*
 * The main window is a fixed-size dialog whose controls are placed in dialog units and kept by
 * numeric id in two maps, one for buttons and one for text fields. Clicks, shortcuts, the
 * right-click menu and drag-and-drop are forwarded to the owned ModuleProgrammer, which holds the
 * session state. The programmer drives the window back through the SessionHost methods at the
 * bottom of the file, which set field texts, button faces, progress and the timer. The constructor
 * runs BuildControls, which must come before OnInitDialog, because OnInitDialog sets faces on
 * buttons looked up in the maps and then opens the port and loads any start-up file.
 */
#include "ui/programmer_dlg.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>

#include "app/app_identity.h"
#include "app/baud_setting.h"
#include "link/event_pump.h"
#include "ui/about_dlg.h"
#include "ui/dialog_units.h"
#include "ui/face_images.h"

namespace kestro {

namespace {

// The only item of the right-click menu; choosing it toggles between transfer and verify.
constexpr char kToggleItem[] = "Toggle Transfer/Verify";
// The ampersand marks a menu mnemonic; the tooltip built from this text removes it.
constexpr char kAboutItem[] = "&About %1...";  // %1: the program's name
// Asked on Exit while the programmer reports a nonzero port state.
constexpr char kExitQuestion[] = "Com Port Open. Disconnect and Exit?";
constexpr char kFileFilter[] = "Encrypted Hex File (*.flx)";
// Client size in dialog units, turned into pixels in BuildControls through the dialog font.
constexpr int kClientWidth = 188;  // dialog units
constexpr int kClientHeight = 182;
// Keys into fields_, read back through FieldText.
constexpr int kFieldFile = 1005;
constexpr int kFieldChecksum = 1006;
constexpr int kFieldStatus = 1007;
constexpr int kFieldMessage = 1013;

// What a screen reader says of each button and of each of its faces: the
// face's caption, and what pressing it does.
struct FaceSpeech {
  // Face number, compared with the one passed to SetButtonFace.
  int face;
  const char* name;
  const char* description;
};
// Searched linearly by face; a face with no entry leaves the button's previous accessible texts in
// place.
constexpr FaceSpeech kFaceSpeech[] = {
    {kFaceOpenFile, "Open File", "Load an encrypted firmware file (.flx)"},
    {kFaceExit, "Exit", "Close Kestro"},
    {kFaceTransfer, "Transfer File",
     "Write the loaded file to the module and read it back; the context menu switches to "
     "verify"},
    {kFaceVerify, "Verify File",
     "Read the module back and compare it with the loaded file; the context menu switches "
     "to transfer"},
    {kFaceCancelTransfer, "Cancel Transfer", "Stop the transfer under way"},
    {kFaceCancelVerify, "Cancel Verify", "Stop the verify under way"},
    {kFaceUpgrade, "Upgrade Firmware", "Have the module program the attached product"},
    {kFaceCancelUpgrade, "Cancel Upgrade", "Stop waiting for the module's report"},
};

// Every dialog-unit size is measured from this 8-point font, so changing the size rescales the
// whole window.
QFont DialogFont() {
  QFont font = QFont(QStringLiteral("Sans Serif"));
  font.setPointSize(8);
  return font;
}

}  // namespace

// The programmer receives this window as its SessionHost; the controls it drives exist only once
// BuildControls has run.
ProgrammerDlg::ProgrammerDlg(QWidget* parent) : QDialog(parent), programmer_(*this) {
  setWindowTitle(QString::fromLatin1(kApplicationName));
  // A fixed-size dialog with minimize and close buttons and no maximize.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  // The font is set before BuildControls, so the dialog units are measured from this font and not
  // the default one.
  setFont(DialogFont());
  setWindowIcon(ProgramIcon());
  // Every drop is offered here; dragEnterEvent decides which ones are accepted.
  setAcceptDrops(true);
  BuildControls();
  // A precise timer keeps the progress animation at the period the programmer asks for.
  progressTimer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&progressTimer_, &QTimer::timeout, this, [this] { OnTimer(); });
}

ProgrammerDlg::~ProgrammerDlg() = default;

void ProgrammerDlg::BuildControls() {
  const DialogUnits du(font());
  setFixedSize(du.X(kClientWidth), du.Y(kClientHeight));

  auto button = [&](int id, int x, int y, int w, int h) {
    auto* b = new QPushButton(this);
    b->setGeometry(du.Rect(x, y, w, h));
    // Fixed to the face picture size of 128 by 32 logical pixels, whatever the button's size in
    // dialog units.
    b->setIconSize(QSize(kFaceWidth, kFaceHeight));
    b->setStyleSheet(QStringLiteral("text-align: left; padding-left: 2px;"));
    // Buttons are kept by id, so Button and the host methods find them by the programmer's ids.
    buttons_[id] = b;
    return b;
  };
  auto label = [&](const char* text, int x, int y, int w, int h) {
    auto* l = new QLabel(QString::fromLatin1(text), this);
    // Field texts come from file names and the module: never read as markup.
    l->setTextFormat(Qt::PlainText);
    l->setGeometry(du.Rect(x, y, w, h));
    return l;
  };
  auto field = [&](int id, int x, int y, int w, int h) {
    // A field starts empty; Refresh fills it later.
    QLabel* l = label("", x, y, w, h);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    fields_[id] = l;
    return l;
  };

  // In the template's tab order.
  QPushButton* open = button(kIdOpenFile, 7, 42, 71, 23);
  // The default button, so Enter presses Open File unless another button takes the default.
  open->setDefault(true);
  button(kIdTransferVerify, 7, 83, 71, 23);
  button(kIdExit, 57, 152, 71, 23);
  label("Checksum:", 87, 57, 36, 8);
  label("File:", 87, 42, 14, 8);
  label("Progress:", 87, 83, 30, 8);
  QLabel* banner = label("", 7, 7, 178, 26);
  // The banner is drawn for this window's device pixel ratio and then scaled to fill the label's
  // rectangle.
  banner->setPixmap(BannerImage(devicePixelRatioF()));
  banner->setScaledContents(true);
  progress_ = new QProgressBar(this);
  progress_->setGeometry(du.Rect(87, 97, 94, 9));
  // Starts at 0 to 100; SetProgressRange may change the range, while OnTimer still wraps at 100.
  progress_->setRange(0, 100);
  progress_->setTextVisible(false);
  field(kFieldFile, 105, 42, 76, 8);
  field(kFieldChecksum, 127, 57, 54, 8);
  field(kFieldStatus, 121, 83, 60, 8);
  button(kIdFlash, 7, 110, 71, 23);
  // Messages can run to several lines, so this field wraps within its 35-unit height.
  field(kFieldMessage, 87, 110, 94, 35)->setWordWrap(true);

  // Linux window managers keep the system menu to themselves: the About item
  // lives on a small button in the banner's corner (and on F1), reachable at
  // any time, also during a session.
  aboutButton_ = new QToolButton(this);
  aboutButton_->setText(QStringLiteral("?"));
  // For example, a program name N gives the tooltip "About N...", with the mnemonic ampersand
  // removed.
  aboutButton_->setToolTip(QString::fromLatin1(kAboutItem)
                               .arg(QString::fromLatin1(kApplicationName))
                               .remove(QLatin1Char('&')));
  aboutButton_->setAutoRaise(true);
  aboutButton_->setStyleSheet(QStringLiteral("color: yellow; font-weight: bold;"));
  // Never takes focus, so the focus stays on a main button, where OpenMenuFromKeyboard places the
  // menu.
  aboutButton_->setFocusPolicy(Qt::NoFocus);
  aboutButton_->setAccessibleName(aboutButton_->toolTip());
  aboutButton_->setAccessibleDescription(QStringLiteral("Program and module versions (F1)"));
  progress_->setAccessibleName(QStringLiteral("Progress"));
  fields_[kFieldFile]->setAccessibleName(QStringLiteral("File"));
  fields_[kFieldChecksum]->setAccessibleName(QStringLiteral("Checksum"));
  fields_[kFieldStatus]->setAccessibleName(QStringLiteral("Progress status"));
  fields_[kFieldMessage]->setAccessibleName(QStringLiteral("Messages"));
  const QRect b = du.Rect(7, 7, 178, 26);
  // QRect::right() is inclusive, so right() - 15 makes the 16-pixel button end exactly on the
  // banner's last column.
  aboutButton_->setGeometry(b.right() - 15, b.top(), 16, 16);
  QObject::connect(aboutButton_, &QToolButton::clicked, this, [this] { OnAbout(); });
  // The mode menu from the keyboard, wherever the focus is.
  for (const QKeySequence& keys :
       {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
    auto* menu = new QShortcut(keys, this);
    QObject::connect(menu, &QShortcut::activated, this, [this] { OpenMenuFromKeyboard(); });
  }
  auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
  QObject::connect(f1, &QShortcut::activated, this, [this] { OnAbout(); });

  QObject::connect(buttons_[kIdOpenFile], &QPushButton::clicked, this, [this] { OnOpenFile(); });
  QObject::connect(buttons_[kIdTransferVerify], &QPushButton::clicked, this,
                   [this] { OnTransferVerify(); });
  QObject::connect(buttons_[kIdExit], &QPushButton::clicked, this, [this] { OnExit(); });
  QObject::connect(buttons_[kIdFlash], &QPushButton::clicked, this, [this] { OnFlash(); });
}

QPushButton* ProgrammerDlg::Button(int id) const {
  const auto it = buttons_.find(id);
  // An unknown id gives nullptr, which EnableButton and SetButtonFace treat as nothing to do.
  return it == buttons_.end() ? nullptr : it->second;
}

QString ProgrammerDlg::FieldText(int id) const {
  const auto it = fields_.find(id);
  // An unknown id reads as an empty string rather than inserting a null entry.
  return it == fields_.end() ? QString() : it->second->text();
}

void ProgrammerDlg::OnInitDialog() {
  ModuleProgrammer& p = programmer_;
  SetButtonFace(kIdOpenFile, kFaceOpenFile);
  SetButtonFace(kIdTransferVerify, kFaceTransfer);
  // Transfer/Verify and Upgrade start disabled; the programmer enables them later through
  // EnableButton.
  EnableButton(kIdTransferVerify, false);
  p.SetTransferMode(true);
  SetButtonFace(kIdFlash, kFaceUpgrade);
  EnableButton(kIdFlash, false);
  SetButtonFace(kIdExit, kFaceExit);
  // Clears any held image before start-up, so every launch begins with no file.
  p.ReleaseImage();

  // The stored baud is set before StartUp, so StartUp sees that rate.
  p.SetBaudRate(ReadBaudSetting().baud);
  p.StartUp(portOption_);

  progress_->setValue(0);
  p.Refresh();
  // The command-line file is loaded last, after the port and its probe.
  if (!startupFile_.isEmpty()) p.LoadFlxFile(startupFile_.toStdString());
}

void ProgrammerDlg::OnOpenFile() {
  // Ignored while a session runs, as are drops.
  if (programmer_.SessionRunning()) return;
  programmer_.ClearMessage();
  // The message is cleared and the fields redrawn before the file dialog blocks.
  programmer_.Refresh();
  const QString path = AskOpenFileName();
  // A cancelled dialog returns an empty path, and nothing is loaded.
  if (!path.isEmpty()) programmer_.LoadFlxFile(path.toStdString());
}

void ProgrammerDlg::OnTransferVerify() {
  programmer_.OnTransferVerify();
}

void ProgrammerDlg::OnFlash() {
  programmer_.OnFlash();
}

void ProgrammerDlg::OnToggleMode() {
  programmer_.OnToggleMode();
}

void ProgrammerDlg::OnExit() {
  ModuleProgrammer& p = programmer_;
  if (p.SessionRunning()) return;
  // A nonzero port state counts as open: the user is asked, and after "No" or a close that did not
  // take, the state is still nonzero and Exit stops.
  if (p.PortState() != 0) {
    if (AskYesNo(QString::fromLatin1(kExitQuestion))) p.ClosePort();
    if (p.PortState() != 0) return;
  }
  // The baud is saved only once the port check has passed; OnClose can still refuse after this.
  WriteBaudSetting(p.BaudRate());
  OnClose();
}

bool ProgrammerDlg::OnClose() {
  // A refusal from CanClose leaves the window open; closeEvent then ignores the close.
  if (!programmer_.CanClose()) return false;
  programmer_.ReleaseImage();
  // Ends the exec() loop that main runs on this dialog.
  EndDialog(QDialog::Accepted);
  return true;
}

void ProgrammerDlg::EndDialog(int result) {
  QDialog::done(result);
}

void ProgrammerDlg::closeEvent(QCloseEvent* event) {
  // The title bar's close button takes the same path as Exit's final step, including its refusal.
  if (OnClose()) {
    event->accept();
  } else {
    event->ignore();
  }
}

void ProgrammerDlg::reject() {
  // Esc ends the window only while it is idle; a session pumps events, and Esc
  // must not end the window under it.
  if (!programmer_.ReleaseImage()) return;
  // Reached only when ReleaseImage returned true.
  QDialog::reject();
}

void ProgrammerDlg::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    // A right-click opens the menu on the press; the event is accepted, so the base class does not
    // handle it too.
    OnRButtonDown(event->position().toPoint());
    event->accept();
    return;
  }
  QDialog::mousePressEvent(event);
}

void ProgrammerDlg::contextMenuEvent(QContextMenuEvent* event) {
  // A mouse opens the menu on the button press; the context-menu event that Qt
  // sends afterwards has nothing more to do. The keyboard's (the Menu key,
  // Shift+F10) opens it, with the same refusal during a session.
  if (event->reason() == QContextMenuEvent::Keyboard) OpenMenuFromKeyboard();
  // Accepted in both cases, so the event does not travel on to a parent.
  event->accept();
}

void ProgrammerDlg::OpenMenuFromKeyboard() {
  // The menu opens at the button that has the focus.
  QWidget* focus = focusWidget();
  // The focused widget's centre is mapped into window coordinates; with no focus, the window's
  // centre is used.
  OnRButtonDown(focus != nullptr ? focus->mapTo(this, focus->rect().center()) : rect().center());
}

void ProgrammerDlg::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  // Only one local file with no session running is allowed; anything else shows as a refused drop.
  if (!programmer_.SessionRunning() && urls.size() == 1 && urls.front().isLocalFile()) {
    event->acceptProposedAction();
  }
}

void ProgrammerDlg::dropEvent(QDropEvent* event) {
  if (OnDropFiles(event->mimeData()->urls())) event->acceptProposedAction();
}

bool ProgrammerDlg::OnDropFiles(const QList<QUrl>& urls) {
  // Checked again because OnDropFiles is public and can be called without a drag.
  if (programmer_.SessionRunning()) return false;
  if (urls.size() != 1 || !urls.front().isLocalFile()) return false;
  programmer_.ClearMessage();
  programmer_.Refresh();
  // The URL becomes a local path, loaded as Open File would load it.
  programmer_.LoadFlxFile(urls.front().toLocalFile().toStdString());
  return true;
}

void ProgrammerDlg::OnRButtonDown(const QPoint& pos) {
  // While the programmer reports busy, no menu appears at all.
  if (programmer_.SessionBusy()) return;
  // The mode toggles only when the item is chosen; Esc or a click elsewhere leaves it unchanged.
  if (ShowToggleMenu(mapToGlobal(pos))) OnToggleMode();
}

bool ProgrammerDlg::ShowToggleMenu(const QPoint& globalPos) {
  QMenu menu(this);
  QAction* toggle = menu.addAction(QString::fromLatin1(kToggleItem));
  // exec returns the chosen action, or nullptr when the menu is dismissed.
  return menu.exec(globalPos) == toggle;
}

void ProgrammerDlg::OnTimer() {
  // The bar climbs by the step and wraps past 99 back toward zero, whatever range was set.
  progress_->setValue((progress_->value() + kProgressTimerStep) % 100);
}

void ProgrammerDlg::OnAbout() {
  ShowAbout();
}

void ProgrammerDlg::ShowAbout() {
  // Modal over this window; the box reads the module identity as it is at the moment it opens.
  AboutDlg about(programmer_, this);
  about.exec();
}

// --- Host ------------------------------------------------------------------

void ProgrammerDlg::Refresh(const DialogTexts& texts) {
  // Each field is replaced whole; the std::string texts are read as UTF-8.
  fields_[kFieldStatus]->setText(QString::fromStdString(texts.progress));
  fields_[kFieldChecksum]->setText(QString::fromStdString(texts.checksum));
  fields_[kFieldFile]->setText(QString::fromStdString(texts.file));
  fields_[kFieldMessage]->setText(QString::fromStdString(texts.message));
}

void ProgrammerDlg::Repaint() {
  // Unlike update(), repaint() draws at once, so the window shows new state even while a session
  // keeps the event loop busy.
  repaint();
}

void ProgrammerDlg::SetProgressRange(int low, int high) {
  progress_->setRange(low, high);
}

void ProgrammerDlg::SetProgressPos(int pos) {
  progress_->setValue(pos);
}

void ProgrammerDlg::EnableButton(int id, bool enable) {
  // Ids with no button are ignored.
  if (QPushButton* b = Button(id)) b->setEnabled(enable);
}

void ProgrammerDlg::SetButtonFace(int id, int face) {
  if (QPushButton* b = Button(id)) {
    b->setIcon(FaceIcon(face));
    // The face number stays on the button as a dynamic property, readable through
    // property("face").
    b->setProperty("face", face);
    // Every entry with this face sets the texts; a later match overrides an earlier one.
    for (const FaceSpeech& speech : kFaceSpeech) {
      if (speech.face != face) continue;
      b->setAccessibleName(QString::fromLatin1(speech.name));
      b->setAccessibleDescription(QString::fromLatin1(speech.description));
    }
  }
}

void ProgrammerDlg::ShowMessage(const std::string& text) {
  // The program's name as caption, with a warning icon.
  ShowBox(QString::fromLatin1(kApplicationName), QString::fromStdString(text), true);
}

void ProgrammerDlg::ShowSystemMessage(const std::string& caption, const std::string& text) {
  // The caller's caption, with no icon.
  ShowBox(QString::fromStdString(caption), QString::fromStdString(text), false);
}

void ProgrammerDlg::StartTimer(int id, int periodMs) {
  // Only the progress timer's id is recognised; other ids are ignored, as in KillTimer.
  if (id == kProgressTimerId) progressTimer_.start(periodMs);
}

void ProgrammerDlg::KillTimer(int id) {
  if (id == kProgressTimerId) progressTimer_.stop();
}

void ProgrammerDlg::PumpEvents() {
  kestro::PumpEvents();
}

void ProgrammerDlg::ShowBox(const QString& caption, const QString& text, bool withIcon) {
  QMessageBox box(withIcon ? QMessageBox::Warning : QMessageBox::NoIcon, caption, text,
                  QMessageBox::Ok, isVisible() ? this : nullptr);
  // Texts come from files and the module, so they are shown as plain text.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

bool ProgrammerDlg::AskYesNo(const QString& text) {
  // True only for Yes; any other answer, including dismissing the box, gives false.
  return QMessageBox::question(this, QString::fromLatin1(kApplicationName), text,
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

QString ProgrammerDlg::AskOpenFileName() {
  // Only .flx files are offered; a cancel returns an empty string.
  return QFileDialog::getOpenFileName(this, QString(), QString(), QString::fromLatin1(kFileFilter));
}

}  // namespace kestro
