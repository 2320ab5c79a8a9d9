/*
 * Shows the program's settings as controls and writes them back when OK is pressed. The
 * constructor builds and connects the controls but leaves them unfilled; the first showEvent calls
 * OnInitDialog, which copies the settings in, and accept copies the controls out. ShowRemoteLink
 * works between the two: it rebuilds the link and its QR code from the controls, not from the
 * settings, whenever the check box, address or certificate changes. New tokens do not wait for OK,
 * as OnNewToken renews them at once.
 */
#include "app/ConfigDlg.h"

#include "app/QrCode.h"
#include "base/AppContext.h"
#include "base/Prompt.h"
#include "RemoteAccess.h"
#include "RemoteService.h"
#include "RemoteTokens.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

QString CConfigDlg::ControlName(int id)
{
    return QStringLiteral("ctl%1").arg(id);
}

CConfigDlg::CConfigDlg(QWidget* parent) : QDialog(parent), TokenFile(CRemoteTokenStore::DefaultPath())
{
    setWindowTitle(QStringLiteral("Config"));
    setModal(true);

    ChooseLogFile = [](QWidget* owner) {
        QFileDialog dialog(owner);
        PrepareLogFileDialog(dialog);
        // Cancel and an accepted dialog without a file both give an empty path, which
        // OnBrowseLogfile takes as no change. The check also keeps first() below from being called
        // on an empty list.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().first();
    };
    ChooseHookScript = [](QWidget* owner) {
        return QFileDialog::getOpenFileName(owner, QStringLiteral("Hook program"));
    };

    // Created in the tab order of the template.
    auto* languageLabel = new QLabel(QStringLiteral("IPTC Country Language"), this);
    LanguageCombo = new QComboBox(this);
    LanguageCombo->setObjectName(ControlName(IDC_COUNTRYLANGUAGE));
    LanguageCombo->setEditable(false);
    languageLabel->setBuddy(LanguageCombo);

    auto* logGroup = new QGroupBox(this);
    EnableLogfileCheck = new QCheckBox(QStringLiteral("Enable Logfile"), logGroup);
    EnableLogfileCheck->setObjectName(ControlName(IDC_ENABLELOGFILE));
    auto* pathLabel = new QLabel(QStringLiteral("Path"), logGroup);
    pathLabel->setObjectName(ControlName(IDC_PATHLABEL));
    PathEdit = new QLineEdit(logGroup);
    PathEdit->setObjectName(ControlName(IDC_LOGFILEPATH));
    // A log file path can only be chosen with the browse button.
    PathEdit->setReadOnly(true);
    BrowseButton = new QPushButton(QStringLiteral("..."), logGroup);
    BrowseButton->setObjectName(ControlName(IDC_BROWSELOGFILE));
    // Buttons in a dialog are auto-default unless told otherwise, and one that has the focus would
    // then take Enter away from OK.
    BrowseButton->setAutoDefault(false);
    // The width of the three dots plus 16 pixels, so the button follows the font: dots 12 pixels
    // wide give a button of 28.
    BrowseButton->setFixedWidth(BrowseButton->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 16);

    auto* portLabel = new QLabel(QStringLiteral("Used COM Port:"), this);
    PortCombo = new QComboBox(this);
    PortCombo->setObjectName(ControlName(IDC_COMPORT));
    PortCombo->setEditable(false);
    portLabel->setBuddy(PortCombo);

    auto* sidecarGroup = new QGroupBox(QStringLiteral("XMP sidecars"), this);
    XmpCheck = new QCheckBox(QStringLiteral("Beside each file: name.nef.xmp (darktable, digiKam)"), sidecarGroup);
    XmpCheck->setObjectName(ControlName(IDC_WRITEXMP));
    XmpNoExtCheck =
        new QCheckBox(QStringLiteral("By name, one per shot: name.xmp (Lightroom, Capture One)"), sidecarGroup);
    XmpNoExtCheck->setObjectName(ControlName(IDC_WRITEXMPNOEXT));

    auto* hookLabel = new QLabel(QStringLiteral("Hook program (run after each file):"), this);
    HookEdit = new QLineEdit(this);
    HookEdit->setObjectName(ControlName(IDC_HOOKSCRIPT));
    HookEdit->setPlaceholderText(QStringLiteral("none"));
    hookLabel->setBuddy(HookEdit);
    auto* hookBrowse = new QPushButton(QStringLiteral("..."), this);
    hookBrowse->setObjectName(ControlName(IDC_BROWSEHOOKSCRIPT));
    hookBrowse->setAutoDefault(false);
    // setFixedWidth sets the minimum width too, so this reads the width fixed for BrowseButton
    // above and makes both buttons equal. It must follow that call.
    hookBrowse->setFixedWidth(BrowseButton->minimumWidth());

    RecordRateCheck = new QCheckBox(QStringLiteral("Record at the live view's frame rate"), this);
    RecordRateCheck->setObjectName(ControlName(IDC_RECORDATLIVEVIEWRATE));

    auto* remoteGroup = new QGroupBox(QStringLiteral("Remote access"), this);
    RemoteCheck = new QCheckBox(QStringLiteral("A page and an API for a phone, a tablet or a script"), remoteGroup);
    RemoteCheck->setObjectName(ControlName(IDC_REMOTEACCESS));
    auto* addressLabel = new QLabel(QStringLiteral("Address (127.0.0.1: this computer only; 0.0.0.0: every network):"),
                                    remoteGroup);
    addressLabel->setWordWrap(true);
    RemoteAddressEdit = new QLineEdit(remoteGroup);
    RemoteAddressEdit->setObjectName(ControlName(IDC_REMOTEADDRESS));
    // An empty field stands for this address: ShowRemoteLink and accept both put it in.
    RemoteAddressEdit->setPlaceholderText(kDefaultRemoteAddress);
    addressLabel->setBuddy(RemoteAddressEdit);
    auto* linkLabel = new QLabel(QStringLiteral("Open this link (it holds the access token):"), remoteGroup);
    RemoteLinkEdit = new QLineEdit(remoteGroup);
    RemoteLinkEdit->setObjectName(ControlName(IDC_REMOTELINK));
    // The link is derived by ShowRemoteLink; the user can select and copy it but not edit it.
    RemoteLinkEdit->setReadOnly(true);
    linkLabel->setBuddy(RemoteLinkEdit);
    RemoteQrCode = new QLabel(remoteGroup);
    RemoteQrCode->setObjectName(ControlName(IDC_REMOTEQRCODE));
    RemoteQrCode->setAlignment(Qt::AlignCenter);
    NewTokenButton = new QPushButton(QStringLiteral("New token"), remoteGroup);
    NewTokenButton->setObjectName(ControlName(IDC_NEWTOKEN));
    NewTokenButton->setAutoDefault(false);
    NewTokenButton->setToolTip(QStringLiteral("The old link stops working at once."));
    RemoteCertificateEdit = new QLineEdit(remoteGroup);
    RemoteCertificateEdit->setObjectName(ControlName(IDC_REMOTECERTIFICATE));
    RemoteCertificateEdit->setPlaceholderText(QStringLiteral("TLS certificate (PEM file; none: plain HTTP)"));
    RemoteKeyEdit = new QLineEdit(remoteGroup);
    RemoteKeyEdit->setObjectName(ControlName(IDC_REMOTEKEY));
    RemoteKeyEdit->setPlaceholderText(QStringLiteral("Its private key (PEM file)"));
    auto* remoteLayout = new QVBoxLayout(remoteGroup);
    remoteLayout->addWidget(RemoteCheck);
    remoteLayout->addWidget(addressLabel);
    remoteLayout->addWidget(RemoteAddressEdit);
    remoteLayout->addWidget(RemoteCertificateEdit);
    remoteLayout->addWidget(RemoteKeyEdit);
    remoteLayout->addWidget(linkLabel);
    remoteLayout->addWidget(RemoteLinkEdit);
    // Created without a parent; addLayout below hands it to remoteLayout.
    auto* qrRow = new QHBoxLayout;
    qrRow->addWidget(RemoteQrCode, 1);
    qrRow->addWidget(NewTokenButton, 0, Qt::AlignBottom);
    remoteLayout->addLayout(qrRow);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(ControlName(IDC_OK));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(ControlName(IDC_CANCEL));
    cancel->setAutoDefault(false);

    auto* groupLayout = new QVBoxLayout(logGroup);
    groupLayout->addWidget(EnableLogfileCheck);
    groupLayout->addWidget(pathLabel);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(PathEdit, 1);
    pathRow->addWidget(BrowseButton);
    groupLayout->addLayout(pathRow);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok);
    buttons->addStretch(1);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(languageLabel);
    layout->addWidget(LanguageCombo);
    layout->addWidget(logGroup);
    layout->addWidget(portLabel);
    layout->addWidget(PortCombo);
    auto* sidecarLayout = new QVBoxLayout(sidecarGroup);
    sidecarLayout->addWidget(XmpCheck);
    sidecarLayout->addWidget(XmpNoExtCheck);
    layout->addWidget(sidecarGroup);
    layout->addWidget(hookLabel);
    auto* hookRow = new QHBoxLayout;
    hookRow->addWidget(HookEdit, 1);
    hookRow->addWidget(hookBrowse);
    layout->addLayout(hookRow);
    layout->addWidget(RecordRateCheck);
    layout->addWidget(remoteGroup);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    setMinimumWidth(290);

    // setChecked does not emit clicked, so OnInitDialog has to set the enabled states itself.
    connect(EnableLogfileCheck, &QCheckBox::clicked, this, &CConfigDlg::OnEnableLogfile);
    connect(BrowseButton, &QPushButton::clicked, this, &CConfigDlg::OnBrowseLogfile);
    connect(hookBrowse, &QPushButton::clicked, this, &CConfigDlg::OnBrowseHookScript);
    // toggled and textChanged also fire when the program changes a control, so filling the dialog
    // can already run ShowRemoteLink. The key field is not connected because the link does not
    // depend on it.
    connect(RemoteCheck, &QCheckBox::toggled, this, &CConfigDlg::ShowRemoteLink);
    connect(RemoteAddressEdit, &QLineEdit::textChanged, this, &CConfigDlg::ShowRemoteLink);
    connect(RemoteCertificateEdit, &QLineEdit::textChanged, this, &CConfigDlg::ShowRemoteLink);
    connect(NewTokenButton, &QPushButton::clicked, this, &CConfigDlg::OnNewToken);
    connect(ok, &QPushButton::clicked, this, &CConfigDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CConfigDlg::reject);
}

