#include "capture/SessionEvents.h"

#include "base/Clock.h"
#include "capture/CaptureSession.h"

#include <QFileInfo>
#include <QJsonArray>

namespace {

QString KindName(EStoredFileKind kind)
{
    switch (kind) {
    case EStoredFileKind::Raw:
        return QStringLiteral("raw");
    case EStoredFileKind::Jpeg:
        return QStringLiteral("jpeg");
    case EStoredFileKind::Other:
        break;
    }
    return QStringLiteral("other");
}

} // namespace

CSessionEvents::CSessionEvents(CCaptureSession& session, QObject* parent) : QObject(parent), Session(session)
{
    Connected = Session.IsConnected();
    LiveViewOn = Session.LiveView.LiveViewRunning != 0;
    Recording = Session.IsRecording();
    SeriesRunning = Session.Series.IsRunning();

    connect(&Session, &CCaptureSession::ShotReleased, this, &CSessionEvents::OnShot);
    connect(&Session, &CCaptureSession::TransferEnded, this, &CSessionEvents::OnTransfer);
    connect(&Session, &CCaptureSession::SettingChanged, this, &CSessionEvents::OnSetting);
    connect(&Session, &CCaptureSession::ConnectionChanged, this, &CSessionEvents::OnConnection);
    connect(&Session, &CCaptureSession::SourceRemoved, this, &CSessionEvents::OnSourceRemoved);
    connect(&Session.Series, &CSeriesRunner::Started, this, &CSessionEvents::OnSeriesStarted);
    connect(&Session.Series, &CSeriesRunner::StatusChanged, this, &CSessionEvents::OnSeriesStatus);
    connect(&Session.Series, &CSeriesRunner::Ended, this, &CSessionEvents::OnSeriesEnded);
    StateCheck.setInterval(100);
    connect(&StateCheck, &QTimer::timeout, this, &CSessionEvents::CheckStates);
    StateCheck.start();
}

QString CSessionEvents::ReasonName(const CCaptureOutcome& outcome)
{
    using EError = CCaptureOutcome::EError;
    switch (outcome.Error) {
    case EError::None:
        return QString();
    case EError::NoCaptureFolder:
        return QStringLiteral("no-capture-folder");
    case EError::CaptureFolderMissing:
        return QStringLiteral("capture-folder-missing");
    case EError::CaptureFolderNotAFolder:
        return QStringLiteral("capture-folder-not-a-folder");
    case EError::NoFilePrefix:
        return QStringLiteral("no-file-prefix");
    case EError::MirrorUp:
        return QStringLiteral("mirror-up");
    case EError::CameraFailed:
        break;
    }
    return QStringLiteral("camera-failed");
}

QJsonObject CSessionEvents::Stamped(const QString& kind, QJsonObject fields)
{
    fields.insert(QStringLiteral("event"), kind);
    const QDateTime now = Clock().Now();
    fields.insert(QStringLiteral("time"), now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs));
    return fields;
}

void CSessionEvents::Emit(const QString& kind, QJsonObject fields)
{
    Q_EMIT Event(Stamped(kind, std::move(fields)));
}

void CSessionEvents::OnShot(const CCaptureOutcome& outcome)
{
    QJsonObject fields{{QStringLiteral("camera"), Session.DeviceName()}};
    if (outcome.Succeeded()) {
        fields.insert(QStringLiteral("outcome"), QStringLiteral("released"));
    } else {
        fields.insert(QStringLiteral("outcome"), QStringLiteral("refused"));
        fields.insert(QStringLiteral("reason"), ReasonName(outcome));
        QStringList texts;
        for (const CUserMessage& message : CaptureMessages(outcome))
            texts.append(message.Text);
        fields.insert(QStringLiteral("message"), texts.join(QLatin1Char(' ')));
    }
    Emit(QStringLiteral("shot"), fields);
}

