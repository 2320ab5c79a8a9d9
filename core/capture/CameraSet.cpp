#include "capture/CameraSet.h"

#include "base/AppContext.h"
#include "base/Clock.h"
#include "base/Messages.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <sched.h>
#include <thread>

using std::chrono::steady_clock;

namespace {
// How far ahead of now the gate opens when no moment is asked for: time for
// every thread to go to sleep until it.
constexpr std::chrono::milliseconds kGateLead{2};
// The longest a release thread sleeps at once before the moment.
constexpr std::chrono::microseconds kSleepSlice{100};
} // namespace

namespace {

// A release thread sleeps to the gate's moment and makes its release call at
// the lowest real-time priority where the system grants one (root,
// CAP_SYS_NICE, or a real-time limit such as the audio group's): it then
// wakes at once instead of waiting for busy threads' time slices, which on a
// loaded machine spreads the calls by milliseconds. The call mostly waits on
// the camera; threads a module starts meanwhile do not inherit the priority
// (reset on fork), and the kernel's real-time throttling keeps the system
// alive whatever a module does. Without the grant nothing changes.
class CRealtimeScope
{
public:
    explicit CRealtimeScope(bool wanted)
    {
        if (!wanted)
            return;
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        Granted = sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
    }
    ~CRealtimeScope()
    {
        if (!Granted)
            return;
        sched_param param{};
        sched_setscheduler(0, SCHED_OTHER, &param);
    }
    CRealtimeScope(const CRealtimeScope&) = delete;
    CRealtimeScope& operator=(const CRealtimeScope&) = delete;
    bool Granted = false;
};

// The spread of one moment over the cameras.
std::chrono::nanoseconds Spread(const std::vector<CCameraReleaseMoment>& cameras,
                                steady_clock::time_point CCameraReleaseMoment::*moment)
{
    if (cameras.empty())
        return {};
    const auto [first, last] = std::minmax_element(
        cameras.begin(), cameras.end(), [moment](const auto& a, const auto& b) { return a.*moment < b.*moment; });
    return (*last).*moment - (*first).*moment;
}

} // namespace

std::chrono::nanoseconds CReleaseAllResult::StartSkew() const
{
    return Spread(Cameras, &CCameraReleaseMoment::Started);
}

std::chrono::nanoseconds CReleaseAllResult::ReturnSkew() const
{
    return Spread(Cameras, &CCameraReleaseMoment::Returned);
}

uint32_t CReleaseAllResult::Released() const
{
    return uint32_t(std::count_if(Cameras.begin(), Cameras.end(), [](const auto& c) { return c.Outcome.Succeeded(); }));
}

// One release of all on its way: each camera's prepared release, its thread
// and the gate they all wait at.
struct CCameraSet::CRun
{
    struct CSlot
    {
        CCaptureSession* Session = nullptr;
        CPreparedRelease Prepared;
        CReleaseCall Call;
    };
    CReleaseAllResult Result;
    CJournal::Handle Group = 0;
    std::vector<CSlot> Slots;
    std::vector<std::thread> Threads;
    // The threads at the gate, and the moment it opens (steady clock ticks;
    // 0 until every thread is at the gate).
    std::atomic<size_t> AtGate{0};
    std::atomic<steady_clock::rep> OpensAt{0};
    bool Realtime = true;
    size_t Answered = 0;

    ~CRun()
    {
        for (std::thread& thread : Threads)
            if (thread.joinable())
                thread.join();
    }
};

namespace {

// A camera's name as a file name part: nothing but letters, digits, '.',
// '-' and '_', and never a path.
QString FileToken(const QString& name)
{
    QString token = name;
    token.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    if (token.isEmpty() || token == QLatin1String(".") || token == QLatin1String(".."))
        token = QStringLiteral("camera");
    return token;
}

} // namespace

CCameraSet::CCameraSet(QObject* parent) : QObject(parent)
{
    Sessions.push_back(std::make_unique<CCaptureSession>());
    WireSession(Primary());
    // A first camera found after a device change brings the others along.
    connect(&Primary(), &CCaptureSession::Connected, this, &CCameraSet::ConnectFurther);
    // The first camera's series releases them all once there are several; it
    // goes on while any other camera is there.
    Primary().Series.SetRelease([this](EReleaseSource source, uint32_t tick) { return ReleaseForSeries(source, tick); },
                                [this] {
                                    return std::any_of(Sessions.begin() + 1, Sessions.end(),
                                                       [](const auto& s) { return s->IsConnected(); });
                                },
                                [this] { return IsReleasingAll(); });
}

