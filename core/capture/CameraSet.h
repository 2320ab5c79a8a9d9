#pragma once
#include "capture/CaptureSession.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Who a camera is: its serial number, or, for a body that gives none, its
// model and the port it is on (which does not survive a change of port).
struct CCameraIdentity
{
    QString Model;
    QString Serial;
    QString Port;
    bool IsStable() const { return !Serial.isEmpty(); }
    // The key its name is kept under: the serial number, else "model@port".
    QString Key() const { return IsStable() ? Serial : Model + QLatin1Char('@') + Port; }
};

// One camera's part of a release of all. The moments are the steady clock's:
// when its release call began and when it returned.
struct CCameraReleaseMoment
{
    QString Camera;  // its name (or its serial number)
    CCaptureOutcome Outcome;
    std::chrono::steady_clock::time_point Started;
    std::chrono::steady_clock::time_point Returned;
};

// A release of all: the index its pictures share, and each camera's part.
struct CReleaseAllResult
{
    uint64_t Number = 0;
    int32_t Index = 0;
    // The moment the release calls were let go.
    std::chrono::steady_clock::time_point Scheduled;
    // Whether the release threads ran at real-time priority.
    bool Realtime = false;
    std::vector<CCameraReleaseMoment> Cameras;
    // Cameras refused before their release call (folder, prefix), by name.
    std::vector<std::pair<QString, CCaptureOutcome>> Refused;
    // The spread of the moments the release calls began and returned.
    std::chrono::nanoseconds StartSkew() const;
    std::chrono::nanoseconds ReturnSkew() const;
    uint32_t Released() const;
};

// Every camera connected at once: one capture session per camera, the first
// of them the session the front ends know (with one camera nothing else
// exists). A release of all starts every camera's release call from one
// instant, each on a thread of its own, and measures the spread of those
// calls; each camera's answer is recorded as soon as it comes, so a slow or
// failed camera never holds up the others.
class CCameraSet : public QObject
{
    Q_OBJECT
public:
    explicit CCameraSet(QObject* parent = nullptr);
    ~CCameraSet() override;

    // The first camera's session: with one camera, the only one.
    CCaptureSession& Primary() { return *Sessions.front(); }
    // The sessions, the first camera's first; further cameras' sessions stay
    // while their camera is away, so that it is taken back when it returns.
    size_t Count() const { return Sessions.size(); }
    CCaptureSession& Session(size_t index) { return *Sessions.at(index); }
    size_t ConnectedCount() const;

    // Opens the first session (as CCaptureSession::Open).
    void Open();
    // Finds the cameras: the first as the session does, then every further
    // source its module lists, each in a session of its own. A camera known
    // before (by its identity) takes back its session. 0 when the first
    // camera is connected.
    uint32_t Connect();
    // A device came or went: as CCaptureSession::OnDeviceChanged for the
    // first camera; with the first connected, further cameras are looked for
    // after a moment.
    void OnDeviceChanged();
    void Close();

    // The capture folder and file name prefix for every camera: with one
    // camera the session's own, with more each camera's subfolder (or name
    // token) under them.
    void SetCaptureFolder(const QString& folder);
    void SetFilePrefix(const QString& prefix);

    CCameraIdentity Identity(CCaptureSession& session);
    // The name the user gave the camera, else its serial number (else model
    // and port).
    QString CameraName(CCaptureSession& session);
    // Names a camera by its identity key (its serial number): kept in the
    // settings; an empty name forgets it.
    static void SetCameraName(const QString& identity, const QString& name);
    // Why the camera of that identity cannot take the name: another camera
    // has it, or a name (or, in others, a serial number unnamed cameras go
    // by) that makes the same folder or file name token. Empty when it can.
    static QString NameRefusal(const QString& identity, const QString& name, const QStringList& others = {});
    // The session of the camera with that name or serial number; null for none.
    CCaptureSession* Find(const QString& nameOrSerial);

    // Releases every connected camera. The release calls start together at
    // the moment given (steady clock; now when none), each camera's answer
    // is recorded when it comes, and ReleasedAll tells the whole. Returns
    // false when no camera could be released at all (result then says why
    // in Refused).
    bool ReleaseAll(EReleaseSource source = EReleaseSource::Button, int64_t tick = -1,
                    std::optional<std::chrono::steady_clock::time_point> at = std::nullopt);
    bool IsReleasingAll() const { return !Runs.empty(); }
    // The release threads ask for real-time priority (granted or not by the
    // system); off only to measure the difference.
    bool RealtimeReleases = true;
    // The last release of all that has ended.
    const CReleaseAllResult& LastReleaseAll() const { return Last; }

Q_SIGNALS:
    // A release of all has ended: every camera's call has returned.
    void ReleasedAll(const CReleaseAllResult& result);
    // A camera came or went: the list of cameras is to be read again.
    void CamerasChanged();

private:
    struct CRun;
    // A tick of the first camera's series: its own capture with one camera,
    // a release of all with several.
    CCaptureOutcome ReleaseForSeries(EReleaseSource source, uint32_t tick);
    void ConnectFurther();
    // The folder, prefix and index of each session's files: the capture
    // folder as it is with one camera, a subfolder per camera (or a name
    // token) with more.
    void PlaceFiles();
    void CameraAnswered(CRun* run, size_t slot);
    void WireSession(CCaptureSession& session);

    std::vector<std::unique_ptr<CCaptureSession>> Sessions;
    // Each session's camera identity as it was when it connected, so that a
    // camera that comes back finds its session.
    QHash<const CCaptureSession*, QString> KnownKeys;
    std::vector<std::unique_ptr<CRun>> Runs;
    CReleaseAllResult Last;
    uint64_t Releases = 0;
    // The capture folder and prefix the cameras' own are made from.
    QString BaseFolder;
    QString BasePrefix;
    bool BaseKnown = false;
};
