#include "view/CamerasPane.h"

#include "app/MainFrame.h"
#include "base/Prompt.h"
#include "capture/SessionMessages.h"
#include "view/CaptureForm.h"
#include "view/ShutterlaneView.h"

#include <QDockWidget>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
constexpr int kRefreshPeriodMs = 2000;
} // namespace

CCamerasPane::CCamerasPane(CShutterlaneView& view, QWidget* parent) : QWidget(parent), View(view)
{
    setObjectName(QStringLiteral("CamerasPane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    List = new QTableWidget(0, kColumns, this);
    List->setObjectName(QStringLiteral("CameraList"));
    List->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Serial number"),
                                     QStringLiteral("Battery"), QStringLiteral("Shots"), QStringLiteral("State")});
    List->setSelectionBehavior(QAbstractItemView::SelectRows);
    List->setSelectionMode(QAbstractItemView::SingleSelection);
    List->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    List->verticalHeader()->hide();
    List->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(List);

    connect(List, &QTableWidget::itemChanged, this, &CCamerasPane::OnItemChanged);
    connect(List, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (!Filling)
            Select(row);
    });
    connect(&View.Cameras, &CCameraSet::CamerasChanged, this, &CCamerasPane::Refresh);
    connect(&View, &CShutterlaneView::SelectionChanged, this, &CCamerasPane::Refresh);
    RefreshTimer.setInterval(kRefreshPeriodMs);
    connect(&RefreshTimer, &QTimer::timeout, this, &CCamerasPane::Refresh);
    RefreshTimer.start();
    Refresh();
}

void CCamerasPane::WireSessions()
{
    for (size_t i = 0; i < View.Cameras.Count(); ++i) {
        CCaptureSession* session = &View.Cameras.Session(i);
        if (Wired.contains(session))
            continue;
        Wired.insert(session);
        connect(session, &CCaptureSession::TransferEnded, this, [this, session](const CTransferResult& result) {
            Stored[session] = result.ImagesSaved;
            Refresh();
        });
    }
}

QString CCamerasPane::StateText(CCaptureSession& session) const
{
    if (!session.IsConnected())
        return QStringLiteral("Not connected");
    if (session.Series.IsRunning())
        return QStringLiteral("Series");
    if (session.IsReleasing() || session.ShotsPending() > 0)
        return QStringLiteral("Taking a picture");
    if (session.IsLiveViewOn())
        return QStringLiteral("Live view");
    return QStringLiteral("Ready");
}

void CCamerasPane::Refresh()
{
    WireSessions();
    CCameraSet& cameras = View.Cameras;
    const QSignalBlocker quiet(List);
    Filling = true;
    List->setRowCount(int(cameras.Count()));
    for (size_t i = 0; i < cameras.Count(); ++i) {
        CCaptureSession& session = cameras.Session(i);
        const bool connected = session.IsConnected();
        // A camera in its release call is not asked anything (its name is
        // found by its identity): the question would wait for the release
        // (and hold the window) or, at the gate, hold up the release itself.
        // Its cells keep what they said.
        const bool releasing = session.IsReleasing();
        const QString texts[kColumns] = {
            releasing ? QString() : cameras.CameraName(session),
            connected && !releasing ? session.SerialNumber() : QString(),
            connected && !releasing ? BatteryText(session.BatteryLevel()) : QString(),
            QString::number(Stored.value(&session)),
            StateText(session),
        };
        for (int column = 0; column < kColumns; ++column) {
            if (releasing && column != kShots && column != kState && List->item(int(i), column))
                continue;
            QTableWidgetItem* item = List->item(int(i), column);
            if (!item) {
                item = new QTableWidgetItem;
                // Only the name is the user's to change.
                if (column != kName)
                    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
                List->setItem(int(i), column, item);
            }
            // A name being typed lives in its editor until it is committed.
            if (item->text() != texts[column])
                item->setText(texts[column]);
        }
        if (&session == &View.Selected() && List->currentRow() != int(i))
            List->setCurrentCell(int(i), kName);
    }
    Filling = false;
    const int connected = int(cameras.ConnectedCount());
    if (connected != Connected) {
        Connected = connected;
        Q_EMIT ConnectedChanged(connected);
    }
}

void CCamerasPane::Select(int row)
{
    if (row < 0 || size_t(row) >= View.Cameras.Count())
        return;
    View.SelectCamera(View.Cameras.Session(size_t(row)));
}

void CCamerasPane::OnItemChanged(QTableWidgetItem* item)
{
    if (Filling || item->column() != kName || size_t(item->row()) >= View.Cameras.Count())
        return;
    CCameraSet& cameras = View.Cameras;
    CCaptureSession& session = cameras.Session(size_t(item->row()));
    const CCameraIdentity identity = cameras.Identity(session);
    const QString name = item->text().trimmed();
    // A camera away has no identity at hand to be named by: its name stays.
    if (identity.Serial.isEmpty() && identity.Model.isEmpty()) {
        Refresh();
        return;
    }
    // Two cameras whose names make one folder would compete for its file
    // names.
    QStringList others;
    for (size_t i = 0; i < cameras.Count(); ++i)
        if (&cameras.Session(i) != &session)
            others << cameras.CameraName(cameras.Session(i));
    if (const QString refusal = CCameraSet::NameRefusal(identity.Key(), name, others); !refusal.isEmpty()) {
        Refresh();
        ShowError(refusal);
        return;
    }
    CCameraSet::SetCameraName(identity.Key(), name);
    View.OnCameraRenamed();
    Refresh();
}

int CCamerasPane::RowCount() const
{
    return List->rowCount();
}

QString CCamerasPane::Text(int row, EColumn column) const
{
    const QTableWidgetItem* item = List->item(row, column);
    return item ? item->text() : QString();
}

QDockWidget* InstallCamerasDock(CMainFrame& frame, CCaptureForm& form)
{
    auto* dock = new QDockWidget(QStringLiteral("Cameras"), &frame);
    dock->setObjectName(QStringLiteral("CamerasDock"));
    dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable |
                      QDockWidget::DockWidgetClosable);
    auto* pane = new CCamerasPane(form.View(), dock);
    dock->setWidget(pane);
    frame.AddSideDock(dock);
    // With one camera the window stays as it is; the dock comes when a
    // second camera does (in front of its neighbours), and goes with it.
    dock->hide();
    QObject::connect(pane, &CCamerasPane::ConnectedChanged, dock, [dock](int connected) {
        const bool several = connected > 1;
        if (several == dock->isVisible())
            return;
        dock->setVisible(several);
        if (several)
            dock->raise();
    });
    // The window's stored layout, put back when it is first shown, may hold
    // the dock of an earlier run with several cameras: what counts is now.
    QTimer::singleShot(0, dock, [dock, pane] { dock->setVisible(pane->ConnectedCount() > 1); });
    QObject::connect(&form, &QObject::destroyed, dock, &QObject::deleteLater);
    return dock;
}
