// The configuration dialog: how it opens from the settings, the log file
// controls, the port list, and what OK and Cancel leave in the settings.
#include "TestSupport.h"
#include "base/AppContext.h"
#include "app/ConfigDlg.h"
#include "RemoteService.h"
#include "RemoteTokens.h"
#include "capture/CaptureSession.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The dialog works on the one settings object behind App(): it reads it when it opens and writes
// it on OK. The tests therefore set the settings first, then open the dialog, act on its controls
// and look at the settings again.
class ConfigDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The settings outlive a single test, so each value these tests rely on is put back before
        // every one of them.
        CAppSettings& s = App().Settings;
        // The first run: the defaults, no ports.
        s.IPTCCountryLanguage = 1;
        s.EnableLogfile = 0;
        s.SetLogfilePath(QString());
        s.SetUsedCOMPort(QString());
        s.ComPorts.clear();
        s.WriteIPTCXmp = 0;
        s.WriteIPTCXmpNoExt = 0;
        s.SetHookScript(QString());
        s.RecordAtLiveViewRate = 0;
    }
    // Logging is turned off and the path emptied because a test may have pointed the log into Dir,
    // which is removed with the fixture. Code running later must not log to that place.
    void TearDown() override
    {
        App().Settings.EnableLogfile = 0;
        App().Settings.SetLogfilePath(QString());
        App().Settings.ComPorts.clear();
        App().Settings.SetUsedCOMPort(QString());
    }

    // Opens the dialog the way the view does, but without a modal loop; the
    // save dialog answers with ChosenPath.
    std::unique_ptr<CConfigDlg> Open()
    {
        // Both choosers are replaced before the dialog is shown, so no real file dialog can open
        // and block the test. They read ChosenPath and ChosenHook at the moment of the click, so a
        // test may still change the answer after Open(). The counters tell whether a chooser ran
        // at all.
        auto dlg = std::make_unique<CConfigDlg>();
        dlg->ChooseLogFile = [this](QWidget* owner) {
            ++FileDialogs;
            EXPECT_NE(owner, nullptr);
            return ChosenPath;
        };
        dlg->ChooseHookScript = [this](QWidget* owner) {
            ++HookDialogs;
            EXPECT_NE(owner, nullptr);
            return ChosenHook;
        };
        dlg->show();
        return dlg;
    }

    // Finds a control by its number and its type, so a control of another class under the right
    // name also counts as missing. EXPECT is used because a fatal assertion cannot stand in a
    // function that returns a value. The number is printed before a caller uses the pointer.
    template <typename T>
    static T* Control(CConfigDlg& dlg, int id)
    {
        T* control = dlg.findChild<T*>(CConfigDlg::ControlName(id));
        EXPECT_NE(control, nullptr) << id;
        return control;
    }
    static QComboBox* Language(CConfigDlg& d) { return Control<QComboBox>(d, CConfigDlg::IDC_COUNTRYLANGUAGE); }
    static QCheckBox* Enable(CConfigDlg& d) { return Control<QCheckBox>(d, CConfigDlg::IDC_ENABLELOGFILE); }
    static QLineEdit* Path(CConfigDlg& d) { return Control<QLineEdit>(d, CConfigDlg::IDC_LOGFILEPATH); }
    static QPushButton* Browse(CConfigDlg& d) { return Control<QPushButton>(d, CConfigDlg::IDC_BROWSELOGFILE); }
    static QComboBox* Port(CConfigDlg& d) { return Control<QComboBox>(d, CConfigDlg::IDC_COMPORT); }
    static QCheckBox* Xmp(CConfigDlg& d) { return Control<QCheckBox>(d, CConfigDlg::IDC_WRITEXMP); }
    static QCheckBox* XmpNoExt(CConfigDlg& d) { return Control<QCheckBox>(d, CConfigDlg::IDC_WRITEXMPNOEXT); }
    static QLineEdit* Hook(CConfigDlg& d) { return Control<QLineEdit>(d, CConfigDlg::IDC_HOOKSCRIPT); }
    static QPushButton* BrowseHook(CConfigDlg& d) { return Control<QPushButton>(d, CConfigDlg::IDC_BROWSEHOOKSCRIPT); }
    static QCheckBox* RecordRate(CConfigDlg& d) { return Control<QCheckBox>(d, CConfigDlg::IDC_RECORDATLIVEVIEWRATE); }
    static void Ok(CConfigDlg& d) { Control<QPushButton>(d, CConfigDlg::IDC_OK)->click(); }
    static void Cancel(CConfigDlg& d) { Control<QPushButton>(d, CConfigDlg::IDC_CANCEL)->click(); }

    // Gives an empty array for a missing file as well as for an empty one. A test that has to tell
    // them apart asks QFile::exists.
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // What the replaced log file chooser answers. Empty stands for a cancelled dialog, and the
    // same holds for ChosenHook.
    QString ChosenPath;
    int FileDialogs = 0;
    QString ChosenHook;
    int HookDialogs = 0;
    QTemporaryDir Dir;
    CScopedClock TestClock; // 03:04:05, tick 5
};

