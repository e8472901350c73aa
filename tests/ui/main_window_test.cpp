// The main window on the offscreen platform, against the simulated module:
// start-up outcomes, the buttons through whole sessions, closing and the
// setting, the file flow and the About box. Boxes and menus are recorded
// instead of shown.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>
#include <cerrno>
#include <cstring>

#include "app/app_identity.h"
#include "link/port_discovery.h"
#include "programming/status_texts.h"
#include "sim/module_simulator.h"
#include "tests/support/programmer_test_access.h"
#include "ui/about_dlg.h"
#include "ui/face_images.h"
#include "ui/programmer_dlg.h"

namespace kestro::testing {
namespace {

const QString kSample = QStringLiteral(KESTRO_EXAMPLES_DIR "/sample.flx");

// Subclass that swaps every modal step of the window (message box, yes/no question, file dialog,
// mode menu) for a recorded count or a preset answer. A test can then run a whole session on its
// own thread and check afterwards what would have been shown.
class TestDlg : public ProgrammerDlg {
 public:
  // Each ShowBox call appends one entry, so a test can compare the whole list at once, e.g.
  // {"Kestro|KQ-417T Not Detected"}.
  QStringList boxes;       // "caption|text"
  bool answerYes = false;  // to "Com Port Open. Disconnect and Exit?"
  // Counts AskYesNo calls, which tells a test whether Exit asked before ending the window.
  int questions = 0;
  QString fileToPick;  // empty: the file dialog is cancelled
  // Counts how often the mode menu was requested. A request the window refuses leaves it
  // unchanged, and the tests use this to check refusals during a session.
  int menus = 0;
  // Value ShowToggleMenu returns; true stands for choosing the toggle entry, which flips the
  // transfer button between transfer and verify.
  bool chooseToggle = true;
  int finished = -1;               // result the window ended with, -1 while open
  // Tests set this to sample the buttons, or to act, in the middle of a session, because Refresh
  // is called while the session is still running.
  std::function<void()> onStatus;  // runs when the status text changes

  // Records the result as soon as the dialog finishes, so a test can read it without running an
  // event loop.
  TestDlg() {
    QObject::connect(this, &QDialog::finished, [this](int r) { finished = r; });
  }

  // The change is worked out before the base Refresh runs, but the callback runs after it, so
  // onStatus sees the new status text and the button states it brings. Repeated refreshes with the
  // same progress text do not call onStatus again.
  void Refresh(const DialogTexts& texts) override {
    const bool changed = texts.progress != lastStatus;
    lastStatus = texts.progress;
    ProgrammerDlg::Refresh(texts);
    if (changed && onStatus) onStatus();
  }

  bool Enabled(int id) const { return Button(id)->isEnabled(); }
  // Reads the button's dynamic "face" property; toInt gives 0 if the property was never set.
  int Face(int id) const { return Button(id)->property("face").toInt(); }
  QString Status() const { return FieldText(1007); }

 protected:
  // The third argument is ignored; only caption and text are recorded.
  void ShowBox(const QString& caption, const QString& text, bool) override {
    boxes << caption + QLatin1Char('|') + text;
  }
  bool AskYesNo(const QString&) override {
    ++questions;
    return answerYes;
  }
  QString AskOpenFileName() override { return fileToPick; }
  bool ShowToggleMenu(const QPoint&) override {
    ++menus;
    return chooseToggle;
  }

 private:
  // Progress text of the previous Refresh. It starts empty, so the first non-empty text counts as
  // a change.
  std::string lastStatus;
};

// Each test gets a simulator that has already started and a new TestDlg.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    // Clears the application's stored settings, so a baud rate written by an earlier test or run
    // cannot change what the Exit and Esc tests find.
    QSettings(QString::fromLatin1(kOrganisationName), QString::fromLatin1(kApplicationName))
        .clear();
  }

  // Port option and start-up file must be set before OnInitDialog, which does the probe and the
  // file load itself.
  void Start(const QString& port, const QString& file = QString()) {
    dlg.SetPortOption(port);
    dlg.SetStartupFile(file);
    dlg.OnInitDialog();
  }
  void StartOnSim(const QString& file = QString()) {
    Start(QString::fromStdString(sim.PortPath()), file);
  }