CCaptureOutcome CCameraSet::ReleaseForSeries(EReleaseSource source, uint32_t tick)
{
    if (Sessions.size() == 1)
        return Primary().Capture(source, int64_t(tick));
    // A camera that went away is looked for again: known by its identity, it
    // takes its place in the series once more.
    if (ConnectedCount() < Count())
        OnDeviceChanged();
    if (ReleaseAll(source, int64_t(tick)))
        return {};
    return Last.Refused.empty() ? CCaptureOutcome{CCaptureOutcome::EError::CameraFailed} : Last.Refused.front().second;
}

CCameraSet::~CCameraSet()
{
    // The release calls on their way end before their sessions do.
    Runs.clear();
}

void CCameraSet::WireSession(CCaptureSession& session)
{
    connect(&session, &CCaptureSession::ConnectionChanged, this, &CCameraSet::CamerasChanged);
}

size_t CCameraSet::ConnectedCount() const
{
    return size_t(std::count_if(Sessions.begin(), Sessions.end(), [](const auto& s) { return s->IsConnected(); }));
}

void CCameraSet::Open()
{
    Primary().Open();
}

uint32_t CCameraSet::Connect()
{
    const uint32_t result = Primary().Connect();
    if (result == 0)
        ConnectFurther();
    return result;
}

void CCameraSet::OnDeviceChanged()
{
    // Without a first camera its session searches (and Connected brings the
    // others); with one, a camera that came is looked for after a moment.
    if (!Primary().IsConnected())
        Primary().OnDeviceChanged();
    else
        QTimer::singleShot(1000, this, &CCameraSet::ConnectFurther);
}

void CCameraSet::ConnectFurther()
{
    CCaptureSession& first = Primary();
    if (!first.IsConnected())
        return;
    std::vector<uint32_t> sources;
    if (first.CamControl.ListSources(sources, "ConnectFurther") != 0)
        return;
    const QString modulePath = first.CamControl.ModuleFilePath();
    bool changed = false;
    for (uint32_t id : sources) {
        const bool held = std::any_of(Sessions.begin(), Sessions.end(), [id](const auto& s) {
            return s->IsConnected() && s->CamControl.m_ulSourceId == id;
        });
        if (held)
            continue;
        auto fresh = std::make_unique<CCaptureSession>(first.Journal);
        fresh->JournalProgram = first.JournalProgram;
        fresh->FetchOnConnect = first.FetchOnConnect;
        fresh->Hook.SetProgram(first.Hook.GetProgram());
        fresh->HookStopOnce = first.HookStopOnce;
        fresh->CamControl.ConsoleLinesToLog = first.CamControl.ConsoleLinesToLog;
        if (fresh->ConnectSource(modulePath, id, first.LiveViewSupported, first.AfCaptureSupported) != 0)
            continue;
        // A camera known before takes back its own session (its name, its
        // place): recognised by its serial number, not by where it is plugged.
        const QString key = Identity(*fresh).Key();
        auto known = std::find_if(Sessions.begin(), Sessions.end(), [&](const auto& s) {
            return !s->IsConnected() && KnownKeys.value(s.get()) == key;
        });
        if (known != Sessions.end()) {
            fresh->Close();
            fresh.reset();
            if ((*known)->ConnectSource(modulePath, id, first.LiveViewSupported, first.AfCaptureSupported) != 0)
                continue;
        } else {
            KnownKeys.insert(fresh.get(), key);
            WireSession(*fresh);
            Sessions.push_back(std::move(fresh));
        }
        changed = true;
    }
    if (!KnownKeys.contains(&first))
        KnownKeys.insert(&first, Identity(first).Key());
    if (changed) {
        PlaceFiles();
        Q_EMIT CamerasChanged();
    }
}

void CCameraSet::Close()
{
    Runs.clear();
    // Further cameras first: they write into the first camera's journal.
    for (size_t i = Sessions.size(); i-- > 1;)
        Sessions[i]->Close();
    Primary().Close();
}

CCameraIdentity CCameraSet::Identity(CCaptureSession& session)
{
    return {session.DeviceName(), session.SerialNumber(), session.Port()};
}

QString CCameraSet::CameraName(CCaptureSession& session)
{
    const QString key = session.IsConnected() ? Identity(session).Key() : KnownKeys.value(&session);
    const QString named = App().Settings.GetCameraName(key);
    return named.isEmpty() ? key : named;
}

void CCameraSet::SetCameraName(const QString& identity, const QString& name)
{
    App().Settings.SetCameraName(identity, name.trimmed());
}