// The stored language is the item's data, not its position: 1 sits at index 0 and 2 at index 1.
// The path field is read-only and also disabled while logging is off.
TEST_F(ConfigDlgTest, FirstRunShowsEnglishAndLoggingOff)
{
    auto dlg = Open();
    EXPECT_EQ(dlg->windowTitle(), "Config");
    QComboBox* language = Language(*dlg);
    ASSERT_EQ(language->count(), 2);
    EXPECT_EQ(language->itemText(0), "English");
    EXPECT_EQ(language->itemData(0).toInt(), 1);
    EXPECT_EQ(language->itemText(1), "German");
    EXPECT_EQ(language->itemData(1).toInt(), 2);
    EXPECT_EQ(language->currentIndex(), 0);
    EXPECT_FALSE(Enable(*dlg)->isChecked());
    EXPECT_EQ(Path(*dlg)->text(), "");
    EXPECT_TRUE(Path(*dlg)->isReadOnly());
    EXPECT_FALSE(Path(*dlg)->isEnabled());
    EXPECT_FALSE(Browse(*dlg)->isEnabled());
    EXPECT_EQ(Port(*dlg)->count(), 0);
    EXPECT_FALSE(Port(*dlg)->isEnabled());
}

// The stored port is the second of three, so index 1 must be selected. A dialog that simply took
// the first entry would fail here.
TEST_F(ConfigDlgTest, OpensWithTheStoredValues)
{
    CAppSettings& s = App().Settings;
    s.IPTCCountryLanguage = 2;
    s.EnableLogfile = 1;
    s.SetLogfilePath("/var/tmp/shutterlane.log");
    s.ComPorts = {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyACM0"};
    s.SetUsedCOMPort("/dev/ttyUSB0");

    auto dlg = Open();
    EXPECT_EQ(Language(*dlg)->currentText(), "German");
    EXPECT_TRUE(Enable(*dlg)->isChecked());
    EXPECT_EQ(Path(*dlg)->text(), "/var/tmp/shutterlane.log");
    EXPECT_TRUE(Path(*dlg)->isEnabled());
    EXPECT_TRUE(Browse(*dlg)->isEnabled());
    ASSERT_EQ(Port(*dlg)->count(), 3);
    EXPECT_EQ(Port(*dlg)->itemText(2), "/dev/ttyACM0");
    EXPECT_EQ(Port(*dlg)->currentIndex(), 1);
    EXPECT_TRUE(Port(*dlg)->isEnabled());
}

// The box acts on the path field and the browse button at the click, in both directions, while the
// stored setting stays 0 until OK.
TEST_F(ConfigDlgTest, CheckBoxEnablesPathAndBrowse)
{
    auto dlg = Open();
    Enable(*dlg)->click();
    EXPECT_TRUE(Path(*dlg)->isEnabled());
    EXPECT_TRUE(Browse(*dlg)->isEnabled());
    Enable(*dlg)->click();
    EXPECT_FALSE(Path(*dlg)->isEnabled());
    EXPECT_FALSE(Browse(*dlg)->isEnabled());
    // Only the setting changes on OK.
    EXPECT_EQ(App().Settings.EnableLogfile, 0);
}

// Logging without a path is accepted: OK neither asks for a file nor keeps the dialog open.
TEST_F(ConfigDlgTest, TickedWithoutPathTurnsLoggingOnWithAnEmptyPath)
{
    auto dlg = Open();
    Enable(*dlg)->click();
    Ok(*dlg);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(App().Settings.EnableLogfile, 1);
    EXPECT_EQ(App().Settings.GetLogfilePath(), "");
    EXPECT_FALSE(dlg->isVisible());
}

// Pins the order inside OK: the new log settings must be in force before the port line is written,
// or that line would not end up in the file just chosen.
TEST_F(ConfigDlgTest, ChosenLogFileTakesEffectWithTheOkLine)
{
    App().Settings.ComPorts = {"/dev/ttyS0", "/dev/ttyUSB0"};
    App().Settings.SetUsedCOMPort("/dev/ttyUSB0");
    ChosenPath = Dir.filePath("chosen.txt");
    auto dlg = Open();
    Enable(*dlg)->click();
    Browse(*dlg)->click();
    EXPECT_EQ(FileDialogs, 1);
    EXPECT_EQ(Path(*dlg)->text(), ChosenPath);
    EXPECT_EQ(App().Settings.GetLogfilePath(), "") << "the setting changes only on OK";

    Ok(*dlg);
    EXPECT_EQ(App().Settings.GetLogfilePath(), ChosenPath);
    // The whole file is compared, so exactly one line may be written. Time and tick come from
    // TestClock, the tick padded to eight digits, and the line ends with CR LF.
    EXPECT_EQ(Read(ChosenPath), "03:04:05 (00000005): CConfigDlg::OnOK() set ComPort: /dev/ttyUSB0\r\n");
}

// The box is ticked from the settings, so the browse button works at once. The empty answer must
// leave the old path in the field instead of clearing it.
TEST_F(ConfigDlgTest, CancelledFileDialogKeepsThePath)
{
    App().Settings.EnableLogfile = 1;
    App().Settings.SetLogfilePath("/var/tmp/old.log");
    auto dlg = Open();
    ChosenPath.clear();
    Browse(*dlg)->click();
    EXPECT_EQ(FileDialogs, 1);
    EXPECT_EQ(Path(*dlg)->text(), "/var/tmp/old.log");
}

// Language, logging, path and port are all changed before Cancel. The stored port is not in the
// list, so this also shows that opening the dialog does not replace it by a listed one.
TEST_F(ConfigDlgTest, CancelChangesNothing)
{
    CAppSettings& s = App().Settings;
    s.IPTCCountryLanguage = 2;
    s.ComPorts = {"/dev/ttyS0", "/dev/ttyUSB0"};
    s.SetUsedCOMPort("/dev/ttyACM7");
    ChosenPath = Dir.filePath("never.txt");

    auto dlg = Open();
    Language(*dlg)->setCurrentIndex(0);
    // Has to come before the browse click: the button is disabled until the box is ticked, and Qt
    // ignores click() on a disabled button.
    Enable(*dlg)->click();
    Browse(*dlg)->click();
    Port(*dlg)->setCurrentIndex(1);
    Cancel(*dlg);

    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_EQ(s.IPTCCountryLanguage, 2);
    EXPECT_EQ(s.EnableLogfile, 0);
    EXPECT_EQ(s.GetLogfilePath(), "");
    EXPECT_EQ(s.GetUsedCOMPort(), "/dev/ttyACM7");
}

// Each row gives the ports listed, the port stored, the index the dialog must select and the port
// stored after OK. With ttyS0 and ttyUSB0 listed and ttyUSB3 stored, index 0 is selected and OK
// stores ttyS0, though nobody touched the list.
TEST_F(ConfigDlgTest, PortChoiceOnOk)
{
    struct Case { QStringList Ports; const char* Stored; int Selected; const char* StoredOnOk; };
    const Case cases[] = {
        {{"/dev/ttyS0", "/dev/ttyUSB0"}, "/dev/ttyUSB0", 1, "/dev/ttyUSB0"},
        // A port that has gone gives way to the first one listed.
        {{"/dev/ttyS0", "/dev/ttyUSB0"}, "/dev/ttyUSB3", 0, "/dev/ttyS0"},
        // The names are compared exactly, case included.
        {{"/dev/ttyS0", "/dev/ttyUSB0"}, "/dev/TTYUSB0", 0, "/dev/ttyS0"},
        {{"/dev/ttyS0", "/dev/ttyUSB0"}, "", 0, "/dev/ttyS0"},
        // No ports: nothing to choose, and the stored port is emptied.
        {{}, "/dev/ttyUSB0", -1, ""},
    };
    // OK changes the stored port, so list and port are both set anew for each row and no row
    // depends on the one before.
    for (const Case& c : cases) {
        App().Settings.ComPorts = c.Ports;
        App().Settings.SetUsedCOMPort(c.Stored);
        auto dlg = Open();
        EXPECT_EQ(Port(*dlg)->currentIndex(), c.Selected) << c.Stored;
        // The box is enabled exactly when there is a port to choose. In the row without ports,
        // Qt's index for no selection is -1.
        EXPECT_EQ(Port(*dlg)->isEnabled(), !c.Ports.isEmpty()) << c.Stored;
        Ok(*dlg);
        EXPECT_EQ(App().Settings.GetUsedCOMPort(), c.StoredOnOk) << c.Stored;
    }
}

// Each row gives the stored value, the index selected on opening, the index the user picks and the
// value after OK. A pick of -1 means the list is left alone. In the last row the unknown 3 selects
// nothing, then index 1 is picked and its data, 2, is stored.
TEST_F(ConfigDlgTest, LanguageOnOk)
{
    struct Case { int Stored; int Selected; int Choose; int StoredOnOk; };
    const Case cases[] = {
        {1, 0, -1, 1},
        {2, 1, -1, 2},
        {1, 0, 1, 2},
        {2, 1, 0, 1},
        // A value the list does not know: nothing selected, and kept on OK.
        {3, -1, -1, 3},
        {0, -1, -1, 0},
        {3, -1, 1, 2},
    };
    for (const Case& c : cases) {
        App().Settings.IPTCCountryLanguage = c.Stored;
        auto dlg = Open();
        EXPECT_EQ(Language(*dlg)->currentIndex(), c.Selected) << c.Stored;
        // Passing -1 on would clear the selection, and the rows without a pick would no longer
        // test an untouched list.
        if (c.Choose >= 0)
            Language(*dlg)->setCurrentIndex(c.Choose);
        Ok(*dlg);
        EXPECT_EQ(App().Settings.IPTCCountryLanguage, c.StoredOnOk) << c.Stored << " " << c.Choose;
    }
}

// The counterpart of the test with the chosen file: there OK turned logging on before its line,
// here it turns it off before it. The path is kept although its field is disabled when OK is
// clicked.
TEST_F(ConfigDlgTest, UntickingOnOkTurnsLoggingOffButKeepsThePath)
{
    App().Settings.EnableLogfile = 1;
    App().Settings.SetLogfilePath(Dir.filePath("log.txt"));
    auto dlg = Open();
    Enable(*dlg)->click();
    Ok(*dlg);
    EXPECT_EQ(App().Settings.EnableLogfile, 0);
    EXPECT_EQ(App().Settings.GetLogfilePath(), Dir.filePath("log.txt"));
    // Asks for existence and not for content, since even an empty file would mean that the log had
    // been opened.
    EXPECT_FALSE(QFile::exists(Dir.filePath("log.txt"))) << "logging is already off for the OK line";
}

// The blocks build on each other through the shared settings: what one stores, the next must show.
// Each has its own scope so that its dialog is destroyed before the next one opens.
TEST_F(ConfigDlgTest, SidecarHookAndRecordingChoices)
{
    CAppSettings& s = App().Settings;
    {
        // A first run: everything off, no hook.
        auto dlg = Open();
        EXPECT_FALSE(Xmp(*dlg)->isChecked());
        EXPECT_FALSE(XmpNoExt(*dlg)->isChecked());
        EXPECT_EQ(Hook(*dlg)->text(), "");
        EXPECT_FALSE(RecordRate(*dlg)->isChecked());
        EXPECT_EQ(RecordRate(*dlg)->text(), "Record at the live view's frame rate");
    }
    {
        // Chosen in the dialog, taken on OK; the hook from the open dialog.
        ChosenHook = "/home/anna/bin/after shot";
        // The hook path contains a blank inside, which has to survive: trimming takes away blanks
        // at the ends only.
        auto dlg = Open();
        Xmp(*dlg)->click();
        RecordRate(*dlg)->click();
        BrowseHook(*dlg)->click();
        EXPECT_EQ(HookDialogs, 1);
        EXPECT_EQ(Hook(*dlg)->text(), ChosenHook);
        EXPECT_EQ(s.WriteIPTCXmp, 0) << "the setting changes only on OK";
        Ok(*dlg);
        EXPECT_EQ(s.WriteIPTCXmp, 1);
        EXPECT_EQ(s.WriteIPTCXmpNoExt, 0);
        EXPECT_EQ(s.GetHookScript(), ChosenHook);
        EXPECT_EQ(s.RecordAtLiveViewRate, 1);
    }
    {
        // Stored values shown; a cancelled open dialog and Cancel change nothing.
        ChosenHook.clear();
        auto dlg = Open();
        EXPECT_TRUE(Xmp(*dlg)->isChecked());
        EXPECT_TRUE(RecordRate(*dlg)->isChecked());
        EXPECT_EQ(Hook(*dlg)->text(), "/home/anna/bin/after shot");
        BrowseHook(*dlg)->click();
        EXPECT_EQ(Hook(*dlg)->text(), "/home/anna/bin/after shot");
        // Box and text are really changed before Cancel, so unchanged settings mean that the edits
        // were dropped. The stored 0 is also what lets a single click in the next block turn the
        // option on.
        XmpNoExt(*dlg)->click();
        Hook(*dlg)->setText("/tmp/other");
        Cancel(*dlg);
        EXPECT_EQ(s.WriteIPTCXmpNoExt, 0);
        EXPECT_EQ(s.GetHookScript(), "/home/anna/bin/after shot");
    }
    {
        // A hook typed with blanks around it, or emptied: stored trimmed.
        auto dlg = Open();
        XmpNoExt(*dlg)->click();
        Hook(*dlg)->setText("  ");
        Ok(*dlg);
        EXPECT_EQ(s.WriteIPTCXmpNoExt, 1);
        EXPECT_EQ(s.GetHookScript(), "");
    }
}

// The fixture replaces the chooser, so the real dialog's setup is tested here on a dialog that is
// never shown.
TEST_F(ConfigDlgTest, SaveDialogForTheLogFile)
{
    QFileDialog dialog;
    // Qt's own dialog is asked for so that the values read back do not depend on the desktop's
    // native one.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setDirectory(Dir.path());
    CConfigDlg::PrepareLogFileDialog(dialog);
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog.nameFilters(), QStringList{"Text Files (*.txt)"});
    EXPECT_EQ(dialog.defaultSuffix(), "txt");
    // The option is a negative one: false means that the dialog asks before an existing file is
    // replaced.
    EXPECT_FALSE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
    ASSERT_EQ(dialog.selectedFiles().size(), 1);
    // The proposed name is resolved against the directory set above, so the selection comes back
    // as a full path.
    EXPECT_EQ(dialog.selectedFiles().first(), Dir.filePath("shutterlane-log.txt"));
}

