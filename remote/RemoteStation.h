#pragma once
// The remote's commands on a capture session, run on the session's thread:
// the third front end beside the window and the command line, calling the
// same session API and answering what it returns in JSON. It also keeps live
// view on while the remote has viewers (the camera's own live view timeout
// included) and passes the session's events on.

#include "RemoteApi.h"
#include "capture/ReviewLoader.h"
#include "capture/SessionEvents.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

class CCameraSet;

class CCaptureSession;

class CRemoteStation : public QObject, public IRemoteStation
{
    Q_OBJECT
public:
    explicit CRemoteStation(CCaptureSession& session, QObject* parent = nullptr);
    // Every camera the cameras route lists (null: the session's camera).
    CCameraSet* CameraSet = nullptr;
    ~CRemoteStation() override;

    CApiReply Run(const CApiCommand& command) override;

    // How many stream viewers (and snapshots waiting for a frame) the remote
    // has. With viewers live view is switched on and kept on; when the last
    // has gone, live view the remote switched on goes off after a moment
    // (a page being reloaded comes back within it).
    void SetViewers(int viewers);
    int Viewers() const { return ViewerCount; }

    // Each event of the session as one line of JSON.
    std::function<void(const QByteArray& json)> EventSink;

    // How often live view is looked after, how long the camera may be out
    // of live view by itself before it is switched on again (a shot's own
    // road switches it on first), and how long live view stays on after the
    // last viewer.
    static constexpr int kKeeperPeriodMs = 250;
    static constexpr int kCameraOffGraceMs = 1000;
    static constexpr int kNoViewerGraceMs = 3000;

private:
    CApiReply Status();
    CApiReply Cameras();
    CApiReply Settings();
    CApiReply Setting(const QString& name);
    CApiReply SetSetting(const QString& name, const QString& value);
    CApiReply Capture(bool autoFocusFirst);
    CApiReply AutoFocus();
    CApiReply DriveFocus(EFocusDirection direction, EFocusStep step);
    CApiReply StartSeries(CSeriesFields fields);
    CApiReply StopSeries();
    CApiReply StartRecording();
    CApiReply StopRecording();
    CApiReply Review();
    CApiReply ReviewImage();
    // The newest files of the journal.
    CApiReply Files(int limit);
    // A stored file by its journal id: its bytes, or its preview.
    CApiReply StoredFile(int64_t id, bool preview);
    CApiReply SettingFailure(const CSettingResult& result);
    void OnReviewed(const CStoredPicture& picture);
    bool CanAutoFocusNow() const;
    void KeepLiveView();

    CCaptureSession& Session;
    CSessionEvents Events;
    QTimer Keeper;
    int ViewerCount = 0;
    // Live view switched on by the remote (and so switched off by it).
    bool SwitchedOn = false;
    QElapsedTimer CameraOffSince;
    QElapsedTimer NoViewersSince;
    // Shots and stored pictures since the remote started.
    uint32_t ShotsReleased = 0;
    uint32_t ShotsStored = 0;
    // The newest picture, read as the window's review reads it: its
    // description and its preview as a JPEG.
    CReviewLoader Reviews;
    QJsonObject LastReview;
    QByteArray LastReviewJpeg;
    uint32_t ReviewNumber = 0;
};
