#pragma once
// What happens on a capture session, as one JSON object per event: the
// vocabulary that `shutterlane-cli --json` prints one per line and the
// remote pushes to its WebSocket. Every event has "event" (its kind) and
// "time" (local time with its offset, milliseconds); the rest by kind:
//
//   shot       "outcome": "released" or "refused", "reason" and "message"
//              when refused, "camera"
//   file       "state": "stored" with "path", "name", "kind" (raw, jpeg,
//              other), "size", "sidecars", "camera"; or "failed" with
//              "message" (the picture stays on the camera)
//   setting    the setting as the camera has it now: "name", "value",
//              "choices", "readOnly"
//   series     "state": "started", "step" or "ended"; "taken", "count",
//              "secondsLeft"
//   camera     "state": "connected" (with "name"), "released" or "gone"
//   liveview   "state": "on" or "off"
//   recording  "state": "started" (with "file") or "stopped" (with "file")

#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <cstdint>

class CCaptureSession;
struct CCaptureOutcome;
struct CTransferResult;

class CSessionEvents : public QObject
{
    Q_OBJECT
public:
    // Follows the session from now on, on the session's thread.
    explicit CSessionEvents(CCaptureSession& session, QObject* parent = nullptr);

    // "mirror-up" for CCaptureOutcome::EError::MirrorUp, and so on.
    static QString ReasonName(const CCaptureOutcome& outcome);
    // An event of this vocabulary: fields with "event" and "time" added.
    static QJsonObject Stamped(const QString& kind, QJsonObject fields);

Q_SIGNALS:
    void Event(const QJsonObject& event);

private:
    void Emit(const QString& kind, QJsonObject fields);
    void OnShot(const CCaptureOutcome& outcome);
    void OnTransfer(const CTransferResult& result);
    void OnSetting(const QString& name);
    void OnSeriesStarted();
    void OnSeriesStatus(int64_t secondsLeft, uint32_t taken, uint32_t count);
    void OnSeriesEnded();
    void EmitSeries(const QString& state, int64_t secondsLeft);
    void OnConnection();
    void OnSourceRemoved();
    // Live view and the recording change in several places (a shot, the
    // camera, the window's commands): their state is compared every 100 ms.
    void CheckStates();

    CCaptureSession& Session;
    QTimer StateCheck;
    bool Connected = false;
    bool LiveViewOn = false;
    bool Recording = false;
    QString RecordingFile;
    bool SeriesRunning = false;
    uint32_t SeriesTaken = 0;
};