  // sendEvent delivers the key synchronously, so the window handles it before this returns, even
  // when called from inside onStatus during a session.
  void PressEsc() {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&dlg, &press);
  }

  ModuleSimulator sim;
  TestDlg dlg;
};

// Every case must leave the port closed with state 0, both buttons on their idle faces, and
// transfer disabled because no file is given. Each case builds its own window, but the simulator
// is shared, so a config set in one case stays for the next unless it is overwritten.
TEST_F(MainWindowTest, StartUpOutcomes) {
  struct Outcome {
    const char* name;
    std::function<QString(ModuleSimulator&)> port;
    QStringList boxes;
    QString status;
    bool flashEnabled;
  };
  // A path that is not expected to exist, so the port cannot open and the box says "Not Detected"
  // rather than "Not Present".
  const QString bad = QStringLiteral("/dev/nonexistent-kestro-port");
  const Outcome outcomes[] = {
      {"identified",
       [](ModuleSimulator& s) { return QString::fromStdString(s.PortPath()); },
       {},
       "KQ-417T Present",
       true},
      {"port does not open",
       [bad](ModuleSimulator&) { return bad; },
       {"Kestro|KQ-417T Not Detected"},
       "Not Connected",
       false},
      {"fails the identity checks",
       [](ModuleSimulator& s) {
         // The module still answers, but with another identity. The probe therefore reaches it and
         // rejects it, giving "Not Present".
         SimConfig c = s.Config();
         c.identity = "066";
         s.SetConfig(c);
         return QString::fromStdString(s.PortPath());
       },
       {"Kestro|KQ-417T Not Present"},
       "Not Connected",
       false},
      {"sends bytes that never make a frame",
       [](ModuleSimulator& s) {
         SimConfig c = s.Config();
         c.identity = "067";
         // The identity is set to the value the About test sees accepted, so in this case the
         // failure comes from the babble alone.
         c.babble = true;
         s.SetConfig(c);
         return QString::fromStdString(s.PortPath());
       },
       {"Kestro|KQ-417T Not Present"},
       "Not Connected",
       false},
  };
  for (const Outcome& o : outcomes) {
    TestDlg d;
    d.SetPortOption(o.port(sim));
    d.OnInitDialog();
    EXPECT_EQ(d.boxes, o.boxes) << o.name;
    EXPECT_EQ(d.Status(), o.status) << o.name;
    EXPECT_EQ(d.Enabled(kIdFlash), o.flashEnabled) << o.name;
    EXPECT_FALSE(d.Enabled(kIdTransferVerify)) << o.name;
    EXPECT_EQ(d.Face(kIdTransferVerify), kFaceTransfer);
    EXPECT_EQ(d.Face(kIdFlash), kFaceUpgrade);
    EXPECT_FALSE(d.Programmer().PortOpen()) << o.name;
    // State 0 is the one Exit treats as closed: the Exit test below sees Exit end the window
    // without asking when the state is 0.
    EXPECT_EQ(d.Programmer().PortState(), 0) << o.name;
  }
}

TEST_F(MainWindowTest, NoModuleFoundIsReportedAsTheSystemWould) {
  // No port given and none with the module's USB ids, whatever this machine has.
  const ScopedPortListSource noPorts([] { return std::vector<SerialPortEntry>{}; });
  // An empty port option makes the window look through the port list, which the scoped source has
  // made empty.
  Start(QString());
  // The expected text is the system's own message for ENOENT, decoded with the local 8-bit codec
  // as the window would be, so the check holds under any locale.
  EXPECT_EQ(dlg.boxes, QStringList{QStringLiteral("Kestro.exe - Finding COM Error|") +
                                   QString::fromLocal8Bit(std::strerror(ENOENT))});
  // Unlike the failed probes above, this outcome leaves the status line empty.
  EXPECT_EQ(dlg.Status(), QString());
  EXPECT_FALSE(dlg.Enabled(kIdFlash));
}

