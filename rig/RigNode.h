#pragma once
#include "ClockOffset.h"
#include "RigMessages.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

class CCameraSet;
class CMqttLink;
struct CReleaseAllResult;

// A node of the rig: this machine's cameras (the camera set) under the
// controller's commands. It keeps its status retained on the broker (its
// last will says offline), estimates its clock's offset to the controller
// when asked to, releases every camera at the moment a capture names on its
// corrected clock, and reports when each release call really began, in the
// controller's time. A capture whose moment has passed is reported missed,
// never fired late; a command delivered twice acts once. Each release's
// record in the node's journal is handed on to the broker as a retained
// message as it changes, and marked in the journal once the broker has it:
// what was not acknowledged (the broker away, the node killed) goes again
// when the node is connected next, in this run or the next.
class CRigNode : public QObject
{
    Q_OBJECT
public:
    // clockShiftUs shifts this node's clock (tests only: a node whose clock
    // is wrong, for the estimate to correct).
    CRigNode(CCameraSet& cameras, CMqttLink& link, const QString& rig, const QString& node, const QString& folder,
             int64_t clockShiftUs = 0, QObject* parent = nullptr);

    // The broker keeps the records of the node's last this many releases;
    // older ones are cleared as newer ones go.
    void KeepRecords(int64_t count) { RecordsKept = count; }
    static constexpr int64_t kRecordsKept = 10000;

    // The last will; the link is started by the caller after this.
    void PrepareLink();
    // Publishes the offline status (the last will is for going away unannounced).
    int PublishOffline();
    // The node is going: a capture that comes now is refused, and its status
    // says not ready.
    void Leave();

    // Every change to the journal's records has been acknowledged by the broker.
    bool RecordsHandedOn();

    // The node's clock and the controller's as the node estimates it, in
    // microseconds since 1970-01-01 UTC.
    int64_t NodeNowUs() const;
    int64_t ControllerNowUs() const;
    std::optional<int64_t> OffsetUs() const { return Offset.OffsetUs(); }

    // Pings a sync sends, one after the other; each waits this long at most.
    static constexpr int kSyncPings = 8;
    static constexpr int kPingTimeoutMs = 1000;
    // A capture needs this much time before its moment to start the
    // release threads; less is missed.
    static constexpr int64_t kMinLeadUs = 2000;
    // The status is published again this often (battery, free space).
    static constexpr int kStatusIntervalMs = 30000;
    // A tick further ahead than this is waited for on a timer; nearer, the
    // release threads wait for its moment. Short: while they wait, the
    // cameras count as releasing and their pictures are not fetched.
    static constexpr int64_t kScheduleAheadUs = 100000;
    // Records on their way to the broker at most at once, and how long
    // changes to the journal gather before their records go.
    static constexpr int kRecordsInFlight = 32;
    static constexpr int kRecordDelayMs = 100;

Q_SIGNALS:
    // A line for the node's output, and a message dropped (or refused) with why.
    void Note(const QString& text);
    void Dropped(const QString& text);

private:
    void OnConnected();
    void OnMessage(const QString& topic, const QByteArray& payload);
    void OnCommand(const CRigMessage& command);
    void OnPong(const CRigMessage& pong);
    void SendPing();
    void Capture(const CRigMessage& command);
    void StartSeries(const CRigMessage& command);
    // Sets a config command's settings in order on every connected camera
    // (as config --set does on one machine) and answers with each camera's
    // outcome per setting; refused while a release, a series or leaving
    // keeps the cameras.
    void ApplyConfig(const CRigMessage& command);
    // Answers a journal command: this node's releases and their files since
    // the time it names, in parts small enough for one message each.
    void SendJournal(const CRigMessage& command);
    // Takes the series' next tick: schedules its release of all when its
    // moment is near, reports the ticks whose moment has passed as missed.
    void NextTick();
    // Starts the release of all at a moment on the controller's clock; false
    // when no camera could be released (reported as failed).
    bool ReleaseAt(const QString& id, int64_t atUs, int64_t tick);
    void OnReleasedAll(const CReleaseAllResult& result);
    void Report(const QString& id, const QString& state, int64_t atUs, const QJsonObject& extra, int64_t tick = -1);
    // Why a capture or series cannot start now (empty when it can).
    QString Busy() const;
    void PublishStatus();
    // Hands on the records of the releases that changed since the broker
    // last acknowledged them.
    void PublishRecords();
    void OnPublished(int messageId);
    QJsonObject Envelope() const;

    CCameraSet& Cameras;
    CMqttLink& Link;
    const QString Rig;
    const QString Name;
    const QString Folder;
    const int64_t ClockShiftUs;
    CClockOffsetEstimator Offset;
    CRecentIds Acted;

    // The sync under way: its id, pings sent, the one awaited.
    QString SyncId;
    int PingsSent = 0;
    QString PingId;
    QTimer PingTimeout;
    QTimer StatusTimer;

    // The capture under way: its id and moment, and the steady clock's
    // instant that matched a controller time when it was scheduled.
    struct CPendingCapture
    {
        QString Id;
        int64_t AtUs = 0;
        std::chrono::steady_clock::time_point SteadyBase;
        int64_t ControllerBaseUs = 0;
        int64_t Tick = -1;
    };
    std::optional<CPendingCapture> Pending;
    bool Leaving = false;

    // The series under way: its plan, run on this node's clock whatever
    // becomes of the broker. Tick k is due at FirstUs + k * IntervalUs on the
    // controller's clock.
    struct CSeriesPlan
    {
        QString Id;
        int64_t FirstUs = 0;
        int64_t IntervalUs = 0;
        uint32_t Count = 0;
        uint32_t Next = 0;
        uint32_t Released = 0;
        uint32_t Missed = 0;
    };
    std::optional<CSeriesPlan> Plan;
    // Wakes the series for a tick too far ahead to wait for in the release
    // threads.
    QTimer PlanTimer;

    // The records published and not yet acknowledged: by message id, the
    // release and the revision of its record that went.
    std::map<int, std::pair<int64_t, int64_t>> RecordsInFlight;
    QTimer RecordTimer;
    int64_t RecordsKept = kRecordsKept;
    // The newest release whose record went in this run, and when the
    // journal's first run began (its records say which journal they are of).
    int64_t NewestRecord = 0;
    int64_t JournalStartedMs = 0;
};
