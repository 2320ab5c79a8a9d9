#pragma once
#include <QObject>
#include <QString>

class QSocketNotifier;
struct udev;
struct udev_monitor;

// The kinds of device change the window reacts to, by number.
constexpr int DBT_DEVNODES_CHANGED = 0x0007;        // the set of device nodes changed
constexpr int DBT_DEVICEARRIVAL = 0x8000;           // a device arrived
constexpr int DBT_DEVICEREMOVECOMPLETE = 0x8004;    // a device was removed

// The kind of change a udev action on a USB device is: "add" arrives,
// "remove" is removed, "change" changes the device nodes; 0 for any other
// action (bind, unbind, move, online, offline), which the window ignores.
int DeviceEventFromUdevAction(const QString& action);

// True for the three broadcasts after which the view looks for a camera.
bool IsCameraSearchEvent(int eventType);

// Watches USB devices (whole devices, not each of their interfaces, so one
// plug is one arrival) through a udev monitor on the Qt event loop of the
// thread it lives on, and reports every USB device event as its kind of
// change. Without udev (no netlink socket, as in some containers) it stays
// silent: IsActive() tells.
class CDeviceMonitor : public QObject
{
    Q_OBJECT
public:
    explicit CDeviceMonitor(QObject* parent = nullptr);
    ~CDeviceMonitor() override;

    bool IsActive() const { return Monitor != nullptr; }

Q_SIGNALS:
    // eventType: DeviceEventFromUdevAction of the udev action (0 for others).
    void DeviceChanged(int eventType);

private:
    void OnReadable();

    udev* Udev = nullptr;
    udev_monitor* Monitor = nullptr;
    QSocketNotifier* Notifier = nullptr;
};