// Only the second entry carries USB ids, and the first path does not exist. The probe therefore
// succeeds only if the port is chosen by its ids rather than by its place in the list.
TEST_F(MainWindowTest, ModuleFoundByItsUsbIdsIsProbed) {
  const ScopedPortListSource ports([this] {
    SerialPortEntry other;
    other.path = QStringLiteral("/dev/nonexistent-kestro-port");
    SerialPortEntry module;
    module.path = QString::fromStdString(sim.PortPath());
    module.hasUsbIds = true;
    module.vendorId = 0x04D8;
    module.productId = 0xFFB0;
    return std::vector<SerialPortEntry>{other, module};
  });
  Start(QString());
  EXPECT_EQ(dlg.boxes, QStringList());
  EXPECT_EQ(dlg.Status(), QStringLiteral("KQ-417T Present"));
  EXPECT_TRUE(dlg.Enabled(kIdFlash));
}

// The file still loads after the probe fails. The one box is the probe's, transfer is enabled by
// the loaded file, and Upgrade stays off because no module was identified.
TEST_F(MainWindowTest, CommandLineFileLoadsAfterAFailedProbe) {
  Start(QStringLiteral("/dev/nonexistent-kestro-port"), kSample);
  EXPECT_EQ(dlg.boxes.size(), 1);
  EXPECT_EQ(dlg.FieldText(1005), QStringLiteral("sample.flx"));
  EXPECT_EQ(dlg.FieldText(1006), QStringLiteral("29AD"));
  EXPECT_TRUE(dlg.Enabled(kIdTransferVerify));
  EXPECT_FALSE(dlg.Enabled(kIdFlash));
}