// Follows the remote controls from unticked through a bad and a good address to a new token and
// OK. The dialog is built by hand and not with Open(), because TokenFile has to be set before it
// is shown.
TEST_F(ConfigDlgTest, RemoteAccessIsOffUntilTickedThenShowsItsLinkQrCodeAndNewTokens)
{
    CAppSettings& s = App().Settings;
    s.RemoteAccess = 0;
    s.SetRemoteAddress(kDefaultRemoteAddress);
    // The folders config/shutterlane do not exist in the fresh directory, so they have to be
    // created along with the file.
    const QString tokenFile = Dir.filePath("config/shutterlane/remote-token");
    auto dlg = std::make_unique<CConfigDlg>();
    dlg->TokenFile = tokenFile;
    dlg->show();
    QCheckBox* remote = Control<QCheckBox>(*dlg, CConfigDlg::IDC_REMOTEACCESS);
    QLineEdit* address = Control<QLineEdit>(*dlg, CConfigDlg::IDC_REMOTEADDRESS);
    QLineEdit* link = Control<QLineEdit>(*dlg, CConfigDlg::IDC_REMOTELINK);
    QLabel* qr = Control<QLabel>(*dlg, CConfigDlg::IDC_REMOTEQRCODE);
    QPushButton* renew = Control<QPushButton>(*dlg, CConfigDlg::IDC_NEWTOKEN);
    // Off: no link, no code, and no token made.
    EXPECT_FALSE(remote->isChecked());
    EXPECT_TRUE(link->text().isEmpty());
    EXPECT_TRUE(qr->pixmap().isNull());
    EXPECT_FALSE(renew->isEnabled());
    EXPECT_FALSE(QFile::exists(tokenFile));

    // The tick alone makes the tokens and stores them, ahead of OK. The file is read back to learn
    // the random token that the link must carry.
    remote->click();
    CRemoteTokens tokens;
    QString error;
    ASSERT_TRUE(CRemoteTokenStore(tokenFile).Load(tokens, error)) << qPrintable(error);
    EXPECT_EQ(link->text(), "http://127.0.0.1:8765/?token=" + QString::fromLatin1(tokens.Access));
    EXPECT_FALSE(qr->pixmap().isNull());
    // A code is square, so equal sides show that the picture was not stretched to the label's
    // shape.
    EXPECT_EQ(qr->pixmap().width(), qr->pixmap().height());
    EXPECT_TRUE(link->isReadOnly());

    // A host name is refused even with a valid port. Link and picture are emptied together, so no
    // stale code stays on show, and the reason appears as the placeholder of the empty field.
    address->setText("example.com:80");
    EXPECT_TRUE(link->text().isEmpty());
    EXPECT_TRUE(link->placeholderText().contains("no IP address")) << qPrintable(link->placeholderText());
    EXPECT_TRUE(qr->pixmap().isNull());
    // A valid address brings the link back by itself, without ticking the box again.
    address->setText("127.0.0.1:9000");
    EXPECT_TRUE(link->text().startsWith("http://127.0.0.1:9000/?token=")) << qPrintable(link->text());

    // New token: the link and the file change at once.
    const QString before = link->text();
    // The address field has not been stored yet, but the new link already uses port 9000 from it.
    // Only the token part changes.
    renew->click();
    CRemoteTokens renewed;
    ASSERT_TRUE(CRemoteTokenStore(tokenFile).Load(renewed, error));
    EXPECT_NE(renewed.Access, tokens.Access);
    EXPECT_EQ(link->text(), "http://127.0.0.1:9000/?token=" + QString::fromLatin1(renewed.Access));
    EXPECT_NE(link->text(), before);

    Ok(*dlg);
    EXPECT_EQ(s.RemoteAccess, 1);
    EXPECT_EQ(s.GetRemoteAddress(), "127.0.0.1:9000");
    // SetUp does not touch the two remote settings, so this test puts them back itself.
    s.RemoteAccess = 0;
    s.SetRemoteAddress(kDefaultRemoteAddress);
}

