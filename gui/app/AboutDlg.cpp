/*
 * Builds a small modal dialog with an icon, a version line, a description and two links, laid out
 * in a grid. The constructor makes the controls first and then calls OnInitDialog, which fills in
 * the texts and link targets. CHyperLink handles clicks on the links itself, and OK closes the
 * dialog through accept.
 */
#include "app/AboutDlg.h"

#include "base/AppSettings.h"
#include "app/HyperLink.h"
#include "UpdateCheck.h"
#include "app/Resources.h"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

QString CAboutDlg::ControlName(int id)
{
    return QStringLiteral("ctl%1").arg(id);
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    // Registers the compiled-in pictures, so it must come before the icon is loaded below.
    Q_INIT_RESOURCE(shutterlane);
    setWindowTitle(QString::fromUtf8("Info über Shutterlane"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(true);

    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon(QString::fromLatin1(kMainFrameIcon)).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    VersionLabel = new QLabel(this);
    VersionLabel->setObjectName(ControlName(IDC_VERSION));
    VersionLabel->setTextFormat(Qt::PlainText);
    auto* about = new QLabel(QStringLiteral("Tethered shooting for digital SLR cameras."), this);
    HomePageLink = new CHyperLink(this);
    HomePageLink->setObjectName(ControlName(IDC_HOMEPAGELINK));
    SupportLink = new CHyperLink(this);
    SupportLink->setObjectName(ControlName(IDC_SUPPORTLINK));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(ControlName(IDC_OK));
    ok->setDefault(true);
    ok->setAutoDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // Icon at the left, the four text lines beside it, OK at the top right.
    auto* grid = new QGridLayout(this);
    grid->addWidget(icon, 0, 0, 4, 1);
    grid->addWidget(VersionLabel, 0, 1);
    grid->addWidget(about, 1, 1);
    grid->addWidget(HomePageLink, 2, 1, Qt::AlignLeft);
    grid->addWidget(SupportLink, 3, 1, Qt::AlignLeft);
    grid->addWidget(ok, 0, 2, Qt::AlignTop);
    grid->setColumnStretch(1, 1);
    ok->setFocus();

    // Writes through the label and link pointers, so it must come after they are created.
    OnInitDialog();
}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::OnInitDialog()
{
    VersionLabel->setText(QStringLiteral("Shutterlane Version %1").arg(CAppSettings::GetProductVersion()));

    // The link shows the site's base address and leads to the product's page.
    const QString server = ProductWebServer();
    // Only the host is shown, without scheme or path. A text without a scheme parses as a path and
    // has no host; the address is then shown as it is.
    const QString host = QUrl(server).host();
    HomePageLink->SetURL(ProductPageAddress());
    HomePageLink->SetLinkText(host.isEmpty() ? server : host);

    const QString support = SupportMailAddress();
    // CHyperLink::OpenUrl refuses an address without one of its accepted schemes, so the link
    // needs this prefix to work.
    SupportLink->SetURL(QStringLiteral("mailto:") + support);
    SupportLink->SetLinkText(QStringLiteral("Support: ") + support);
}