TEST_F(MainWindowTest, ButtonsThroughATransferAVerifyAndAFlash) {
  StartOnSim(kSample);
  std::map<std::string, std::vector<bool>> seen;  // status -> 1001, 1003, 1008, 1002
  dlg.onStatus = [&] {
    seen[dlg.Status().toStdString()] = {dlg.Enabled(kIdOpenFile), dlg.Enabled(kIdTransferVerify),
                                        dlg.Enabled(kIdFlash), dlg.Enabled(kIdExit)};
  };
  // During a transfer only the transfer/verify button stays enabled; it is the one the tests see
  // with a cancel face during a session.
  const std::vector<bool> during = {false, true, false, false};
  const std::vector<bool> idle = {true, true, true, true};

  dlg.OnTransferVerify();
  EXPECT_EQ(dlg.Status(), QStringLiteral("Transfer Done!!"));
  EXPECT_EQ(seen["Transferring PM..."], during);
  EXPECT_EQ(seen["Transfer Done!!"], idle);
  EXPECT_EQ(dlg.Face(kIdTransferVerify), kFaceTransfer);

  dlg.OnRButtonDown(QPoint(200, 10));  // idle: the menu toggles to verify mode
  EXPECT_EQ(dlg.menus, 1);
  EXPECT_EQ(dlg.Face(kIdTransferVerify), kFaceVerify);
  // Captured at the moment "Verifying PM..." appears, because the face returns to verify once the
  // session ends.
  int facesDuringVerify = 0;
  dlg.onStatus = [&] {
    if (dlg.Status() == QStringLiteral("Verifying PM...")) {
      facesDuringVerify = dlg.Face(kIdTransferVerify);
      dlg.OnRButtonDown(QPoint(200, 10));  // refused during the session
    }
  };
  dlg.OnTransferVerify();
  EXPECT_EQ(dlg.Status(), QStringLiteral("Verify Done!!"));
  EXPECT_EQ(facesDuringVerify, kFaceCancelVerify);
  // Still 1: the right click during the verify opened no menu.
  EXPECT_EQ(dlg.menus, 1);

  // During a flash the menu works: the disabled transfer button changes face.
  std::vector<bool> duringFlash;
  int flashFace = 0;
  dlg.onStatus = [&] {
    if (dlg.Status() == QStringLiteral("Flashing...")) {
      duringFlash = {dlg.Enabled(kIdOpenFile), dlg.Enabled(kIdTransferVerify),
                     dlg.Enabled(kIdFlash), dlg.Enabled(kIdExit)};
      flashFace = dlg.Face(kIdFlash);
      // Unlike during a verify, this right click does open the menu (menus goes from 1 to 2).
      // After the flash, the faces are still back to transfer and upgrade.
      dlg.OnRButtonDown(QPoint(200, 10));
    }
  };
  dlg.OnFlash();
  EXPECT_TRUE(dlg.Status().startsWith(QStringLiteral("Done! (CS=")));
  // The status embeds the checksum shown in field 1006, e.g. "Done! (CS=29AD)" for the sample
  // file.
  EXPECT_EQ(dlg.Status(), QStringLiteral("Done! (CS=%1)").arg(dlg.FieldText(1006)));
  EXPECT_EQ(duringFlash, (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(flashFace, kFaceCancelUpgrade);
  EXPECT_EQ(dlg.menus, 2);
  EXPECT_EQ(dlg.Face(kIdTransferVerify), kFaceTransfer);
  EXPECT_EQ(dlg.Face(kIdFlash), kFaceUpgrade);
  EXPECT_TRUE(dlg.Enabled(kIdTransferVerify));
  // The progress bar is reset to 0 once the flash is done.
  EXPECT_EQ(dlg.ProgressBar()->value(), 0);
}

// The module passed at start-up but fails its identity check when the session connects. That
// failure turns Upgrade off but leaves Open File and Exit usable.
TEST_F(MainWindowTest, FailedSessionLeavesUpgradeDisabled) {
  StartOnSim(kSample);
  ASSERT_TRUE(dlg.Enabled(kIdFlash));
  SimConfig c = sim.Config();
  c.identity = "066";
  sim.SetConfig(c);
  dlg.OnTransferVerify();
  EXPECT_EQ(dlg.Status(), QStringLiteral("Fail! Connect (GID)"));
  EXPECT_FALSE(dlg.Enabled(kIdFlash));
  EXPECT_TRUE(dlg.Enabled(kIdOpenFile));
  EXPECT_TRUE(dlg.Enabled(kIdExit));
}

TEST_F(MainWindowTest, UnpluggedMidTransferLeavesTheWindowUsable) {
  StartOnSim(kSample);
  dlg.onStatus = [&] {
    // The module vanishes at the first EE status, after the PM part, so the failure is reported
    // for EE.
    if (dlg.Status() == QStringLiteral("Transferring EE...")) sim.Vanish();
  };
  dlg.OnTransferVerify();
  EXPECT_EQ(dlg.Status(), QStringLiteral("Fail! Transfer (EE)"));
  EXPECT_TRUE(dlg.Enabled(kIdOpenFile));
  EXPECT_TRUE(dlg.Enabled(kIdTransferVerify));
  EXPECT_TRUE(dlg.Enabled(kIdExit));
  EXPECT_EQ(dlg.Face(kIdTransferVerify), kFaceTransfer);
  // The port went with the module: Exit has nothing to ask and ends the window.
  dlg.OnExit();
  EXPECT_EQ(dlg.questions, 0);
  EXPECT_EQ(dlg.finished, QDialog::Accepted);
}

TEST_F(MainWindowTest, ClosingAndEscDuringAndOutsideASession) {
  StartOnSim(kSample);
  bool closeRefused = false, escIgnored = false;
  dlg.onStatus = [&] {
    if (dlg.Status() == QStringLiteral("Connecting...")) {
      // Both close attempts are combined with &&, so closeRefused stays true only if each close
      // was refused.
      closeRefused = !dlg.close();  // still starting, not yet connected
    }
    if (dlg.Status() == QStringLiteral("Transferring PM...")) {
      closeRefused = closeRefused && !dlg.close();
      PressEsc();
      // finished still -1 means Esc did not end the window during the transfer.
      escIgnored = dlg.finished == -1;
    }
  };
  dlg.OnTransferVerify();
  EXPECT_TRUE(closeRefused);
  EXPECT_TRUE(escIgnored);
  EXPECT_EQ(dlg.Status(), QStringLiteral("Transfer Done!!"));
  // The session keeps the loaded image, so a refused close or Esc does not discard it.
  EXPECT_TRUE(dlg.Programmer().Image().loaded);

  dlg.onStatus = nullptr;
  PressEsc();  // while idle it ends the window and stores nothing
  EXPECT_EQ(dlg.finished, QDialog::Rejected);
  EXPECT_FALSE(
      QSettings(QString::fromLatin1(kOrganisationName), QString::fromLatin1(kApplicationName))
          .contains(QStringLiteral("Settings/Baud rate")));
}

// A malformed value is stored first. With port state 1, Exit asks, is answered no, and stores
// nothing. With state 0, Exit ends the window without asking and rewrites the value as "9600".
TEST_F(MainWindowTest, ExitStoresTheBaudOnlyWhenThePortIsClosed) {
  QSettings settings(QString::fromLatin1(kOrganisationName), QString::fromLatin1(kApplicationName));
  settings.setValue(QStringLiteral("Settings/Baud rate"), QStringLiteral(" 9600abc"));
  settings.sync();
  StartOnSim();

  // The last close did not report the port closed.
  ModuleProgrammerTestAccess::SetPortState(dlg.Programmer(), 1);
  dlg.answerYes = false;
  dlg.OnExit();
  EXPECT_EQ(dlg.questions, 1);
  // Answering no keeps the window open.
  EXPECT_EQ(dlg.finished, -1);
  settings.sync();
  EXPECT_EQ(settings.value(QStringLiteral("Settings/Baud rate")).toString(),
            QStringLiteral(" 9600abc"));

  ModuleProgrammerTestAccess::SetPortState(dlg.Programmer(), 0);
  dlg.OnExit();
  // Still 1: with the port reported closed, Exit asks nothing.
  EXPECT_EQ(dlg.questions, 1);
  EXPECT_EQ(dlg.finished, QDialog::Accepted);
  settings.sync();
  EXPECT_EQ(settings.value(QStringLiteral("Settings/Baud rate")).toString(),
            QStringLiteral("9600"));
}

TEST_F(MainWindowTest, FileFlow) {
  StartOnSim();
  // With no file loaded, transfer only reports "No File" and sends the module nothing.
  dlg.OnTransferVerify();
  EXPECT_EQ(dlg.Status(), QStringLiteral("No File"));
  EXPECT_TRUE(sim.Requests().size() == 1);  // only the start-up probe's query

  dlg.fileToPick = kSample;
  dlg.OnOpenFile();
  ASSERT_TRUE(dlg.Enabled(kIdTransferVerify));
  // Kept so the test can show that a cancelled open leaves the image's checksum untouched.
  const QString checksum = dlg.FieldText(1006);

  // A flash that finds no completed transfer leaves a message.
  SimConfig config = sim.Config();
  // The simulator answers the flash with an error, so the window writes a message into field 1013
  // for the next step to clear.
  config.flashOutcome = FlashOutcome::kError;
  config.flashErrorCode = 0x07;
  sim.SetConfig(config);
  dlg.OnFlash();
  ASSERT_NE(dlg.FieldText(1013), QString());
  dlg.fileToPick.clear();  // cancelled: the image and its texts stay
  dlg.OnOpenFile();
  EXPECT_TRUE(dlg.Enabled(kIdTransferVerify));
  EXPECT_EQ(dlg.FieldText(1006), checksum);
  // The open attempt clears the message even though it was cancelled.
  EXPECT_EQ(dlg.FieldText(1013), QString());

  // A name that reads as markup is shown as it is, not rendered.
  QTemporaryDir dir;
  // A name with angle brackets: a label rendering rich text would show formatting instead. The
  // check needs exactly one label with this text, and that label must be in PlainText format.
  const QString markup = QStringLiteral("<font color=red size=6>HTML.flx");
  ASSERT_TRUE(QFile::copy(kSample, dir.filePath(markup)));
  dlg.fileToPick = dir.filePath(markup);
  dlg.OnOpenFile();
  EXPECT_EQ(dlg.FieldText(1005), markup);
  int shown = 0;
  for (const QLabel* label : dlg.findChildren<QLabel*>()) {
    if (label->text() != markup) continue;
    ++shown;
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
  }
  EXPECT_EQ(shown, 1);

  dlg.fileToPick = QStringLiteral("/tmp/firmware.hex");  // a failing load discards it
  dlg.OnOpenFile();
  EXPECT_FALSE(dlg.Enabled(kIdTransferVerify));
  // The failed load leaves "Not opened (00)", disables transfer and unloads the image.
  EXPECT_EQ(dlg.FieldText(1005), QStringLiteral("Not opened (00)"));
  EXPECT_FALSE(dlg.Programmer().Image().loaded);
}

// Starts the progress timer at 99 of 0..100 and pumps events until the value moves. The expected
// residue shows the positions going 99, 2, 5 and on in steps of 3, so the bar never shows 100.
TEST_F(MainWindowTest, ProgressTimerSweepsWithoutReaching100) {
  StartOnSim();
  dlg.SetProgressRange(0, 100);
  dlg.SetProgressPos(99);
  dlg.StartTimer(kProgressTimerId, kProgressTimerPeriodMs);
  QProgressBar* bar = dlg.ProgressBar();
  for (int i = 0; i < 50 && bar->value() == 99; ++i)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  dlg.KillTimer(kProgressTimerId);
  EXPECT_EQ(bar->value() % 3, 2 % 3);  // 99 -> 2 -> 5 ...
  EXPECT_LT(bar->value(), 100);
}

TEST(AboutBox, ShowsUnknownUntilTheModuleIdentified) {
  // A host whose every callback does nothing, so a ModuleProgrammer can be built and started
  // without any window.
  struct Quiet : SessionHost {
    void Refresh(const DialogTexts&) override {}
    void Repaint() override {}
    void SetProgressRange(int, int) override {}
    void SetProgressPos(int) override {}
    void EnableButton(int, bool) override {}
    void SetButtonFace(int, int) override {}
    void ShowMessage(const std::string&) override {}
    void ShowSystemMessage(const std::string&, const std::string&) override {}
    void StartTimer(int, int) override {}
    void KillTimer(int) override {}
    void PumpEvents() override {}
  } host;
  ModuleProgrammer programmer(host);
  programmer.SetBaudRate(kDefaultBaud);
  {
    AboutDlg about(programmer);
    // The version texts are read from the dialog's members, not from its widgets.
    EXPECT_EQ(about.programVersion_, QStringLiteral("4.00"));
    EXPECT_EQ(about.firmwareVersionText_, QStringLiteral("Unknown"));
    EXPECT_EQ(about.mapVersionText_, QStringLiteral("Unknown"));
  }
  ModuleSimulator sim;
  ASSERT_TRUE(sim.Start()) << sim.LastError();
  SimConfig config;
  config.firmware = "1.50";
  config.identity = "---";  // versions, but an identity that reads as 0
  sim.SetConfig(config);
  programmer.StartUp(QString::fromStdString(sim.PortPath()));
  // The firmware version is parsed even though the identity reads as 0.
  ASSERT_EQ(programmer.Identity().firmwareVersion, 1.5);
  ASSERT_EQ(programmer.Identity().moduleId, 0);
  {
    AboutDlg about(programmer);  // identity still 0: still unknown
    EXPECT_EQ(about.firmwareVersionText_, QStringLiteral("Unknown"));
  }
  // With this identity the module is present, and only then does the About box show the firmware
  // "1.50" and map "A".
  config.identity = "067";
  sim.SetConfig(config);
  programmer.StartUp(QString::fromStdString(sim.PortPath()));
  ASSERT_TRUE(programmer.ModulePresent());
  AboutDlg about(programmer);
  EXPECT_EQ(about.firmwareVersionText_, QStringLiteral("1.50"));
  EXPECT_EQ(about.mapVersionText_, QStringLiteral("A"));
}

// A .flx dropped on the window loads as Open File would; refused while a
// session runs; a bad file gets the load's own texts.
TEST_F(MainWindowTest, DroppedFilesLoadAsOpenFileWould) {
  StartOnSim();
  EXPECT_TRUE(dlg.acceptDrops());
  // true means the drop was taken; the load then fills the same fields Open File fills.
  ASSERT_TRUE(dlg.OnDropFiles({QUrl::fromLocalFile(kSample)}));
  EXPECT_EQ(dlg.FieldText(1005), QStringLiteral("sample.flx"));
  EXPECT_EQ(dlg.FieldText(1006), QStringLiteral("29AD"));
  EXPECT_TRUE(dlg.Enabled(kIdTransferVerify));

  // Two files, or a file that is not local, are no file to load.
  EXPECT_FALSE(dlg.OnDropFiles({QUrl::fromLocalFile(kSample), QUrl::fromLocalFile(kSample)}));
  // A URL that is not a local file is refused, just like two files.
  EXPECT_FALSE(dlg.OnDropFiles({QUrl(QStringLiteral("https://example.invalid/x.flx"))}));

  bool refused = false;
  dlg.onStatus = [&] {
    if (dlg.Status() == QStringLiteral("Transferring PM...")) {
      // The path does not exist, but the refusal is also confirmed afterwards: field 1005 still
      // shows sample.flx.
      refused = !dlg.OnDropFiles({QUrl::fromLocalFile(QStringLiteral("/nonexistent/x.flx"))});
    }
  };
  dlg.OnTransferVerify();
  dlg.onStatus = nullptr;
  EXPECT_TRUE(refused);
  EXPECT_EQ(dlg.Status(), QStringLiteral("Transfer Done!!"));
  EXPECT_EQ(dlg.FieldText(1005), QStringLiteral("sample.flx"));

  QTemporaryDir dir;
  const QString text = dir.filePath(QStringLiteral("notes.txt"));
  QFile file(text);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not firmware");
  file.close();
  // A local file that is not firmware is still taken; the load then reports its own failure texts.
  ASSERT_TRUE(dlg.OnDropFiles({QUrl::fromLocalFile(text)}));
  EXPECT_EQ(dlg.FieldText(1005), QStringLiteral("Not opened (00)"));
  EXPECT_EQ(dlg.FieldText(1006), QStringLiteral("Not flx File"));
  EXPECT_FALSE(dlg.Enabled(kIdTransferVerify));
}

// The Menu key and Shift+F10 open the mode menu, refused during a session as
// the right click is.
TEST_F(MainWindowTest, TheKeyboardOpensTheModeMenu) {
  StartOnSim();
  dlg.fileToPick = kSample;
  dlg.OnOpenFile();
  // A keyboard context-menu event asks for the mode menu.
  QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(10, 10), QPoint(10, 10));
  QCoreApplication::sendEvent(&dlg, &key);
  EXPECT_EQ(dlg.menus, 1);
  EXPECT_EQ(dlg.Face(kIdTransferVerify), kFaceVerify);

  // A mouse's context-menu event opens nothing more: the press did.
  QContextMenuEvent mouse(QContextMenuEvent::Mouse, QPoint(10, 10), QPoint(10, 10));
  QCoreApplication::sendEvent(&dlg, &mouse);
  EXPECT_EQ(dlg.menus, 1);
  // The keys themselves are shortcuts of the window.
  int shortcuts = 0;
  for (QShortcut* shortcut : dlg.findChildren<QShortcut*>()) {
    const QKeySequence keys = shortcut->key();
    if (keys != QKeySequence(Qt::Key_Menu) && keys != QKeySequence(Qt::SHIFT | Qt::Key_F10)) {
      continue;
    }
    ++shortcuts;
    // Each matching shortcut is fired through its signal. The two toggles take menus from 1 to 3,
    // and the face goes verify, transfer, verify.
    emit shortcut->activated();
  }
  EXPECT_EQ(shortcuts, 2);
  EXPECT_EQ(dlg.menus, 3);
  EXPECT_EQ(dlg.Face(kIdTransferVerify), kFaceVerify);
  QCoreApplication::sendEvent(&dlg, &key);  // and back to transfer
  EXPECT_EQ(dlg.menus, 4);
  EXPECT_EQ(dlg.Face(kIdTransferVerify), kFaceTransfer);

  dlg.onStatus = [&] {
    if (dlg.Status() == QStringLiteral("Transferring PM...")) {
      QContextMenuEvent during(QContextMenuEvent::Keyboard, QPoint(10, 10), QPoint(10, 10));
      QCoreApplication::sendEvent(&dlg, &during);
    }
  };
  dlg.OnTransferVerify();
  dlg.onStatus = nullptr;
  EXPECT_EQ(dlg.Status(), QStringLiteral("Transfer Done!!"));
  // Still 4: the keyboard request during the transfer opened no menu.
  EXPECT_EQ(dlg.menus, 4);
}

// Every button has a name and a description for a screen reader, and a face
// that changes changes the name.
TEST_F(MainWindowTest, ButtonsHaveAccessibleNames) {
  StartOnSim();
  const std::pair<int, const char*> names[] = {{kIdOpenFile, "Open File"},
                                               {kIdTransferVerify, "Transfer File"},
                                               {kIdFlash, "Upgrade Firmware"},
                                               {kIdExit, "Exit"}};
  for (const auto& [id, name] : names) {
    EXPECT_EQ(dlg.Button(id)->accessibleName(), QLatin1String(name));
    EXPECT_FALSE(dlg.Button(id)->accessibleDescription().isEmpty()) << name;
  }
  // The right click toggles to verify mode, and the accessible name follows the new face.
  dlg.OnRButtonDown(QPoint(200, 10));
  EXPECT_EQ(dlg.Button(kIdTransferVerify)->accessibleName(), QStringLiteral("Verify File"));
  // Every tool button in the window must have a name, not only the four checked above.
  for (const QToolButton* b : dlg.findChildren<QToolButton*>()) {
    EXPECT_FALSE(b->accessibleName().isEmpty());
  }
}

// Faces, banner and icon are drawn for screens of device pixel ratio 2 as
// well: a sharp picture of twice the pixels, not the small one enlarged.
TEST(Pictures, AreDrawnForDoubleDensityScreens) {
  for (const int face : {kFaceOpenFile, kFaceExit, kFaceTransfer, kFaceVerify, kFaceCancelTransfer,
                         kFaceCancelVerify, kFaceUpgrade, kFaceCancelUpgrade}) {
    // Loops over each face; each must give an icon whose pixmap at ratio 2 has twice the pixels.
    const QIcon icon = FaceIcon(face);
    const QPixmap sharp = icon.pixmap(QSize(kFaceWidth, kFaceHeight), 2.0);
    EXPECT_EQ(sharp.size(), QSize(2 * kFaceWidth, 2 * kFaceHeight)) << face;
    EXPECT_EQ(sharp.devicePixelRatio(), 2.0) << face;
    EXPECT_EQ(icon.pixmap(QSize(kFaceWidth, kFaceHeight), 1.0).size(),
              QSize(kFaceWidth, kFaceHeight));
    // Not a copy of the small one, scaled.
    const QImage small = icon.pixmap(QSize(kFaceWidth, kFaceHeight), 1.0).toImage();
    // The small picture is scaled up and converted to the sharp one's format, so only different
    // pixels, not a format mismatch, can make them unequal.
    EXPECT_NE(sharp.toImage(), small.scaled(sharp.size()).convertToFormat(sharp.toImage().format()))
        << face;
  }
  const QPixmap banner = BannerImage(2.0);
  EXPECT_EQ(banner.size(), QSize(2 * kBannerWidth, 2 * kBannerHeight));
  EXPECT_EQ(BannerImage(1.0).size(), QSize(kBannerWidth, kBannerHeight));
  QList<QSize> sizes = ProgramIcon().availableSizes();
  // The program icon must offer each of these sizes.
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
  }
}

}  // namespace
}  // namespace kestro::testing