void CSessionEvents::OnTransfer(const CTransferResult& result)
{
    const QString camera = Session.DeviceName();
    for (const CStoredFile& file : result.Files) {
        Emit(QStringLiteral("file"), {{QStringLiteral("state"), QStringLiteral("stored")},
                                      {QStringLiteral("path"), file.Path},
                                      {QStringLiteral("name"), QFileInfo(file.Path).fileName()},
                                      {QStringLiteral("kind"), KindName(file.Kind)},
                                      {QStringLiteral("size"), double(file.Size)},
                                      {QStringLiteral("sidecars"), QJsonArray::fromStringList(file.Sidecars)},
                                      {QStringLiteral("camera"), camera}});
    }
    if (!result.Complete)
        Emit(QStringLiteral("file"),
             {{QStringLiteral("state"), QStringLiteral("failed")},
              {QStringLiteral("message"),
               QStringLiteral("A picture from the camera could not be stored in the capture folder; it stays on the camera.")},
              {QStringLiteral("camera"), camera}});
}

void CSessionEvents::OnSetting(const QString& name)
{
    CCameraSetting setting;
    if (!Session.Settings.Read(name, setting).Ok())
        return;
    Emit(QStringLiteral("setting"), {{QStringLiteral("name"), setting.Name},
                                     {QStringLiteral("value"), setting.Value},
                                     {QStringLiteral("choices"), QJsonArray::fromStringList(setting.Choices)},
                                     {QStringLiteral("readOnly"), setting.ReadOnly}});
}

void CSessionEvents::EmitSeries(const QString& state, int64_t secondsLeft)
{
    const CSeriesRunner& series = Session.Series;
    const uint32_t count = series.Plan.ImageCount;
    Emit(QStringLiteral("series"), {{QStringLiteral("state"), state},
                                    {QStringLiteral("taken"), double(count - series.ShotsRemaining)},
                                    {QStringLiteral("count"), double(count)},
                                    {QStringLiteral("secondsLeft"), double(secondsLeft)}});
}

void CSessionEvents::OnSeriesStarted()
{
    SeriesRunning = true;
    SeriesTaken = 0;
    const int64_t left = Session.Series.NextShotTime - Clock().Now().toSecsSinceEpoch();
    EmitSeries(QStringLiteral("started"), std::max<int64_t>(0, left));
}

void CSessionEvents::OnSeriesStatus(int64_t secondsLeft, uint32_t taken, uint32_t)
{
    // The status comes every tick; an event only at each shot.
    if (!SeriesRunning || taken == SeriesTaken)
        return;
    SeriesTaken = taken;
    EmitSeries(QStringLiteral("step"), secondsLeft);
}

void CSessionEvents::OnSeriesEnded()
{
    // Ended is also told when a stop finds no series running.
    if (!SeriesRunning)
        return;
    SeriesRunning = false;
    EmitSeries(QStringLiteral("ended"), 0);
}

void CSessionEvents::OnConnection()
{
    const bool connected = Session.IsConnected();
    if (connected == Connected)
        return;
    Connected = connected;
    if (connected)
        Emit(QStringLiteral("camera"),
             {{QStringLiteral("state"), QStringLiteral("connected")}, {QStringLiteral("name"), Session.DeviceName()}});
    else
        Emit(QStringLiteral("camera"), {{QStringLiteral("state"), QStringLiteral("released")}});
}

void CSessionEvents::OnSourceRemoved()
{
    Connected = false;
    Emit(QStringLiteral("camera"), {{QStringLiteral("state"), QStringLiteral("gone")}});
}

void CSessionEvents::CheckStates()
{
    const bool liveView = Session.LiveView.LiveViewRunning != 0;
    if (liveView != LiveViewOn) {
        LiveViewOn = liveView;
        Emit(QStringLiteral("liveview"), {{QStringLiteral("state"), liveView ? QStringLiteral("on") : QStringLiteral("off")}});
    }
    const bool recording = Session.IsRecording();
    if (recording != Recording) {
        Recording = recording;
        if (recording)
            RecordingFile = Session.Recorder.GetFileName();
        Emit(QStringLiteral("recording"), {{QStringLiteral("state"), recording ? QStringLiteral("started")
                                                                                : QStringLiteral("stopped")},
                                           {QStringLiteral("file"), RecordingFile}});
    }
}
