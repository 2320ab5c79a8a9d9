/*
 * Runs this machine's cameras from commands that arrive over the broker link, and publishes what
 * came of them. A message goes through OnMessage's check and OnCommand's guard against repeats,
 * then to a handler that answers with a reply or a report. Single captures and series meet in
 * ReleaseAt, which fills Pending; OnReleasedAll empties it, reports, and calls NextTick while a
 * Plan exists. Leaving, Plan and Pending together decide through Busy whether new work is taken
 * and whether the status says ready. Journal records travel apart from this, gathered by
 * RecordTimer and held in RecordsInFlight until they are acknowledged.
 */
#include "RigNode.h"

#include "capture/CameraSet.h"
#include "capture/CaptureOutcome.h"
#include "capture/SessionJson.h"
#include "capture/SettingChanges.h"
#include "journal/Journal.h"
#include "MqttLink.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStorageInfo>

#include <set>

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::steady_clock;

namespace {

// What went wrong, as the window would say it.
QString OutcomeText(const CCaptureOutcome& outcome)
{
    QStringList texts;
    // An outcome can yield no message at all, and the callers put this text in a "problem" field,
    // so an empty list becomes "refused" rather than an empty string.
    for (const CUserMessage& message : CaptureMessages(outcome))
        texts.append(message.Text);
    return texts.isEmpty() ? QStringLiteral("refused") : texts.join(QLatin1Char(' '));
}

QByteArray Compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

CRigNode::CRigNode(CCameraSet& cameras, CMqttLink& link, const QString& rig, const QString& node,
                   const QString& folder, int64_t clockShiftUs, QObject* parent)
    : QObject(parent), Cameras(cameras), Link(link), Rig(rig), Name(node), Folder(folder), ClockShiftUs(clockShiftUs)
{
    PingTimeout.setSingleShot(true);
    PingTimeout.setInterval(kPingTimeoutMs);
    // A lost ping uses up its turn: SendPing counts on, so a sync nobody answers still ends, after
    // about 8 x 1000 ms, with a "synced" reply.
    connect(&PingTimeout, &QTimer::timeout, this, [this] {
        Q_EMIT Dropped(QStringLiteral("No answer from the controller to a clock ping."));
        SendPing();
    });
    StatusTimer.setInterval(kStatusIntervalMs);
    connect(&StatusTimer, &QTimer::timeout, this, [this] {
        if (Link.IsConnected())
            PublishStatus();
    });
    StatusTimer.start();
    PlanTimer.setSingleShot(true);
    // Qt's default coarse timer may be off by 5% of its interval: on a wait of 10 s that is 500
    // ms, far more than the 100 ms (kScheduleAheadUs) left between waking and the tick.
    PlanTimer.setTimerType(Qt::PreciseTimer);
    connect(&PlanTimer, &QTimer::timeout, this, &CRigNode::NextTick);
    RecordTimer.setSingleShot(true);
    RecordTimer.setInterval(kRecordDelayMs);
    connect(&RecordTimer, &QTimer::timeout, this, &CRigNode::PublishRecords);
    connect(&Cameras.Primary().Journal, &CJournal::Changed, this, [this] {
        // A running timer is left alone, so records go 100 ms after the first change of a burst.
        // Restarting it at each change would let a steady stream of changes put them off without
        // end.
        if (!RecordTimer.isActive())
            RecordTimer.start();
    });
    connect(&Link, &CMqttLink::Connected, this, &CRigNode::OnConnected);
    connect(&Link, &CMqttLink::Message, this, &CRigNode::OnMessage);
    connect(&Link, &CMqttLink::Published, this, &CRigNode::OnPublished);
    connect(&Cameras, &CCameraSet::ReleasedAll, this, &CRigNode::OnReleasedAll);
    connect(&Cameras, &CCameraSet::CamerasChanged, this, &CRigNode::PublishStatus);
}

QJsonObject CRigNode::Envelope() const
{
    return {{QStringLiteral("rig"), Rig}, {QStringLiteral("node"), Name}};
}

void CRigNode::PrepareLink()
{
    // MQTT carries the will inside the connect packet, so one set after connecting would not count
    // for that connection.
    QJsonObject will = Envelope();
    will.insert(QStringLiteral("state"), QStringLiteral("offline"));
    Link.SetWill(NodeTopic(Rig, Name, QStringLiteral("status")), Compact(will));
}

int CRigNode::PublishOffline()
{
    // On an orderly disconnect the broker discards the will, so the offline state has to be
    // published as a message of its own. The id returned lets the caller recognise its
    // acknowledgement.
    QJsonObject status = Envelope();
    status.insert(QStringLiteral("state"), QStringLiteral("offline"));
    return Link.Publish(NodeTopic(Rig, Name, QStringLiteral("status")), Compact(status), true);
}

void CRigNode::Leave()
{
    // Set before the status goes out below: Busy() reads it, and that is what turns the state to
    // not_ready.
    Leaving = true;
    // The series ends with the release under way: the rest of its plan is
    // not taken.
    if (Plan) {
        PlanTimer.stop();
        Q_EMIT Note(QStringLiteral("Series %1 stopped after %2 of %3 ticks").arg(Plan->Id).arg(Plan->Next).arg(Plan->Count));
        // Cutting Count down to Next ends NextTick's loop. Stopped at Next 40 of 100, Count
        // becomes 40, so when the release under way comes back, OnReleasedAll counts it and
        // NextTick finds nothing left and drops the plan. Without a release under way nothing
        // would call NextTick again, so the plan is dropped here. The note comes first because it
        // still needs the old Count.
        Plan->Count = Plan->Next;
        if (!Pending)
            Plan.reset();
    }
    if (Link.IsConnected())
        PublishStatus();
}

int64_t CRigNode::NodeNowUs() const
{
    using std::chrono::system_clock;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() + ClockShiftUs;
}

int64_t CRigNode::ControllerNowUs() const
{
    // Before any exchange the node trusts its own clock (kept by NTP).
    return NodeNowUs() + Offset.OffsetUs().value_or(0);
}

void CRigNode::OnConnected()
{
    // Subscribed anew at each connection, since a broker need not remember the subscriptions of an
    // earlier one.
    Link.Subscribe(CommandTopic(Rig));
    Link.Subscribe(NodeTopic(Rig, Name, QStringLiteral("pong")));
    PublishStatus();
    // What was on its way when the link broke is offered again (libmosquitto
    // sends its own queue again too: the same record twice is one retained
    // message).
    RecordsInFlight.clear();
    RecordTimer.start();
    Q_EMIT Note(QStringLiteral("Connected to the broker as node %1 of rig %2").arg(Name, Rig));
}

void CRigNode::PublishRecords()
{
    // Returning early loses nothing: the records stay unpublished in the journal, and a new
    // connection, a journal change or an acknowledgement starts RecordTimer again.
    CJournal& journal = Cameras.Primary().Journal;
    if (!Link.IsConnected() || !journal.IsOpen() || int(RecordsInFlight.size()) >= kRecordsInFlight)
        return;
    // Which journal the records are of: a new journal file counts its
    // releases from 1 again, and the broker may still hold records of the
    // one before under higher ids.
    if (JournalStartedMs == 0)
        JournalStartedMs = journal.Read<int64_t>([](CJournalStore& store) { return store.FirstRunMs(); }, 0);
    // The journal goes on listing a record as unpublished until its acknowledgement, so those
    // already sent must be known by release and revision, while RecordsInFlight is keyed by
    // message id.
    std::set<std::pair<int64_t, int64_t>> onTheirWay;
    for (const auto& [messageId, record] : RecordsInFlight)
        onTheirWay.insert(record);
    // The records in flight may fill the front of the list, so that many more are asked for. With
    // 10 in flight 42 are read, at most 10 of them are skipped, and the 22 free places can still
    // be filled.
    for (const auto& [release, revision] : journal.UnpublishedReleases(kRecordsInFlight + int64_t(onTheirWay.size()))) {
        if (int(RecordsInFlight.size()) >= kRecordsInFlight)
            break;
        // The revision is part of the comparison: a release that changed after its record was sent
        // goes again at once, without waiting for the older record's acknowledgement.
        if (onTheirWay.count({release.Id, revision}))
            continue;
        // Release ids count up, and come here in their order: a record
        // beyond the newest kept is not handed on (a file of an old release
        // stored late), and each new release's first record clears the one
        // that falls out of those kept (its later ones have nothing to clear).
        if (release.Id > NewestRecord) {
            // An empty retained message makes the broker delete the one it holds on that topic.
            // With 10000 kept, the first record of release 10001 clears that of release 1; up to
            // release 10000 there is nothing to clear.
            NewestRecord = release.Id;
            if (release.Id > RecordsKept)
                Link.Publish(RecordTopic(Rig, Name, QString::number(release.Id - RecordsKept)), QByteArray(), true);
        } else if (release.Id <= NewestRecord - RecordsKept) {
            // Marked as published although it is not sent. Otherwise it would come up again in
            // each round, take a place in the list, and keep RecordsHandedOn() false.
            journal.SetPublished(release.Id, revision);
            continue;
        }
        QJsonObject record = Envelope();
        const QString id = QString::number(release.Id);
        record.insert(QStringLiteral("id"), id);
        record.insert(QStringLiteral("journal"), TimeJson(JournalStartedMs));
        record.insert(QStringLiteral("release"), ReleaseJson(release));
        const int messageId = Link.Publish(RecordTopic(Rig, Name, id), Compact(record), true);
        // A negative id means the message was not taken. The record is not noted as in flight, so
        // it stays unpublished in the journal and is offered in a later round.
        if (messageId < 0)
            return;
        RecordsInFlight[messageId] = {release.Id, revision};
    }
}

bool CRigNode::RecordsHandedOn()
{
    // Both checks are needed: the map covers what this connection has sent, the journal what has
    // yet to be sent. A journal that is not open has nothing to hand on and counts as done.
    CJournal& journal = Cameras.Primary().Journal;
    return RecordsInFlight.empty() && (!journal.IsOpen() || journal.UnpublishedReleases(1).empty());
}

void CRigNode::OnPublished(int messageId)
{
    // Acknowledgements of statuses, replies and reports arrive here too; their ids are not in the
    // map and are passed over. The same happens to an id that OnConnected has cleared, whose
    // record is then published again.
    const auto record = RecordsInFlight.find(messageId);
    if (record == RecordsInFlight.end())
        return;
    // The revision marked is the one that went, not the release's latest, so a change made in the
    // meantime can still be told apart as unpublished.
    Cameras.Primary().Journal.SetPublished(record->second.first, record->second.second);
    RecordsInFlight.erase(record);
    // The next records (a change meanwhile, or more than fit at once).
    if (!RecordTimer.isActive())
        RecordTimer.start();
}

void CRigNode::PublishStatus()
{
    QJsonObject status = Envelope();
    QJsonArray cameras;
    bool folderRefused = false;
    for (size_t i = 0; i < Cameras.Count(); ++i) {
        CCaptureSession& session = Cameras.Session(i);
        // Cameras that are not connected are left out of the list, so a node with none connected
        // sends an empty list and is not ready.
        if (!session.IsConnected())
            continue;
        QJsonObject camera = CameraJson(session.JournalCamera());
        camera.insert(QStringLiteral("camera"), Cameras.CameraName(session));
        camera.insert(QStringLiteral("battery"), session.BatteryLevel());
        // A camera whose folder is refused would refuse the release too.
        const CCaptureOutcome folder = session.CheckCaptureFolder();
        if (!folder.Succeeded()) {
            camera.insert(QStringLiteral("problem"), OutcomeText(folder));
            folderRefused = true;
        }
        cameras.append(camera);
    }
    // One refused folder makes the whole node not ready, because a capture releases the cameras
    // together.
    const bool ready = !cameras.isEmpty() && !folderRefused && Busy().isEmpty();
    status.insert(QStringLiteral("state"), ready ? QStringLiteral("ready") : QStringLiteral("not_ready"));
    status.insert(QStringLiteral("cameras"), cameras);
    // The free space of the disk the folder is on (or will be: it may not
    // exist yet).
    QDir existing(Folder);
    while (!existing.exists() && !existing.isRoot() && existing.cdUp()) {
    }
    const QStorageInfo storage(existing.absolutePath());
    // For an invalid volume bytesAvailable() gives -1, so the field is left out instead.
    if (storage.isValid())
        status.insert(QStringLiteral("free_bytes"), double(storage.bytesAvailable()));
    // The node's own clock, without the measured offset, in milliseconds; the times in reports are
    // on the controller's clock.
    status.insert(QStringLiteral("time"), TimeJson(NodeNowUs() / 1000));
    Link.Publish(NodeTopic(Rig, Name, QStringLiteral("status")), Compact(status), true);
}

void CRigNode::OnMessage(const QString& topic, const QByteArray& payload)
{
    CRigMessage message;
    QString error;
    if (!ParseRigMessage(Rig, topic, payload, message, error)) {
        // The topic comes from outside, so its length in the output is capped.
        Q_EMIT Dropped(QStringLiteral("Dropped a message on %1: %2").arg(topic.left(200), error));
        return;
    }
    if (message.Kind == ERigMessage::Command)
        OnCommand(message);
    else if (message.Kind == ERigMessage::Pong && message.Node == Name)
        OnPong(message);
}

void CRigNode::OnCommand(const CRigMessage& command)
{
    // The id is remembered before the command is carried out, so one that is refused as busy is
    // used up as well: trying again takes a new id.
    if (!Acted.Remember(command.Id)) {
        Q_EMIT Dropped(QStringLiteral("Command %1 came again: acted on once already.").arg(command.Id));
        return;
    }
    if (command.Type == QLatin1String("sync")) {
        // A sync that arrives during another takes its place: the count starts over, the earlier
        // id gets no "synced" reply, and its outstanding pong no longer matches PingId. Samples
        // already in Offset are kept.
        SyncId = command.Id;
        PingsSent = 0;
        SendPing();
    } else if (command.Type == QLatin1String("capture")) {
        Capture(command);
    } else if (command.Type == QLatin1String("series")) {
        StartSeries(command);
    } else if (command.Type == QLatin1String("journal")) {
        SendJournal(command);
    } else if (command.Type == QLatin1String("config")) {
        ApplyConfig(command);
    }
}

void CRigNode::ApplyConfig(const CRigMessage& command)
{
    QJsonObject reply = Envelope();
    reply.insert(QStringLiteral("id"), command.Id);
    reply.insert(QStringLiteral("type"), QStringLiteral("config"));
    // A refused config is answered with a "reason" and no "cameras" field. With no camera
    // connected the reply has an empty "cameras" list instead.
    const QString busy = Busy();
    if (!busy.isEmpty()) {
        reply.insert(QStringLiteral("reason"), busy);
        Link.Publish(NodeTopic(Rig, Name, QStringLiteral("reply")), Compact(reply));
        Q_EMIT Note(QStringLiteral("Config %1 refused: %2").arg(command.Id, busy));
        return;
    }
    // The names and values were checked with the message; only the camera
    // decides whether it takes them.
    QList<CSettingAssignment> assignments;
    for (const QJsonValue& value : command.Body.value(QStringLiteral("settings")).toArray()) {
        const QJsonObject setting = value.toObject();
        assignments.append({setting.value(QStringLiteral("name")).toString(), setting.value(QStringLiteral("value")).toString()});
    }
    QJsonArray cameras;
    int refused = 0;
    for (size_t i = 0; i < Cameras.Count(); ++i) {
        CCaptureSession& session = Cameras.Session(i);
        if (!session.IsConnected())
            continue;
        QJsonArray settings;
        for (const CSettingChange& change : ApplySettings(session, assignments)) {
            QJsonObject setting{{QStringLiteral("name"), change.Asked.Name}};
            // A setting that took reports the value found after the change, one that failed the
            // value asked for. A failure does not end the loop, and refusals are counted per
            // camera: 2 settings on 3 cameras can give up to 6.
            if (change.Ok()) {
                setting.insert(QStringLiteral("outcome"), QStringLiteral("set"));
                setting.insert(QStringLiteral("value"), change.After.Value);
            } else {
                setting.insert(QStringLiteral("outcome"), QStringLiteral("failed"));
                setting.insert(QStringLiteral("value"), change.Asked.Value);
                setting.insert(QStringLiteral("problem"), change.Message.Text);
                ++refused;
            }
            settings.append(setting);
        }
        cameras.append(QJsonObject{{QStringLiteral("camera"), Cameras.CameraName(session)},
                                   {QStringLiteral("settings"), settings}});
    }
    reply.insert(QStringLiteral("cameras"), cameras);
    Link.Publish(NodeTopic(Rig, Name, QStringLiteral("reply")), Compact(reply));
    Q_EMIT Note(QStringLiteral("Config %1: %2 setting%3 on %4 camera%5, %6 refused")
                    .arg(command.Id)
                    .arg(assignments.size())
                    .arg(assignments.size() == 1 ? "" : "s")
                    .arg(cameras.size())
                    .arg(cameras.size() == 1 ? "" : "s")
                    .arg(refused));
}

void CRigNode::SendJournal(const CRigMessage& command)
{
    const int64_t sinceMs = int64_t(command.Body.value(QStringLiteral("since_ms")).toDouble());
    CJournal& journal = Cameras.Primary().Journal;
    // Parts of at most kJournalPartBytes; a node without a journal answers
    // with no records, and says why.
    std::vector<QJsonArray> parts(1);
    int partBytes = 0;
    if (journal.IsOpen()) {
        for (const CJournalRelease& release : journal.Releases(sinceMs)) {
            const QJsonObject record = ReleaseJson(release);
            // The extra byte is the comma between two records in the array.
            const int bytes = int(Compact(record).size()) + 1;
            // With 49000 bytes gathered, a record of 200 would make 49200, over the 49152 allowed,
            // and opens a new part. A record that is too large by itself goes alone into its part,
            // as an empty part is never closed. The 16 KiB between this limit and
            // kMaxRigMessageBytes leave room for the other fields.
            if (partBytes + bytes > kJournalPartBytes && !parts.back().isEmpty()) {
                parts.emplace_back();
                partBytes = 0;
            }
            parts.back().append(record);
            partBytes += bytes;
        }
    }
    // Sending waits until the splitting is done, since each reply names the total number of parts.
    for (size_t i = 0; i < parts.size(); ++i) {
        QJsonObject reply = Envelope();
        reply.insert(QStringLiteral("id"), command.Id);
        reply.insert(QStringLiteral("type"), QStringLiteral("journal"));
        reply.insert(QStringLiteral("part"), double(i + 1));
        reply.insert(QStringLiteral("parts"), double(parts.size()));
        reply.insert(QStringLiteral("releases"), parts[i]);
        if (!journal.IsOpen())
            reply.insert(QStringLiteral("problem"), QStringLiteral("the node keeps no journal"));
        Link.Publish(NodeTopic(Rig, Name, QStringLiteral("reply")), Compact(reply));
    }
}

// Sends the next ping of the sync, or ends it with the "synced" reply once kSyncPings have gone.
// It is called by the sync command, by each awaited pong and by the timeout, so one ping is
// awaited at a time.
void CRigNode::SendPing()
{
    if (PingsSent >= kSyncPings) {
        // The last pong arrives with its timeout still running. Left to fire, it would call
        // SendPing again and send a second "synced" reply. Clearing PingId makes a late pong fall
        // through in OnPong.
        PingTimeout.stop();
        PingId.clear();
        QJsonObject reply = Envelope();
        reply.insert(QStringLiteral("id"), SyncId);
        reply.insert(QStringLiteral("type"), QStringLiteral("synced"));
        reply.insert(QStringLiteral("offset_us"), double(Offset.OffsetUs().value_or(0)));
        // A round trip of -1 says that no exchange has been measured; the offset of 0 beside it is
        // then no estimate.
        reply.insert(QStringLiteral("round_trip_us"), double(Offset.BestRoundTripUs().value_or(-1)));
        Link.Publish(NodeTopic(Rig, Name, QStringLiteral("reply")), Compact(reply));
        Q_EMIT Note(QStringLiteral("Clock offset to the controller: %1 ms (best round trip %2 ms)")
                        .arg(double(Offset.OffsetUs().value_or(0)) / 1000.0, 0, 'f', 3)
                        .arg(double(Offset.BestRoundTripUs().value_or(-1)) / 1000.0, 0, 'f', 3));
        return;
    }
    // The third ping of sync "abc" is "abc-3", so each ping has an id of its own and a pong can be
    // matched to it.
    PingId = SyncId + QLatin1Char('-') + QString::number(++PingsSent);
    QJsonObject ping = Envelope();
    ping.insert(QStringLiteral("id"), PingId);
    ping.insert(QStringLiteral("t0_us"), double(NodeNowUs()));
    Link.Publish(NodeTopic(Rig, Name, QStringLiteral("ping")), Compact(ping));
    PingTimeout.start();
}

void CRigNode::OnPong(const CRigMessage& pong)
{
    // Read before anything else, so that the handling below does not lengthen the round trip.
    const int64_t receivedUs = NodeNowUs();
    // Only the answer to the ping awaited: a late answer's round trip is
    // not the one its times say.
    if (PingId.isEmpty() || pong.Id != PingId)
        return;
    CClockSample sample;
    sample.SentUs = int64_t(pong.Body.value(QStringLiteral("t0_us")).toDouble());
    sample.ControllerUs = int64_t(pong.Body.value(QStringLiteral("controller_us")).toDouble());
    sample.ReceivedUs = receivedUs;
    // A sample left out still counts as one of the pings; the sync goes on with the next and does
    // not repeat it.
    if (!Offset.Add(sample))
        Q_EMIT Dropped(QStringLiteral("A clock answer that came back before it was asked for was left out."));
    SendPing();
}

// The order picks the reason given: a series with a release under way is called a series.
// IsReleasingAll() also covers a release of all that was not started from here, for which Pending
// is empty.
QString CRigNode::Busy() const
{
    if (Leaving)
        return QStringLiteral("the node is stopping");
    if (Plan)
        return QStringLiteral("busy with a series");
    if (Pending || Cameras.IsReleasingAll())
        return QStringLiteral("busy with a release");
    return {};
}

void CRigNode::Capture(const CRigMessage& command)
{
    const int64_t atUs = int64_t(command.Body.value(QStringLiteral("at_us")).toDouble());
    const int64_t leadUs = atUs - ControllerNowUs();
    // Checked before Busy(), so an overdue capture is "missed" even while a series runs. With 500
    // us to go it is missed too, and late_us is then -500.
    if (leadUs < kMinLeadUs) {
        Report(command.Id, QStringLiteral("missed"), atUs,
               {{QStringLiteral("late_us"), double(-leadUs)}, {QStringLiteral("cameras"), QJsonArray()}});
        Q_EMIT Note(QStringLiteral("Capture %1 missed: its moment was %2 ms ago when it arrived")
                        .arg(command.Id)
                        .arg(double(-leadUs) / 1000.0, 0, 'f', 3));
        return;
    }
    if (const QString busy = Busy(); !busy.isEmpty()) {
        Report(command.Id, QStringLiteral("failed"), atUs,
               {{QStringLiteral("reason"), busy}, {QStringLiteral("cameras"), QJsonArray()}});
        return;
    }
    if (ReleaseAt(command.Id, atUs, -1))
        Q_EMIT Note(QStringLiteral("Capture %1 in %2 ms").arg(command.Id).arg(double(leadUs) / 1000.0, 0, 'f', 3));
}

bool CRigNode::ReleaseAt(const QString& id, int64_t atUs, int64_t tick)
{
    // The two clocks are read one after the other to form a matching pair. A moment 50000 us after
    // controllerBaseUs becomes steadyBase + 50 ms, and the steady clock keeps to that even if the
    // system clock is set or a sync changes the offset meanwhile.
    const steady_clock::time_point steadyBase = steady_clock::now();
    const int64_t controllerBaseUs = ControllerNowUs();
    // Set before the release starts, because OnReleasedAll ignores a result that finds no Pending.
    Pending = CPendingCapture{id, atUs, steadyBase, controllerBaseUs, tick};
    if (Cameras.ReleaseAll(EReleaseSource::Remote, tick, steadyBase + microseconds(atUs - controllerBaseUs)))
        return true;
    // Nothing was started, so Pending must go: left set, it would make Busy() refuse further
    // captures and NextTick() return at once.
    Pending.reset();
    QJsonArray refused;
    for (const auto& [camera, outcome] : Cameras.LastReleaseAll().Refused)
        refused.append(QJsonObject{{QStringLiteral("camera"), camera},
                                   {QStringLiteral("outcome"), QStringLiteral("refused")},
                                   {QStringLiteral("problem"), OutcomeText(outcome)}});
    Report(id, QStringLiteral("failed"), atUs, {{QStringLiteral("cameras"), refused}}, tick);
    return false;
}

void CRigNode::StartSeries(const CRigMessage& command)
{
    CSeriesPlan plan;
    plan.Id = command.Id;
    plan.FirstUs = int64_t(command.Body.value(QStringLiteral("at_us")).toDouble());
    plan.IntervalUs = int64_t(command.Body.value(QStringLiteral("interval_us")).toDouble());
    plan.Count = uint32_t(command.Body.value(QStringLiteral("count")).toDouble());
    // A refused series gets one report under the command's own id, without a tick; the ticks of an
    // accepted one are reported under TickId.
    if (const QString busy = Busy(); !busy.isEmpty()) {
        Report(command.Id, QStringLiteral("failed"), plan.FirstUs,
               {{QStringLiteral("reason"), busy}, {QStringLiteral("cameras"), QJsonArray()}});
        return;
    }
    Plan = plan;
    Q_EMIT Note(QStringLiteral("Series %1: %2 shots %3 s apart from %4")
                    .arg(plan.Id)
                    .arg(plan.Count)
                    .arg(double(plan.IntervalUs) / 1e6)
                    .arg(TimeJson(plan.FirstUs / 1000)));
    // Plan is set by now, so the status says not_ready before the first tick is taken.
    PublishStatus();
    NextTick();
}

void CRigNode::NextTick()
{
    // One release at a time: while one is under way a call does nothing, and OnReleasedAll calls
    // again when it is over.
    if (!Plan || Pending)
        return;
    while (Plan->Next < Plan->Count) {
        const uint32_t tick = Plan->Next;
        // Counted from FirstUs each time, so delays do not add up. With ticks 1 s apart and tick 3
        // late by 0.5 s, tick 3 is missed and tick 4, 500000 us ahead, sets the timer to 400 ms.
        const int64_t atUs = Plan->FirstUs + int64_t(tick) * Plan->IntervalUs;
        const int64_t leadUs = atUs - ControllerNowUs();
        if (leadUs < kMinLeadUs) {
            // Its moment passed (a release of all outlasted the interval, or
            // the plan came late): missed, never taken late.
            ++Plan->Next;
            ++Plan->Missed;
            Report(TickId(Plan->Id, tick), QStringLiteral("missed"), atUs,
                   {{QStringLiteral("late_us"), double(-leadUs)}, {QStringLiteral("cameras"), QJsonArray()}}, tick);
            continue;
        }
        if (leadUs > kScheduleAheadUs) {
            // The division rounds down, so the timer may wake slightly early; the lead is then
            // worked out afresh and a short rest waited again. This also takes up an offset
            // measured during the wait.
            PlanTimer.start(int((leadUs - kScheduleAheadUs) / 1000));
            return;
        }
        // Advanced before the release, so that the call from OnReleasedAll goes on with the
        // following tick. When no camera could be released, ReleaseAt has reported the tick as
        // failed and the loop moves on.
        ++Plan->Next;
        if (ReleaseAt(TickId(Plan->Id, tick), atUs, tick))
            return;
    }
    // Failed ticks are in neither number: 7 released and 2 missed of 10 means that one failed.
    Q_EMIT Note(QStringLiteral("Series %1 ended: %2 of %3 released, %4 missed")
                    .arg(Plan->Id)
                    .arg(Plan->Released)
                    .arg(Plan->Count)
                    .arg(Plan->Missed));
    // Dropped before the status goes out, or Busy() would still name the series.
    Plan.reset();
    PublishStatus();
}

void CRigNode::OnReleasedAll(const CReleaseAllResult& result)
{
    // A release of all that the rig did not ask for has no Pending and is not reported.
    if (!Pending)
        return;
    const CPendingCapture capture = *Pending;
    // Emptied before NextTick and PublishStatus below: the one would return at once and stall the
    // series, the other would report the node as busy.
    Pending.reset();
    // Undoes ReleaseAt's conversion with the same pair of clock readings. With a base of 10000000,
    // a call that began 50200 us later is given as 10050200, so its distance from at_us is not
    // disturbed by an offset measured since.
    auto controllerUs = [&](steady_clock::time_point moment) {
        return double(capture.ControllerBaseUs + duration_cast<microseconds>(moment - capture.SteadyBase).count());
    };
    QJsonArray cameras;
    // One failed or refused camera makes the whole report "failed", and the tick is not counted as
    // released; the camera entries show which ones did release.
    bool all = true;
    for (const CCameraReleaseMoment& moment : result.Cameras) {
        QJsonObject camera{{QStringLiteral("camera"), moment.Camera}};
        if (moment.Outcome.Succeeded()) {
            camera.insert(QStringLiteral("outcome"), QStringLiteral("released"));
            camera.insert(QStringLiteral("started_us"), controllerUs(moment.Started));
            camera.insert(QStringLiteral("returned_us"), controllerUs(moment.Returned));
        } else {
            camera.insert(QStringLiteral("outcome"), QStringLiteral("failed"));
            camera.insert(QStringLiteral("problem"), OutcomeText(moment.Outcome));
            all = false;
        }
        cameras.append(camera);
    }
    for (const auto& [name, outcome] : result.Refused) {
        cameras.append(QJsonObject{{QStringLiteral("camera"), name},
                                   {QStringLiteral("outcome"), QStringLiteral("refused")},
                                   {QStringLiteral("problem"), OutcomeText(outcome)}});
        all = false;
    }
    Report(capture.Id, all ? QStringLiteral("released") : QStringLiteral("failed"), capture.AtUs,
           {{QStringLiteral("cameras"), cameras}, {QStringLiteral("index"), result.Index}}, capture.Tick);
    // Between the ticks of a series no status is sent from here, as the node stays not_ready;
    // NextTick publishes it when the series ends.
    if (Plan) {
        if (all)
            ++Plan->Released;
        NextTick();
        return;
    }
    PublishStatus();
}

void CRigNode::Report(const QString& id, const QString& state, int64_t atUs, const QJsonObject& extra,
                      int64_t tick)
{
    QJsonObject report = Envelope();
    report.insert(QStringLiteral("id"), id);
    report.insert(QStringLiteral("state"), state);
    report.insert(QStringLiteral("at_us"), double(atUs));
    // False tells the reader that the times rest on the node's own clock, with no correction.
    report.insert(QStringLiteral("offset_measured"), Offset.OffsetUs().has_value());
    if (tick >= 0)
        report.insert(QStringLiteral("tick"), double(tick));
    // Added last, so a key in extra that matches one set above would replace it.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        report.insert(it.key(), it.value());
    Link.Publish(NodeTopic(Rig, Name, QStringLiteral("report")), Compact(report));
}
