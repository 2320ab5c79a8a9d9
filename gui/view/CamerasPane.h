#pragma once
// The "Cameras" pane: every camera of the set, one row each, with its name,
// serial number, battery, shots and state. Choosing a row shows that camera
// in the window (its live view, settings and review); editing a name cell
// names the camera, kept in the settings by its serial number. The dock
// holding it shows itself once a second camera is connected.

#include <QSet>
#include <QString>
#include <QTimer>
#include <QWidget>

class CCaptureForm;
class CCaptureSession;
class CMainFrame;
class CShutterlaneView;
class QDockWidget;
class QTableWidget;
class QTableWidgetItem;

class CCamerasPane : public QWidget
{
    Q_OBJECT
public:
    enum EColumn { kName, kSerial, kBattery, kShots, kState, kColumns };

    explicit CCamerasPane(CShutterlaneView& view, QWidget* parent = nullptr);

    // Reads every camera again (the pane does so when cameras come or go and
    // on a timer, for the battery).
    void Refresh();
    // Shows the camera of a row in the window, as a click on it does.
    void Select(int row);

    // What the pane shows, for tests.
    int RowCount() const;
    // The cameras connected when the pane last read them.
    int ConnectedCount() const { return Connected; }
    QString Text(int row, EColumn column) const;
    QTableWidget* Table() const { return List; }

Q_SIGNALS:
    // The number of connected cameras changed.
    void ConnectedChanged(int connected);

private:
    void OnItemChanged(QTableWidgetItem* item);
    void WireSessions();
    QString StateText(CCaptureSession& session) const;

    CShutterlaneView& View;
    QTableWidget* List = nullptr;
    QTimer RefreshTimer;
    // Pictures stored by each camera, as its transfers report them.
    QHash<const CCaptureSession*, uint32_t> Stored;
    QSet<const CCaptureSession*> Wired;
    int Connected = -1;
    bool Filling = false;
};

// Sets up the Cameras dock at the right of the frame, shown while more than
// one camera is connected; it lives as long as the form.
QDockWidget* InstallCamerasDock(CMainFrame& frame, CCaptureForm& form);
