/*
 * Turns udev's USB events into change numbers and emits them as a Qt signal. The constructor opens
 * a monitor and hangs a socket notifier on its descriptor; when the socket becomes readable,
 * OnReadable() drains it and emits once per event, from the event loop.
 */
#include "base/DeviceMonitor.h"

#include <QSocketNotifier>
#include <libudev.h>

int DeviceEventFromUdevAction(const QString& action)
{
    if (action == QLatin1String("add"))
        return DBT_DEVICEARRIVAL;
    if (action == QLatin1String("remove"))
        return DBT_DEVICEREMOVECOMPLETE;
    if (action == QLatin1String("change"))
        return DBT_DEVNODES_CHANGED;
    return 0;
}

bool IsCameraSearchEvent(int eventType)
{
    return eventType == DBT_DEVNODES_CHANGED || eventType == DBT_DEVICEARRIVAL ||
           eventType == DBT_DEVICEREMOVECOMPLETE;
}

CDeviceMonitor::CDeviceMonitor(QObject* parent) : QObject(parent)
{
    Udev = udev_new();
    if (!Udev)
        return;
    udev_monitor* monitor = udev_monitor_new_from_netlink(Udev, "udev");
    if (!monitor)
        return;
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        udev_monitor_unref(monitor);
        return;
    }
    const int fd = udev_monitor_get_fd(monitor);
    if (fd < 0) {
        udev_monitor_unref(monitor);
        return;
    }
    // Set only once every step has succeeded, so IsActive() is false after any early return.
    Monitor = monitor;
    Notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(Notifier, &QSocketNotifier::activated, this, &CDeviceMonitor::OnReadable);
}

CDeviceMonitor::~CDeviceMonitor()
{
    // The notifier watches the monitor's descriptor, so it has to go before the monitor is
    // released and the descriptor closed.
    delete Notifier;
    if (Monitor)
        udev_monitor_unref(Monitor);
    if (Udev)
        udev_unref(Udev);
}

void CDeviceMonitor::OnReadable()
{
    // The socket is non-blocking: take every event that is waiting.
    while (udev_device* device = udev_monitor_receive_device(Monitor)) {
        const char* action = udev_device_get_action(device);
        // A device without an action becomes an empty string and is reported as 0.
        const int eventType = DeviceEventFromUdevAction(QString::fromLatin1(action ? action : ""));
        udev_device_unref(device);
        Q_EMIT DeviceChanged(eventType);
    }
}
