#pragma once
#include <QDialog>
#include <QString>

#include <functional>

class CRemoteService;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;

// Dialog 133, "Config": the country list language, the log file, the serial
// port of the capture trigger, the XMP sidecars (the Bibble 4 sidecar is the
// capture form's check box), the hook program, the recording's timing and
// remote access (its address, the link with its QR code, new tokens). It
// edits the settings record in memory; they reach the store with the next
// save. Every numbered control carries the object name ControlName(id).
class CConfigDlg : public QDialog
{
    Q_OBJECT

public:
    enum ControlId : int {
        IDC_OK = 1, IDC_CANCEL = 2,
        IDC_ENABLELOGFILE = 1051, IDC_LOGFILEPATH = 1052, IDC_BROWSELOGFILE = 1053,
        IDC_COUNTRYLANGUAGE = 1054, IDC_PATHLABEL = 1055, IDC_COMPORT = 1056,
        IDC_WRITEXMP = 1057, IDC_WRITEXMPNOEXT = 1058, IDC_HOOKSCRIPT = 1059, IDC_BROWSEHOOKSCRIPT = 1060,
        IDC_RECORDATLIVEVIEWRATE = 1061,
        IDC_REMOTEACCESS = 1062, IDC_REMOTEADDRESS = 1063, IDC_REMOTELINK = 1064, IDC_REMOTEQRCODE = 1065,
        IDC_NEWTOKEN = 1066, IDC_REMOTECERTIFICATE = 1067, IDC_REMOTEKEY = 1068,
    };
    // "ctl1054" for control 1054.
    static QString ControlName(int id);

    explicit CConfigDlg(QWidget* parent = nullptr);
    ~CConfigDlg() override;

    // Shows the save dialog for the log file and returns the chosen full
    // path, or an empty text when the user cancels. Replaceable so that tests
    // answer it without a modal loop.
    using LogFileChooser = std::function<QString(QWidget* owner)>;
    LogFileChooser ChooseLogFile;
    // Shows the open dialog for the hook program; the chosen path or "".
    // Replaceable like ChooseLogFile.
    LogFileChooser ChooseHookScript;
    // The running remote, told of new tokens at once; without one the token
    // file alone is renewed.
    CRemoteService* Remote = nullptr;
    // Where the remote's tokens are kept without a remote (tests point it
    // elsewhere); with one, its own file.
    QString TokenFile;

    // Sets up the system's save dialog for the log file: text files, the
    // ".txt" extension, the proposed name, a question before an existing file
    // is overwritten.
    static void PrepareLogFileDialog(QFileDialog& dialog);

    // Runs once when the dialog is first shown: fills the controls from the
    // settings.
    void OnInitDialog();
    // OK: the values go into the settings, a log line is written, the dialog
    // closes.
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnEnableLogfile();
    void OnBrowseLogfile();
    void OnBrowseHookScript();
    // Shows the link of the address entered (and the QR code of it), making
    // the tokens the first time remote access is switched on.
    void ShowRemoteLink();
    void OnNewToken();

    bool Initialised = false;
    QComboBox* LanguageCombo = nullptr;
    QCheckBox* EnableLogfileCheck = nullptr;
    QLineEdit* PathEdit = nullptr;
    QPushButton* BrowseButton = nullptr;
    QComboBox* PortCombo = nullptr;
    QCheckBox* XmpCheck = nullptr;
    QCheckBox* XmpNoExtCheck = nullptr;
    QLineEdit* HookEdit = nullptr;
    QCheckBox* RecordRateCheck = nullptr;
    QCheckBox* RemoteCheck = nullptr;
    QLineEdit* RemoteAddressEdit = nullptr;
    QLineEdit* RemoteLinkEdit = nullptr;
    QLabel* RemoteQrCode = nullptr;
    QPushButton* NewTokenButton = nullptr;
    QLineEdit* RemoteCertificateEdit = nullptr;
    QLineEdit* RemoteKeyEdit = nullptr;
};
