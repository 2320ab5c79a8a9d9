#pragma once
// What happens on a capture session, as the events of the session's one JSON
// vocabulary (SessionJson.h): `shutterlane-cli --json` prints each on a line
// of its own and the remote pushes each to its WebSocket, the same objects.

#include "capture/SessionJson.h"

#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <cstdint>

class CCaptureSession;

class CSessionEvents : public QObject
{
    Q_OBJECT
public:
    // Follows the session from now on, on the session's thread.
    explicit CSessionEvents(CCaptureSession& session, QObject* parent = nullptr);

    // An event of the vocabulary at the session clock's time.
    static QJsonObject Make(ESessionEvent event, const QJsonObject& data);

Q_SIGNALS:
    void Event(const QJsonObject& event);

private:
    void Emit(ESessionEvent event, const QJsonObject& data);
    void OnConnection();
    // Live view and the recording change in several places (a shot, the
    // camera, the window's commands): their state is compared every 100 ms.
    void CheckStates();

    CCaptureSession& Session;
    QTimer StateCheck;
    bool Connected = false;
    bool LiveViewOn = false;
    bool Recording = false;
    QString RecordingFile;
    int64_t SeriesId = 0;
};