QString CCameraSet::NameRefusal(const QString& identity, const QString& name, const QStringList& others)
{
    const QString wanted = name.trimmed();
    if (wanted.isEmpty())
        return {};
    QStringList taken = others;
    const QMap<QString, QString> names = App().Settings.GetCameraNames();
    for (auto it = names.begin(); it != names.end(); ++it)
        if (it.key() != identity)
            taken << it.value();
    const QString token = FileToken(wanted);
    for (const QString& other : taken) {
        if (other == wanted)
            return QStringLiteral("Another camera is named %1 already.").arg(wanted);
        if (FileToken(other) == token)
            return QStringLiteral("The camera %1 has the folder %2 already; choose another name.").arg(other, token);
    }
    return {};
}

CCaptureSession* CCameraSet::Find(const QString& nameOrSerial)
{
    for (const auto& session : Sessions) {
        if (!session->IsConnected())
            continue;
        const CCameraIdentity identity = Identity(*session);
        if (identity.Key() == nameOrSerial || (!identity.Serial.isEmpty() && identity.Serial == nameOrSerial) ||
            CameraName(*session) == nameOrSerial)
            return session.get();
    }
    return nullptr;
}

void CCameraSet::SetCaptureFolder(const QString& folder)
{
    BaseFolder = folder;
    if (Sessions.size() == 1)
        Primary().SetCaptureFolder(folder);
    else
        PlaceFiles();
}

void CCameraSet::SetFilePrefix(const QString& prefix)
{
    BasePrefix = prefix;
    if (Sessions.size() == 1)
        Primary().SetFilePrefix(prefix);
    else
        PlaceFiles();
}

void CCameraSet::PlaceFiles()
{
    if (Sessions.size() < 2)
        return;
    if (!BaseKnown) {
        BaseFolder = Primary().CaptureFolder();
        BasePrefix = Primary().FilePrefix();
        BaseKnown = true;
    }
    const bool token = App().Settings.CameraFileToken != 0;
    for (const auto& session : Sessions) {
        const QString name = FileToken(CameraName(*session));
        if (token) {
            session->SetCaptureFolder(BaseFolder);
            session->SetFilePrefix(BasePrefix + name + QLatin1Char('-'));
            session->RecordingFolder = BaseFolder;
        } else {
            // Each camera's subfolder is made in a capture folder that exists
            // (a missing capture folder stays refused as it is).
            const QString folder = BaseFolder.isEmpty() ? BaseFolder : QDir(BaseFolder).filePath(name);
            if (!folder.isEmpty() && QFileInfo(BaseFolder).isDir())
                QDir().mkpath(folder);
            session->SetCaptureFolder(folder);
            session->SetFilePrefix(BasePrefix);
            session->RecordingFolder = folder;
        }
    }
}

