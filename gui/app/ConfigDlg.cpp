#include "app/ConfigDlg.h"

#include "base/AppContext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

QString CConfigDlg::ControlName(int id)
{
    return QStringLiteral("ctl%1").arg(id);
}

CConfigDlg::CConfigDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Config"));
    setModal(true);

    ChooseLogFile = [](QWidget* owner) {
        QFileDialog dialog(owner);
        PrepareLogFileDialog(dialog);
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
    BrowseButton->setAutoDefault(false);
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
    hookBrowse->setFixedWidth(BrowseButton->minimumWidth());

    RecordRateCheck = new QCheckBox(QStringLiteral("Record at the live view's frame rate"), this);
    RecordRateCheck->setObjectName(ControlName(IDC_RECORDATLIVEVIEWRATE));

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
    layout->addSpacing(8);
    layout->addLayout(buttons);
    setMinimumWidth(290);

    connect(EnableLogfileCheck, &QCheckBox::clicked, this, &CConfigDlg::OnEnableLogfile);
    connect(BrowseButton, &QPushButton::clicked, this, &CConfigDlg::OnBrowseLogfile);
    connect(hookBrowse, &QPushButton::clicked, this, &CConfigDlg::OnBrowseHookScript);
    connect(ok, &QPushButton::clicked, this, &CConfigDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CConfigDlg::reject);
}

CConfigDlg::~CConfigDlg() = default;

void CConfigDlg::PrepareLogFileDialog(QFileDialog& dialog)
{
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("Text Files (*.txt)"));
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.selectFile(QStringLiteral("shutterlane-log.txt"));
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
}

void CConfigDlg::showEvent(QShowEvent* event)
{
    if (!Initialised) {
        Initialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CConfigDlg::OnInitDialog()
{
    const CAppSettings& settings = App().Settings;

    LanguageCombo->clear();
    LanguageCombo->addItem(QStringLiteral("English"), 1);
    LanguageCombo->addItem(QStringLiteral("German"), 2);
    // Any other stored value leaves the list without a selection.
    LanguageCombo->setCurrentIndex(LanguageCombo->findData(settings.IPTCCountryLanguage));

    const bool logging = settings.EnableLogfile != 0;
    EnableLogfileCheck->setChecked(logging);
    PathEdit->setText(settings.GetLogfilePath());
    PathEdit->setEnabled(logging);
    BrowseButton->setEnabled(logging);

    PortCombo->clear();
    PortCombo->addItems(settings.ComPorts);
    PortCombo->setCurrentIndex(settings.ComPorts.indexOf(settings.GetUsedCOMPort()));
    PortCombo->setEnabled(PortCombo->count() > 0);
    // A stored port that is gone gives way to the first one listed.
    if (PortCombo->currentIndex() < 0 && PortCombo->count() > 0)
        PortCombo->setCurrentIndex(0);

    XmpCheck->setChecked(settings.WriteIPTCXmp == 1);
    XmpNoExtCheck->setChecked(settings.WriteIPTCXmpNoExt == 1);
    HookEdit->setText(settings.GetHookScript());
    RecordRateCheck->setChecked(settings.RecordAtLiveViewRate == 1);
}

void CConfigDlg::OnEnableLogfile()
{
    const bool logging = EnableLogfileCheck->isChecked();
    PathEdit->setEnabled(logging);
    BrowseButton->setEnabled(logging);
}

void CConfigDlg::OnBrowseLogfile()
{
    const QString path = ChooseLogFile ? ChooseLogFile(this) : QString();
    if (!path.isEmpty())
        PathEdit->setText(path);
}

void CConfigDlg::OnBrowseHookScript()
{
    const QString path = ChooseHookScript ? ChooseHookScript(this) : QString();
    if (!path.isEmpty())
        HookEdit->setText(path);
}

void CConfigDlg::accept()
{
    CAppSettings& settings = App().Settings;
    if (LanguageCombo->currentIndex() >= 0)
        settings.IPTCCountryLanguage = LanguageCombo->currentData().toInt();
    settings.EnableLogfile = EnableLogfileCheck->isChecked() ? 1 : 0;
    settings.SetLogfilePath(PathEdit->text());
    settings.SetUsedCOMPort(PortCombo->currentIndex() >= 0 ? PortCombo->currentText() : QString());
    settings.WriteIPTCXmp = XmpCheck->isChecked() ? 1 : 0;
    settings.WriteIPTCXmpNoExt = XmpNoExtCheck->isChecked() ? 1 : 0;
    settings.SetHookScript(HookEdit->text().trimmed());
    settings.RecordAtLiveViewRate = RecordRateCheck->isChecked() ? 1 : 0;
    // The new log settings already apply to this line.
    App().Log.Write("CConfigDlg::OnOK() set ComPort: %s", settings.GetUsedCOMPort().toLocal8Bit().constData());
    QDialog::accept();
}
