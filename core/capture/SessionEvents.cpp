/*
 * Translates what happens on a capture session into timestamped JSON events, all sent through the
 * Event signal. Most come straight from session signals, while live view and recording are polled
 * by a timer. The last known states are kept as members, and an event goes out when a new value
 * differs from them.
 */
#include "capture/SessionEvents.h"

#include "base/Clock.h"
#include "capture/CaptureSession.h"

CSessionEvents::CSessionEvents(CCaptureSession& session, QObject* parent) : QObject(parent), Session(session)
{
    // The starting states are recorded without an event, so a camera already connected is not
    // announced as new.
    Connected = Session.IsConnected();
    LiveViewOn = Session.LiveView.LiveViewRunning != 0;
    Recording = Session.IsRecording();

    connect(&Session, &CCaptureSession::Released, this,
            [this](const CJournalRelease& release) { Emit(ESessionEvent::Shot, ReleaseJson(release)); });
    connect(&Session, &CCaptureSession::FileStored, this,
            [this](const CJournalFile& file) { Emit(ESessionEvent::FileStored, FileJson(file)); });
    connect(&Session, &CCaptureSession::SeriesStepped, this, [this](const CSeriesStep& step) {
        // Remembered because Ended carries no identifier; zero means no series step has been seen
        // since the last end.
        SeriesId = step.SeriesId;
        Emit(ESessionEvent::SeriesStep, SeriesStepJson(step));
    });
    connect(&Session.Series, &CSeriesRunner::Ended, this, [this] {
        // Ended is also told when a stop finds no series running.
        if (SeriesId == 0)
            return;
        // The runner journals the end of a running series before it emits Ended, so this lookup
        // comes after that entry. A series the journal does not return gives no event.
        if (const std::optional<CJournalSeries> series = Session.Journal.Series(SeriesId))
            Emit(ESessionEvent::SeriesEnded, SeriesJson(*series));
        SeriesId = 0;
    });
    connect(&Session, &CCaptureSession::SettingChanged, this, [this](const QString& name) {
        CCameraSetting setting;
        // The signal brings just the name, so the value is read back from the session; if the read
        // fails, no event is sent.
        if (Session.Settings.Read(name, setting).Ok())
            Emit(ESessionEvent::SettingChanged,
                 QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("value"), setting.Value}});
    });
    connect(&Session, &CCaptureSession::FetchedFromCamera, this, [this](uint32_t shots, uint32_t failed) {
        // The counts are cast because QJsonValue has no constructor for an unsigned 32-bit number,
        // and the conversion would be ambiguous.
        Emit(ESessionEvent::FetchedFromCamera,
             QJsonObject{{QStringLiteral("shots"), qint64(shots)}, {QStringLiteral("failed"), qint64(failed)}});
    });
    connect(&Session, &CCaptureSession::ConnectionChanged, this, &CSessionEvents::OnConnection);
    connect(&Session, &CCaptureSession::SourceRemoved, this, [this] {
        // Noted here so that a later ConnectionChanged, with the session no longer connected,
        // finds no change and does not add a CameraReleased event.
        Connected = false;
        Emit(ESessionEvent::CameraGone, CameraJson(Session.JournalCamera()));
    });
    // A state that changes and changes back between two checks produces no event.
    StateCheck.setInterval(100);
    connect(&StateCheck, &QTimer::timeout, this, &CSessionEvents::CheckStates);
    StateCheck.start();
}

QJsonObject CSessionEvents::Make(ESessionEvent event, const QJsonObject& data)
{
    return EventJson(event, data, Clock().Now().toMSecsSinceEpoch());
}

void CSessionEvents::Emit(ESessionEvent event, const QJsonObject& data)
{
    Q_EMIT Event(Make(event, data));
}

void CSessionEvents::OnConnection()
{
    const bool connected = Session.IsConnected();
    // ConnectionChanged may arrive without a real change of state; such repeats are dropped here.
    if (connected == Connected)
        return;
    Connected = connected;
    Emit(connected ? ESessionEvent::CameraConnected : ESessionEvent::CameraReleased,
         CameraJson(Session.JournalCamera()));
}

void CSessionEvents::CheckStates()
{
    const bool liveView = Session.LiveView.LiveViewRunning != 0;
    if (liveView != LiveViewOn) {
        LiveViewOn = liveView;
        Emit(ESessionEvent::LiveView, {{QStringLiteral("state"), liveView ? QStringLiteral("on") : QStringLiteral("off")}});
    }
    const bool recording = Session.IsRecording();
    if (recording != Recording) {
        Recording = recording;
        // The name is kept from the start of the recording, so the stopped event names the same
        // file without asking the recorder again.
        if (recording)
            RecordingFile = Session.Recorder.GetFileName();
        Emit(ESessionEvent::Recording,
             {{QStringLiteral("state"), recording ? QStringLiteral("started") : QStringLiteral("stopped")},
              {QStringLiteral("file"), RecordingFile}});
    }
}