bool CCameraSet::ReleaseAll(EReleaseSource source, int64_t tick, std::optional<steady_clock::time_point> at)
{
    auto run = std::make_unique<CRun>();
    run->Result.Number = ++Releases;

    // One index for the moment: the first that every camera's folder has
    // free (the folders may hold different pictures).
    int32_t index = 0;
    for (const auto& session : Sessions)
        if (session->IsConnected() && !session->IsReleasing())
            index = std::max(index, session->ComingFileIndex());
    for (bool moved = true; moved && index > 0;) {
        moved = false;
        for (const auto& session : Sessions)
            if (session->IsConnected() && !session->IsReleasing() && session->ComingFileIndex(index) != index) {
                index = session->ComingFileIndex(index);
                moved = true;
            }
    }
    run->Result.Index = index;
    // A release of all that is due later is recorded at its moment.
    CJournalReleaseGroup group;
    group.TimeMs = Clock().Now().toMSecsSinceEpoch();
    if (at && *at > steady_clock::now())
        group.TimeMs += std::chrono::duration_cast<std::chrono::milliseconds>(*at - steady_clock::now()).count();
    group.Index = index;
    group.Cameras = uint32_t(ConnectedCount());
    if (Sessions.size() > 1)
        run->Group = Primary().Journal.AddReleaseGroup(group);
    // The series this release is a tick of, for every camera's release.
    const bool ofSeries = source == EReleaseSource::SeriesTick || source == EReleaseSource::SerialTrigger;
    const CJournal::Handle series = ofSeries ? Primary().SeriesHandle() : 0;

    for (const auto& session : Sessions) {
        if (!session->IsConnected()) {
            // A camera known to the set but away: the gap is in the journal.
            if (run->Group) {
                CJournalRelease missed;
                missed.TimeMs = group.TimeMs;
                missed.Camera = session->JournalCamera();
                missed.Source = source;
                missed.Tick = tick;
                missed.Outcome = EReleaseOutcome::Failed;
                missed.Detail = QStringLiteral("camera disconnected");
                Primary().Journal.AddRelease(missed, series, run->Group);
            }
            continue;
        }
        const QString name = CameraName(*session);
        // A camera still busy with the last release keeps its own numbering;
        // the others take the moment's index.
        if (session->ShotsPending() == 0 && !session->IsReleasing())
            session->SetNextFileIndex(index);
        if (session->IsReleasing()) {
            run->Result.Refused.push_back({name, CCaptureOutcome{CCaptureOutcome::EError::CameraFailed}});
            continue;
        }
        CRun::CSlot slot;
        slot.Session = session.get();
        slot.Prepared.Series = series;
        const CCaptureOutcome prepared = session->PrepareRelease(source, tick, run->Group, slot.Prepared, group.TimeMs);
        if (!prepared.Succeeded()) {
            run->Result.Refused.push_back({name, prepared});
            continue;
        }
        run->Slots.push_back(std::move(slot));
        CCameraReleaseMoment moment;
        moment.Camera = name;
        run->Result.Cameras.push_back(moment);
    }
    if (run->Slots.empty()) {
        Last = run->Result;
        if (run->Group)
            Primary().Journal.SetReleaseGroupResult(run->Group, group);
        return false;
    }

    CRun* const r = run.get();
    r->Realtime = RealtimeReleases;
    const size_t count = r->Slots.size();
    for (size_t i = 0; i < count; ++i) {
        r->Threads.emplace_back([this, r, i]() {
            CCameraReleaseMoment& moment = r->Result.Cameras[i];
            CRun::CSlot& slot = r->Slots[i];
            {
                const CRealtimeScope realtime(r->Realtime);
                if (i == 0)
                    r->Result.Realtime = realtime.Granted;
                // The thread waits at the gate, and then for the moment, in
                // short sleeps: at real-time priority it wakes from each at
                // once, so that it is never late to see the moment (a thread
                // that yields in a loop instead waits for the busy threads'
                // time slices), while the threads not yet at the gate are free
                // to run between the sleeps. And a processor is never idle
                // for long before the moment: one idle for longer (above all
                // a virtual one, whose host then runs something else) can
                // take milliseconds to come back for a timer.
                r->AtGate.fetch_add(1, std::memory_order_release);
                steady_clock::rep opens = 0;
                while ((opens = r->OpensAt.load(std::memory_order_acquire)) == 0)
                    std::this_thread::sleep_for(kSleepSlice);
                const steady_clock::time_point openAt{steady_clock::duration(opens)};
                for (steady_clock::time_point now = steady_clock::now(); now < openAt; now = steady_clock::now())
                    std::this_thread::sleep_until(std::min(openAt, now + kSleepSlice));
                moment.Started = steady_clock::now();
                slot.Call = slot.Session->CallRelease(slot.Prepared);
                moment.Returned = steady_clock::now();
            }
            moment.Outcome = slot.Call.Outcome;
            PostQueuedCall(this, [this, r, i]() { CameraAnswered(r, i); });
        });
    }
    while (r->AtGate.load(std::memory_order_acquire) < count)
        std::this_thread::yield();
    // Every thread is at the gate: it opens at the moment asked for, or at
    // once (a moment ahead, so that no thread is still on its way to see it).
    const steady_clock::time_point opens = std::max(at.value_or(steady_clock::time_point{}),
                                                    steady_clock::now() + kGateLead);
    r->Result.Scheduled = opens;
    r->OpensAt.store(opens.time_since_epoch().count(), std::memory_order_release);
    Runs.push_back(std::move(run));
    return true;
}

void CCameraSet::CameraAnswered(CRun* run, size_t slot)
{
    auto found = std::find_if(Runs.begin(), Runs.end(), [run](const auto& r) { return r.get() == run; });
    if (found == Runs.end())
        return;
    CRun::CSlot& s = run->Slots[slot];
    s.Session->FinishRelease(s.Prepared, s.Call);
    if (++run->Answered < run->Slots.size())
        return;
    for (std::thread& thread : run->Threads)
        thread.join();
    Last = run->Result;
    if (run->Group) {
        CJournalReleaseGroup measured;
        measured.Released = Last.Released();
        measured.StartSkewUs = std::chrono::duration_cast<std::chrono::microseconds>(Last.StartSkew()).count();
        measured.ReturnSkewUs = std::chrono::duration_cast<std::chrono::microseconds>(Last.ReturnSkew()).count();
        Primary().Journal.SetReleaseGroupResult(run->Group, measured);
    }
    std::unique_ptr<CRun> ended = std::move(*found);
    Runs.erase(found);
    Q_EMIT ReleasedAll(Last);
}