CConfigDlg::~CConfigDlg() = default;

void CConfigDlg::PrepareLogFileDialog(QFileDialog& dialog)
{
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile allows a name that does not exist yet, as a new log file needs.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("Text Files (*.txt)"));
    // Added to a name typed without an extension: "shoot" becomes "shoot.txt".
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.selectFile(QStringLiteral("shutterlane-log.txt"));
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
}

void CConfigDlg::showEvent(QShowEvent* event)
{
    // A dialog that is hidden and shown again keeps what the user entered; without the flag each
    // show would reset the controls to the settings.
    if (!Initialised) {
        Initialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CConfigDlg::OnInitDialog()
{
    const CAppSettings& settings = App().Settings;

    // Cleared first, so that a second call does not double the entries.
    LanguageCombo->clear();
    // The setting holds the item's data, not its position in the list, so entries can be reordered
    // as long as these numbers stay.
    LanguageCombo->addItem(QStringLiteral("English"), 1);
    LanguageCombo->addItem(QStringLiteral("German"), 2);
    // Any other stored value leaves the list without a selection.
    LanguageCombo->setCurrentIndex(LanguageCombo->findData(settings.IPTCCountryLanguage));

    // Any value but 0 switches logging on, while the check boxes further down are set only by
    // exactly 1.
    const bool logging = settings.EnableLogfile != 0;
    EnableLogfileCheck->setChecked(logging);
    PathEdit->setText(settings.GetLogfilePath());
    PathEdit->setEnabled(logging);
    BrowseButton->setEnabled(logging);

    PortCombo->clear();
    PortCombo->addItems(settings.ComPorts);
    // indexOf gives -1 for a port that is not listed. That removes the selection made by adding
    // the items and lets the check below see that the port is missing.
    PortCombo->setCurrentIndex(settings.ComPorts.indexOf(settings.GetUsedCOMPort()));
    PortCombo->setEnabled(PortCombo->count() > 0);
    // A stored port that is gone gives way to the first one listed.
    if (PortCombo->currentIndex() < 0 && PortCombo->count() > 0)
        PortCombo->setCurrentIndex(0);

    XmpCheck->setChecked(settings.WriteIPTCXmp == 1);
    XmpNoExtCheck->setChecked(settings.WriteIPTCXmpNoExt == 1);
    HookEdit->setText(settings.GetHookScript());
    RecordRateCheck->setChecked(settings.RecordAtLiveViewRate == 1);

    // The fields are filled before the check box is set. On the first run their textChanged
    // signals find the box still unchecked and ShowRemoteLink returns early, so no tokens are
    // loaded for a half-filled form.
    RemoteAddressEdit->setText(settings.GetRemoteAddress());
    RemoteCertificateEdit->setText(settings.GetRemoteCertificate());
    RemoteKeyEdit->setText(settings.GetRemoteKey());
    RemoteCheck->setChecked(settings.RemoteAccess == 1);
    // setText and setChecked signal only real changes. With empty fields and remote access off
    // nothing fires, and without this call the controls would stay enabled.
    ShowRemoteLink();
}

// Goes through the check box, the address and the tokens in that order and stops at the first that
// is off or fails. An error text goes into the emptied link field as its placeholder.
void CConfigDlg::ShowRemoteLink()
{
    const bool on = RemoteCheck->isChecked();
    // The casts give the list one element type, as the controls are of different classes.
    for (QWidget* control : {static_cast<QWidget*>(RemoteAddressEdit), static_cast<QWidget*>(RemoteLinkEdit),
                             static_cast<QWidget*>(RemoteCertificateEdit), static_cast<QWidget*>(RemoteKeyEdit),
                             static_cast<QWidget*>(NewTokenButton)})
        control->setEnabled(on);
    // Cleared before the first return, so an old link or QR code does not remain beside a wrong
    // address or with remote access off.
    RemoteQrCode->clear();
    RemoteLinkEdit->clear();
    if (!on)
        return;
    CListenAddress address;
    QString error;
    const QString entered = RemoteAddressEdit->text().trimmed();
    if (!ParseListenAddress(entered.isEmpty() ? kDefaultRemoteAddress : entered, address, error)) {
        RemoteLinkEdit->setPlaceholderText(error);
        return;
    }
    CRemoteTokens tokens;
    // When a remote is set, its own file is read, so the link carries that remote's token;
    // TokenFile counts only without one.
    if (!CRemoteTokenStore(Remote ? Remote->TokenFile() : TokenFile).Load(tokens, error)) {
        RemoteLinkEdit->setPlaceholderText(error);
        return;
    }
    // Only the presence of a certificate path decides this; neither the file nor the key field is
    // looked at.
    const bool tls = !RemoteCertificateEdit->text().trimmed().isEmpty();
    // A running remote on port 0 took a port of its own: that one is reachable.
    const uint16_t port = address.Port == 0 && Remote && Remote->IsRunning() ? Remote->Port() : address.Port;
    // If port 0 is entered while the remote runs on 50123, the link holds 50123. An entered 8080
    // is used as it is, even while the remote still runs on another port.
    const QString link = RemoteLink(address, port, tls, tokens.Access);
    RemoteLinkEdit->setText(link);
    // Setting the text leaves the cursor at its end, where a long link would show only its tail;
    // this scrolls back to the beginning.
    RemoteLinkEdit->setCursorPosition(0);
    RemoteQrCode->setPixmap(QPixmap::fromImage(QrCodeImage(link, 3)));
}

// Renews the tokens through the remote if one is set, otherwise directly in the file. The local
// tokens only receive the store's result and are not used further, because ShowRemoteLink loads
// the stored ones again. It does so after a failure too.
void CConfigDlg::OnNewToken()
{
    QString error;
    CRemoteTokens tokens;
    const bool renewed = Remote ? Remote->RenewTokens(error) : CRemoteTokenStore(TokenFile).Renew(tokens, error);
    if (!renewed)
        Prompt().Show(error, QStringLiteral("Error"), PromptIcon::Error, PromptButtons::Ok);
    ShowRemoteLink();
}

// The path text is kept while the field is disabled, so switching logging off and on again does
// not lose it.
void CConfigDlg::OnEnableLogfile()
{
    const bool logging = EnableLogfileCheck->isChecked();
    PathEdit->setEnabled(logging);
    BrowseButton->setEnabled(logging);
}

void CConfigDlg::OnBrowseLogfile()
{
    // The chooser is tested first because calling an empty std::function throws.
    const QString path = ChooseLogFile ? ChooseLogFile(this) : QString();
    if (!path.isEmpty())
        PathEdit->setText(path);
}

// This field can also be typed in, so a cancelled dialog must leave its text alone.
void CConfigDlg::OnBrowseHookScript()
{
    const QString path = ChooseHookScript ? ChooseHookScript(this) : QString();
    if (!path.isEmpty())
        HookEdit->setText(path);
}

// The order matters: the settings are written first, the log line then reads the port back from
// them, and the dialog closes last.
void CConfigDlg::accept()
{
    CAppSettings& settings = App().Settings;
    // Without a selection the stored language is kept; currentData would be invalid here and toInt
    // would turn it into 0.
    if (LanguageCombo->currentIndex() >= 0)
        settings.IPTCCountryLanguage = LanguageCombo->currentData().toInt();
    settings.EnableLogfile = EnableLogfileCheck->isChecked() ? 1 : 0;
    settings.SetLogfilePath(PathEdit->text());
    // With no port selected, as when the list is empty, an empty name is stored.
    settings.SetUsedCOMPort(PortCombo->currentIndex() >= 0 ? PortCombo->currentText() : QString());
    settings.WriteIPTCXmp = XmpCheck->isChecked() ? 1 : 0;
    settings.WriteIPTCXmpNoExt = XmpNoExtCheck->isChecked() ? 1 : 0;
    settings.SetHookScript(HookEdit->text().trimmed());
    settings.RecordAtLiveViewRate = RecordRateCheck->isChecked() ? 1 : 0;
    settings.RemoteAccess = RemoteCheck->isChecked() ? 1 : 0;
    const QString address = RemoteAddressEdit->text().trimmed();
    // A field that is empty or holds only spaces is stored as the default address, not as a blank.
    settings.SetRemoteAddress(address.isEmpty() ? kDefaultRemoteAddress : address);
    settings.SetRemoteCertificate(RemoteCertificateEdit->text().trimmed());
    settings.SetRemoteKey(RemoteKeyEdit->text().trimmed());
    // The new log settings already apply to this line.
    App().Log.Write("CConfigDlg::OnOK() set ComPort: %s", settings.GetUsedCOMPort().toLocal8Bit().constData());
    QDialog::accept();
}