// The HTTP status of the remote's status route for a token, on loopback.
int StatusWithToken(uint16_t port, const QString& token)
{
    // Sends the token as a bearer header, while the link carries it in its query. Returns -1 if no
    // reply finishes within the wait, which cannot be mistaken for an HTTP status.
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/status").arg(port)));
    request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    // Declared after the manager and so destroyed before it. The manager is the reply's Qt parent
    // and would otherwise delete it a second time.
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    if (!RunEventsUntil([&] { return reply->isFinished(); }, 10000))
        return -1;
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Runs a real service on loopback with the dialog attached to it, and compares the answers to the
// old and the new token. The service is never restarted, so the change must reach it while it
// runs.
TEST_F(ConfigDlgTest, NewTokenShutsTheRunningRemotesOldLinkOutAtOnce)
{
    CAppSettings& s = App().Settings;
    s.RemoteAccess = 1;
    s.SetRemoteAddress("127.0.0.1:0");
    CCaptureSession session;
    CRemoteService remote(session);
    CRemoteService::COptions options;
    // Port 0 lets the system pick a free port, so the test cannot collide with a service already
    // listening. The real port is known only after Start().
    options.Address = "127.0.0.1:0";
    options.TokenFile = Dir.filePath("remote-token");
    QString error;
    ASSERT_TRUE(remote.Start(options, error)) << qPrintable(error);

    auto dlg = std::make_unique<CConfigDlg>();
    // Set before the dialog is shown. It is a plain pointer to a local declared earlier, so the
    // service outlives the dialog.
    dlg->Remote = &remote;
    dlg->show();
    QLineEdit* link = Control<QLineEdit>(*dlg, CConfigDlg::IDC_REMOTELINK);
    // Port 0 took a port of its own: the link shown is the one that answers.
    EXPECT_EQ(link->text(), remote.Link());
    const QString old = QUrlQuery(QUrl(link->text())).queryItemValue("token");
    // Fatal, because the status checks below say nothing about a renewed token unless a full one
    // was read from the link first.
    ASSERT_EQ(old.size(), 32);
    EXPECT_EQ(StatusWithToken(remote.Port(), old), 200);

    Control<QPushButton>(*dlg, CConfigDlg::IDC_NEWTOKEN)->click();
    const QString renewed = QUrlQuery(QUrl(link->text())).queryItemValue("token");
    EXPECT_NE(renewed, old);
    EXPECT_EQ(link->text(), remote.Link());
    // The old token gets 401 and the new one 200 on the same port: the first is shut out, not
    // merely joined by the second.
    EXPECT_EQ(StatusWithToken(remote.Port(), old), 401);
    EXPECT_EQ(StatusWithToken(remote.Port(), renewed), 200);
    // The tokens in force are the ones stored for the next start.
    CRemoteTokens stored;
    // The dialog was given no TokenFile of its own here, yet the renewed token is in the service's
    // file, so it gets there by way of the service.
    ASSERT_TRUE(CRemoteTokenStore(options.TokenFile).Load(stored, error)) << qPrintable(error);
    EXPECT_EQ(QString::fromLatin1(stored.Access), renewed);

    Cancel(*dlg);
    remote.Stop();
    s.RemoteAccess = 0;
    s.SetRemoteAddress(kDefaultRemoteAddress);
}

} // namespace
