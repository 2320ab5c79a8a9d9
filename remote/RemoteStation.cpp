/*
 * Answers the remote's commands from the capture session and keeps live view going while somebody
 * watches. A command enters through Run(), which hands it to one handler; the handler checks the
 * session's state, acts, and returns a reply with an HTTP status. Apart from that, the session's
 * signals feed the shot counters, the event sink and the review loader, whose result is kept for
 * the review commands. A timer and each change of the viewer count lead to KeepLiveView(), which
 * decides from the viewers, the session's state and two clocks whether live view is switched on or
 * off.
 */
#include "RemoteStation.h"

#include "base/AppContext.h"
#include "capture/CameraSet.h"
#include "base/Clock.h"
#include "capture/CaptureSession.h"
#include "camera/TransferResult.h"
#include "capture/SessionJson.h"
#include "capture/SessionMessages.h"
#include "display/StoredPicture.h"
#include "recorder/LiveViewRecording.h"

#include <FreeImage.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace {

QJsonObject SettingJson(const CCameraSetting& setting)
{
    return {{QStringLiteral("name"), setting.Name},
            {QStringLiteral("value"), setting.Value},
            {QStringLiteral("choices"), QJsonArray::fromStringList(setting.Choices)},
            {QStringLiteral("read_only"), setting.ReadOnly}};
}

// The words are what a client sees and don't follow the enum names: InvalidArgument goes out as
// invalid-start-time, InvalidStartTime as start-time-passed. Changing a word changes the API. None
// gives an empty string.
QString PlanErrorKind(CPlanError::EKind kind)
{
    switch (kind) {
    case CPlanError::EKind::None:
        break;
    case CPlanError::EKind::NotPositiveInteger:
        return QStringLiteral("not-positive-integer");
    case CPlanError::EKind::NotInteger:
        return QStringLiteral("not-integer");
    case CPlanError::EKind::OutOfRange:
        return QStringLiteral("out-of-range");
    case CPlanError::EKind::InvalidArgument:
        return QStringLiteral("invalid-start-time");
    case CPlanError::EKind::InvalidStartTime:
        return QStringLiteral("start-time-passed");
    }
    return QString();
}

CApiReply NoCamera()
{
    return CApiReply::Error(503, QStringLiteral("No camera is connected."));
}

QJsonArray Levels(const std::array<uint32_t, CHistogram::kLevels>& counts)
{
    // Counts go into JSON as doubles, which hold every uint32_t exactly; as an int, a count above
    // 2147483647 would turn negative.
    QJsonArray levels;
    for (const uint32_t count : counts)
        levels.append(double(count));
    return levels;
}

// The review's picture as a JPEG for a page; empty when it gave none.
QByteArray EncodeJpeg(const CRgbPixels& pixels)
{
    if (pixels.IsEmpty())
        return {};
    // 24 bits means three bytes a pixel and no alpha, which is what the factor 3 below relies on.
    // The bitmap and the memory stream are owned here and must both be released on every way out
    // after this line.
    FIBITMAP* bitmap = FreeImage_Allocate(pixels.Width, pixels.Height, 24);
    if (!bitmap)
        return {};
    for (int y = 0; y < pixels.Height; ++y) {
        // FreeImage keeps the bottom row first.
        BYTE* row = FreeImage_GetScanLine(bitmap, pixels.Height - 1 - y);
        // The casts come before the multiplication, so the offset is worked out in size_t and
        // can't overflow an int for a large picture.
        const uint32_t* source = pixels.Pixels.data() + size_t(y) * size_t(pixels.Width);
        for (int x = 0; x < pixels.Width; ++x) {
            // A source pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7:
            // 0x00204060 gives red 0x20, green 0x40 and blue 0x60. The FI_RGBA constants put each
            // byte where FreeImage expects it on this platform, as its channel order differs
            // between platforms.
            row[x * 3 + FI_RGBA_RED] = BYTE(source[x] >> 16);
            row[x * 3 + FI_RGBA_GREEN] = BYTE(source[x] >> 8);
            row[x * 3 + FI_RGBA_BLUE] = BYTE(source[x]);
        }
    }
    QByteArray jpeg;
    FIMEMORY* memory = FreeImage_OpenMemory();
    if (memory && FreeImage_SaveToMemory(FIF_JPEG, bitmap, memory, JPEG_QUALITYGOOD)) {
        BYTE* data = nullptr;
        DWORD size = 0;
        // The acquired bytes still belong to the memory stream, so they are copied into the
        // QByteArray before the stream is closed. When a step fails, jpeg stays empty, and callers
        // take that as no picture.
        if (FreeImage_AcquireMemory(memory, &data, &size))
            jpeg = QByteArray(reinterpret_cast<const char*>(data), int(size));
    }
    if (memory)
        FreeImage_CloseMemory(memory);
    FreeImage_Unload(bitmap);
    return jpeg;
}

// "mirror-up" for CCaptureOutcome::EError::MirrorUp, and so on.
QString ReasonName(const CCaptureOutcome& outcome)
{
    using EError = CCaptureOutcome::EError;
    // CameraFailed leaves the switch and shares the last return with any value not listed, so a
    // failed outcome always has a word; only None gives an empty one.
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

QString ContentTypeOf(const QString& path)
{
    // Only the part after the last dot counts, in lower case, so DSC_0001.NEF is found as nef. An
    // unknown or missing suffix falls through to plain bytes.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("nef"))
        return QStringLiteral("image/x-nikon-nef");
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff"))
        return QStringLiteral("image/tiff");
    return QStringLiteral("application/octet-stream");
}

} // namespace

CRemoteStation::CRemoteStation(CCaptureSession& session, QObject* parent)
    : QObject(parent), Session(session), Events(session)
{
    // The sink is set from outside after construction, so it is tested at each event; events that
    // come before are dropped.
    connect(&Events, &CSessionEvents::Event, this, [this](const QJsonObject& event) {
        if (EventSink)
            EventSink(QJsonDocument(event).toJson(QJsonDocument::Compact));
    });
    // Releases and stored shots are counted apart, because the pictures come in after the release.
    // The two numbers may differ while a transfer runs or after one has failed.
    connect(&Session, &CCaptureSession::Released, this, [this](const CJournalRelease& release) {
        if (release.Outcome == EReleaseOutcome::Released)
            ++ShotsReleased;
    });
    // A transfer counts as one shot however many files it brought: a shot stored as NEF and JPEG
    // adds 1, not 2. The review loader is given every transfer, the incomplete ones too.
    connect(&Session, &CCaptureSession::TransferEnded, this, [this](const CTransferResult& result) {
        if (result.Complete && !result.Files.empty())
            ++ShotsStored;
        Reviews.LoadTransfer(result);
    });
    connect(&Reviews, &CReviewLoader::Loaded, this, &CRemoteStation::OnReviewed);
    // The timer runs for the station's whole life, with or without viewers, since both the grace
    // time after the last viewer and a start that failed need a later look.
    Keeper.setInterval(kKeeperPeriodMs);
    connect(&Keeper, &QTimer::timeout, this, &CRemoteStation::KeepLiveView);
    Keeper.start();
}

CRemoteStation::~CRemoteStation()
{
    // Live view the remote switched on for its viewers ends with it.
    if (SwitchedOn && Session.LiveView.LiveViewRunning != 0 && !Session.IsRecording())
        Session.SwitchLiveViewOff();
}

CApiReply CRemoteStation::Run(const CApiCommand& command)
{
    using EKind = CApiCommand::EKind;
    // Each handler answers at once, but its reply may hold a body, the path of a file to send, or
    // work still to be done, as StoredFile() shows.
    switch (command.Kind) {
    case EKind::Status:
        return Status();
    case EKind::Cameras:
        return Cameras();
    case EKind::Settings:
        return Settings();
    case EKind::Setting:
        return Setting(command.Name);
    case EKind::SetSetting:
        return SetSetting(command.Name, command.Value);
    case EKind::Capture:
        return Capture(command.AutoFocusFirst);
    case EKind::AutoFocus:
        return AutoFocus();
    case EKind::DriveFocus:
        return DriveFocus(command.Direction, command.Step);
    case EKind::StartSeries:
        return StartSeries(command.Series);
    case EKind::StopSeries:
        return StopSeries();
    case EKind::StartRecording:
        return StartRecording();
    case EKind::StopRecording:
        return StopRecording();
    case EKind::Review:
        return Review();
    case EKind::ReviewImage:
        return ReviewImage();
    case EKind::Files:
        return Files(command.Limit);
    case EKind::File:
    // Both kinds share one handler so that a preview passes the same checks of journal and folder
    // as the file itself.
    case EKind::FilePreview:
        return StoredFile(command.Id, command.Kind == EKind::FilePreview);
    }
    return CApiReply::Error(500, QStringLiteral("Unknown command."));
}

// ---------------------------------------------------------------------------
// Reading

CApiReply CRemoteStation::Status()
{
    // Status answers 200 without a camera too; the camera object then holds only connected =
    // false, and the other parts are still filled in.
    const bool connected = Session.IsConnected();
    QJsonObject camera{{QStringLiteral("connected"), connected}};
    if (connected) {
        const int32_t battery = Session.BatteryLevel();
        camera.insert(QStringLiteral("name"), Session.DeviceName());
        camera.insert(QStringLiteral("battery"),
                      QJsonObject{{QStringLiteral("level"), battery}, {QStringLiteral("text"), BatteryText(battery)}});
        camera.insert(QStringLiteral("live_view_supported"), Session.LiveViewSupported == 1);
    }
    const CSeriesRunner& series = Session.Series;
    const bool seriesRunning = series.IsRunning();
    // NextShotTime is in seconds since the epoch. With the next shot at 1000, the answer is 3 at
    // 997 and 0 at 1002: a shot that is due or late never gives a negative time.
    const int64_t secondsLeft =
        seriesRunning ? std::max<int64_t>(0, series.NextShotTime - Clock().Now().toSecsSinceEpoch()) : 0;
    const bool liveView = Session.LiveView.LiveViewRunning != 0;
    const bool recording = Session.IsRecording();
    // The taken count is the plan's count less the shots remaining, so 10 planned with 7 remaining
    // gives 3; without a running series these numbers are 0. The series flag doesn't ask for live
    // view to be off, because StartSeries() switches it off itself. Its conditions must stay in
    // step with the first checks there.
    return CApiReply::Json(
        200, {{QStringLiteral("camera"), camera},
              {QStringLiteral("shots"),
               QJsonObject{{QStringLiteral("released"), double(ShotsReleased)}, {QStringLiteral("stored"), double(ShotsStored)}}},
              {QStringLiteral("series"),
               QJsonObject{{QStringLiteral("running"), seriesRunning},
                           {QStringLiteral("taken"), seriesRunning ? double(series.Plan.ImageCount - series.ShotsRemaining) : 0.0},
                           {QStringLiteral("count"), seriesRunning ? double(series.Plan.ImageCount) : 0.0},
                           {QStringLiteral("seconds_left"), double(secondsLeft)}}},
              {QStringLiteral("live_view"),
               QJsonObject{{QStringLiteral("on"), liveView},
                           {QStringLiteral("fps"), liveView ? Session.LiveView.LiveViewFps.load() : 0.0},
                           {QStringLiteral("viewers"), ViewerCount}}},
              {QStringLiteral("recording"),
               QJsonObject{{QStringLiteral("on"), recording},
                           {QStringLiteral("file"),
                            recording ? QFileInfo(Session.Recorder.GetFileName()).fileName() : QString()}}},
              {QStringLiteral("can"),
               QJsonObject{{QStringLiteral("capture"), Session.CanCapture()},
                           {QStringLiteral("autofocus"), CanAutoFocusNow()},
                           {QStringLiteral("series"), connected && !seriesRunning && !recording},
                           {QStringLiteral("record"), Session.CanRecord()}}}});
}

CApiReply CRemoteStation::Cameras()
{
    QJsonArray cameras;
    // Takes the session as a parameter because, with a camera set, it describes other sessions
    // than the station's own.
    auto describe = [this](CCaptureSession& session) {
        QJsonObject camera{{QStringLiteral("name"), session.DeviceName()},
                           {QStringLiteral("module"), session.ModuleFile},
                           {QStringLiteral("live_view"), session.LiveViewSupported == 1},
                           {QStringLiteral("af_capture"), session.AfCaptureSupported == 1},
                           {QStringLiteral("battery"), BatteryText(session.BatteryLevel())}};
        // Which body it is, once there are several to tell apart.
        if (CameraSet && CameraSet->Count() > 1) {
            camera.insert(QStringLiteral("serial"), session.SerialNumber());
            camera.insert(QStringLiteral("camera"), CameraSet->CameraName(session));
        }
        return camera;
    };
    // Only connected cameras are listed, so with none the reply is 200 with an empty array, not
    // the 503 of the other commands.
    if (!CameraSet) {
        if (Session.IsConnected())
            cameras.append(describe(Session));
    } else {
        for (size_t i = 0; i < CameraSet->Count(); ++i)
            if (CameraSet->Session(i).IsConnected())
                cameras.append(describe(CameraSet->Session(i)));
    }
    return CApiReply::Json(200, {{QStringLiteral("cameras"), cameras}});
}

CApiReply CRemoteStation::Settings()
{
    if (!Session.IsConnected())
        return NoCamera();
    QJsonArray settings;
    for (const CCameraSetting& setting : Session.Settings.ReadAll())
        settings.append(SettingJson(setting));
    return CApiReply::Json(200, {{QStringLiteral("settings"), settings}});
}

CApiReply CRemoteStation::SettingFailure(const CSettingResult& result)
{
    // The status tells a client whose turn it is: 404 for a setting that isn't there, 400 for a
    // value that isn't allowed, 409 when the setting can't be changed now, 502 when the camera
    // failed. A missing camera returns early with the same reply as everywhere else.
    int status = 409;
    switch (result.Error) {
    case ESettingError::None:
        status = 200;
        break;
    case ESettingError::NoCamera:
        return NoCamera();
    case ESettingError::UnknownName:
    case ESettingError::NotOffered:
        status = 404;
        break;
    case ESettingError::NotAllowed:
        status = 400;
        break;
    case ESettingError::ReadOnly:
    case ESettingError::Refused:
        status = 409;
        break;
    case ESettingError::Failed:
        status = 502;
        break;
    }
    // The texts of `config`, with the mode where it decides.
    const CUserMessage message = SettingMessage(result, Session.Settings);
    // The allowed values go along only when the result has some, so a client can offer them after
    // a refused value.
    QJsonObject extra{{QStringLiteral("name"), result.Name}};
    if (!result.Allowed.isEmpty())
        extra.insert(QStringLiteral("allowed"), QJsonArray::fromStringList(result.Allowed));
    return CApiReply::Error(status, message.Text, extra);
}

CApiReply CRemoteStation::Setting(const QString& name)
{
    CCameraSetting setting;
    const CSettingResult result = Session.Settings.Read(name, setting);
    return result.Ok() ? CApiReply::Json(200, SettingJson(setting)) : SettingFailure(result);
}

CApiReply CRemoteStation::SetSetting(const QString& name, const QString& value)
{
    CCameraSetting after;
    const CSettingResult result = Session.Settings.Set(name, value, &after);
    // The reply is built from what Set() put into after, not from the value that was sent in.
    return result.Ok() ? CApiReply::Json(200, SettingJson(after)) : SettingFailure(result);
}

CApiReply CRemoteStation::Review()
{
    if (LastReview.isEmpty())
        return CApiReply::Error(404, QStringLiteral("No picture has been stored yet."));
    return CApiReply::Json(200, LastReview);
}

CApiReply CRemoteStation::ReviewImage()
{
    // Tested on its own, not through LastReview: a picture that couldn't be turned into a JPEG has
    // review data but no image, so Review() answers 200 while this answers 404.
    if (LastReviewJpeg.isEmpty())
        return CApiReply::Error(404, QStringLiteral("There is no picture to show yet."));
    CApiReply reply;
    reply.ContentType = "image/jpeg";
    reply.Body = LastReviewJpeg.toStdString();
    return reply;
}

CApiReply CRemoteStation::Files(int limit)
{
    if (!Session.Journal.IsOpen())
        return CApiReply::Error(503, QStringLiteral("The session journal is not open, so there is no list of files."));
    // The limit is given to the journal for the releases and then applied again to the files. With
    // a limit of 3 and two files to each release, the list takes both files of the first release
    // and one of the second. Releases without files add nothing, so the list may be shorter than
    // the limit.
    QJsonArray files;
    // The newest releases first; a release has one file or a few.
    for (const CJournalRelease& release : Session.Journal.Releases(0, limit))
        for (const CJournalFile& file : release.Files)
            if (files.size() < limit)
                files.append(FileEntryJson(release, file));
    return CApiReply::Json(200, {{QStringLiteral("files"), files}});
}

CApiReply CRemoteStation::StoredFile(int64_t id, bool preview)
{
    if (!Session.Journal.IsOpen())
        return CApiReply::Error(503, QStringLiteral("The session journal is not open, so no file can be found."));
    // From here the checks go from the journal to the disk: an unknown id, a file not stored and a
    // file gone all give 404, a file outside the folder gives 403.
    const std::optional<CJournalFile> file = Session.Journal.File(id);
    if (!file)
        return CApiReply::Error(404, QStringLiteral("The journal has no file %1.").arg(id));
    if (file->State != EFileState::Stored)
        return CApiReply::Error(404, QStringLiteral("File %1 is not stored (%2).").arg(id).arg(FileStateText(file->State)));
    // The journal's path, with every link resolved, must lie in the capture
    // folder: a file moved away or replaced by a link to elsewhere is not served.
    const QString path = QFileInfo(file->Path).canonicalFilePath();
    // The folder is resolved as well, or a capture folder that is itself a link would never match
    // the resolved path. It is the session's present folder, so files stored under an earlier one
    // are refused.
    const QString folder = QFileInfo(Session.CaptureFolder()).canonicalFilePath();
    if (path.isEmpty())
        return CApiReply::Error(404, QStringLiteral("File %1 is no longer where it was stored.").arg(id));
    // The slash after the folder keeps out neighbours with the same beginning: /shots would
    // otherwise match /shots-old/a.nef. An empty folder is refused first, since its prefix would
    // be a bare slash that any absolute Unix path starts with.
    if (folder.isEmpty() || !path.startsWith(folder + QLatin1Char('/')))
        return CApiReply::Error(403, QStringLiteral("File %1 is not in the capture folder; the remote serves only "
                                                    "the capture folder's files.").arg(id));
    if (preview) {
        CApiReply later;
        // Reading and encoding a picture takes time, so it is handed back as work instead of being
        // done here. The lambda holds only a copy of the path and must stay free of this and the
        // session, because it may run outside their thread.
        later.Work = [path] {
            const QByteArray jpeg = EncodeJpeg(ReadStoredPicture(path, StoredFileKind(path)).Display);
            if (jpeg.isEmpty())
                return CApiReply::Error(415, QStringLiteral("This file has no picture to preview."));
            CApiReply reply;
            reply.ContentType = "image/jpeg";
            reply.Body = jpeg.toStdString();
            return reply;
        };
        return later;
    }
    CApiReply reply;
    // Only the path is set and the body stays empty, so a large file is never loaded into memory
    // here.
    reply.FilePath = QFile::encodeName(path).toStdString();
    reply.ContentType = ContentTypeOf(path).toStdString();
    // The filename* form carries the name as percent-encoded UTF-8, so spaces and letters beyond
    // ASCII survive in the header: "Foto 1.nef" becomes Foto%201.nef.
    reply.Headers.emplace_back("Content-Disposition",
                               "attachment; filename*=UTF-8''" +
                                   QUrl::toPercentEncoding(QFileInfo(path).fileName()).toStdString());
    return reply;
}

void CRemoteStation::OnReviewed(const CStoredPicture& picture)
{
    const CHistogram& histogram = picture.Histogram;
    // The whole object is replaced, so the histogram of an earlier picture can't remain when this
    // one wasn't decoded. The number starts at 1 and grows with each review, which lets a client
    // tell a new picture from the one it has.
    LastReview = {{QStringLiteral("number"), double(++ReviewNumber)},
                  {QStringLiteral("name"), picture.FileName()},
                  {QStringLiteral("decoded"), picture.Decoded},
                  {QStringLiteral("exposure"), picture.Exif.Line()}};
    if (picture.Decoded)
        LastReview.insert(QStringLiteral("histogram"),
                          QJsonObject{{QStringLiteral("red"), Levels(histogram.Red)},
                                      {QStringLiteral("green"), Levels(histogram.Green)},
                                      {QStringLiteral("blue"), Levels(histogram.Blue)},
                                      {QStringLiteral("luma"), Levels(histogram.Luma)},
                                      {QStringLiteral("mean_luma"), histogram.MeanLuma()},
                                      {QStringLiteral("clipped_percent"), histogram.ClippedPercent()},
                                      {QStringLiteral("blocked_percent"), histogram.BlockedPercent()}});
    // Set before the event goes out, so a client that asks for the image on hearing the event gets
    // this picture. A failed encoding empties the old image, and so the review and the image never
    // belong to different pictures.
    LastReviewJpeg = EncodeJpeg(picture.Display);
    if (EventSink)
        EventSink(QJsonDocument(CSessionEvents::Make(ESessionEvent::Review, LastReview)).toJson(QJsonDocument::Compact));
}

// ---------------------------------------------------------------------------
// Commands

bool CRemoteStation::CanAutoFocusNow() const
{
    // In live view the camera focuses as a hand-held live view shot does.
    return Session.CanAutoFocus() ||
           (Session.IsConnected() && Session.LiveView.LiveViewRunning != 0 && !Session.Series.IsRunning() &&
            !Session.IsRecording());
}

CApiReply CRemoteStation::Capture(bool autoFocusFirst)
{
    if (!Session.IsConnected())
        return NoCamera();
    if (!Session.CanCapture())
        return CApiReply::Error(409, QStringLiteral("The capture command is not available now."));
    // A wish for autofocus that can't be met now is passed over and the shot is still tried,
    // whereas the AutoFocus command answers 409 in that case.
    if (autoFocusFirst && CanAutoFocusNow())
        Session.AutoFocus();
    const CCaptureOutcome outcome = Session.Capture(EReleaseSource::Remote);
    // 202, not 200: the camera has released, but the picture is still to come and is reported
    // later through the events and the review.
    if (outcome.Succeeded())
        return CApiReply::Json(202, {{QStringLiteral("outcome"), QStringLiteral("released")}});
    QJsonArray texts;
    for (const CUserMessage& message : CaptureMessages(outcome))
        texts.append(message.Text);
    // The first message serves as the error's text and the full list goes along with it; reason is
    // the fixed word for programs to test.
    return CApiReply::Error(409, texts.isEmpty() ? QStringLiteral("The camera did not release.") : texts.first().toString(),
                            {{QStringLiteral("reason"), ReasonName(outcome)},
                             {QStringLiteral("messages"), texts}});
}

CApiReply CRemoteStation::AutoFocus()
{
    if (!Session.IsConnected())
        return NoCamera();
    if (!CanAutoFocusNow())
        return CApiReply::Error(409, QStringLiteral("Autofocus is not available now."));
    // Zero means focused. A refusal before the camera was asked is 409, a failure of the camera
    // itself 502.
    const uint32_t error = Session.AutoFocus();
    if (error != 0)
        return CApiReply::Error(502, QStringLiteral("The camera could not focus (error %1).").arg(error));
    return CApiReply::Json(200, {{QStringLiteral("focused"), true}});
}

CApiReply CRemoteStation::DriveFocus(EFocusDirection direction, EFocusStep step)
{
    // There is no check for a connection beforehand; the result says when no camera is there.
    // Other errors are all 409 here and don't go through SettingFailure().
    const CSettingResult result = Session.Settings.DriveFocus(direction, step);
    if (!result.Ok())
        return result.Error == ESettingError::NoCamera ? NoCamera() : CApiReply::Error(409, result.Message());
    return CApiReply::Json(200, {{QStringLiteral("moved"), true}});
}

CApiReply CRemoteStation::StartSeries(CSeriesFields fields)
{
    if (!Session.IsConnected())
        return NoCamera();
    if (Session.Series.IsRunning())
        return CApiReply::Error(409, QStringLiteral("A series is running already."));
    if (Session.IsRecording())
        return CApiReply::Error(409, QStringLiteral("The timer command is not available now."));

    // The values are checked with the form's rules before anything changes.
    fields.TriggerDuration = QString::number(App().Settings.DurationTriggerCOMPort);
    CSeriesPlan plan;
    uint32_t triggerMs = 0;
    CPlanError refused = ReadSeriesFields(fields, plan, triggerMs);
    // Used for a refusal by the field rules and for one by Start(), so both look alike to a
    // client. The bounds are sent for OutOfRange only.
    const auto planRefusal = [](const CPlanError& error) {
        QJsonObject extra{{QStringLiteral("kind"), PlanErrorKind(error.Kind)}};
        if (error.Kind == CPlanError::EKind::OutOfRange) {
            extra.insert(QStringLiteral("low"), double(error.Low));
            extra.insert(QStringLiteral("high"), double(error.High));
        }
        return CApiReply::Error(400, PlanErrorMessage(error).Text, extra);
    };
    if (refused)
        return planRefusal(refused);
    // Checked before live view is switched off, like the fields above, so a request refused here
    // costs the viewers nothing.
    const CCaptureOutcome folder = Session.CheckCaptureFolder();
    if (!folder.Succeeded()) {
        const std::vector<CUserMessage> messages = CaptureMessages(folder);
        return CApiReply::Error(409, messages.empty() ? QString() : messages.front().Text,
                                {{QStringLiteral("reason"), ReasonName(folder)}});
    }
    // A series runs without live view; the remote's viewers get it back
    // when the series has ended.
    if (Session.LiveView.LiveViewRunning != 0)
        Session.SwitchLiveViewOff();
    // Asked after live view has been switched off, so the answer holds for the state in which the
    // series would start.
    if (!Session.CanStartSeries())
        return CApiReply::Error(409, QStringLiteral("The timer command is not available now."));
    refused = Session.Series.Start(plan);
    if (refused)
        return planRefusal(refused);
    // Start() may return without an error and still have no series running, so 201 is given only
    // when one really runs.
    if (!Session.Series.IsRunning())
        return CApiReply::Error(409, QStringLiteral("The timer command is not available now."));
    return CApiReply::Json(201, {{QStringLiteral("count"), double(plan.ImageCount)},
                                 {QStringLiteral("interval"), double(plan.IntervalSeconds)}});
}

CApiReply CRemoteStation::StopSeries()
{
    if (!Session.Series.IsRunning())
        return CApiReply::Error(409, QStringLiteral("No series is running."));
    Session.Series.Stop();
    return CApiReply::Json(200, {{QStringLiteral("stopped"), true}});
}

CApiReply CRemoteStation::StartRecording()
{
    if (!Session.IsConnected())
        return NoCamera();
    if (Session.IsRecording())
        return CApiReply::Error(409, QStringLiteral("A recording is running already."));
    if (!Session.CanRecord())
        return CApiReply::Error(
            409, QStringLiteral("Recording needs live view with its frame rate measured: open the live view first."));
    // A refusal (the folder, the media framework) is shown at the station too.
    Session.StartRecording();
    // What StartRecording() did is read from the session's state, as the call's outcome isn't
    // taken here.
    if (!Session.IsRecording())
        return CApiReply::Error(500, QStringLiteral("The recording could not be started."));
    return CApiReply::Json(201, {{QStringLiteral("file"), QFileInfo(Session.Recorder.GetFileName()).fileName()}});
}

CApiReply CRemoteStation::StopRecording()
{
    if (!Session.IsRecording())
        return CApiReply::Error(409, QStringLiteral("No recording is running."));
    // The name is read while the recording still runs, so the reply doesn't depend on what the
    // recorder keeps after the stop.
    const QString file = QFileInfo(Session.Recorder.GetFileName()).fileName();
    StopRecordLiveView(Session.Recorder);
    return CApiReply::Json(200, {{QStringLiteral("file"), file}});
}

// ---------------------------------------------------------------------------
// Live view for the viewers

void CRemoteStation::SetViewers(int viewers)
{
    // The count is set before KeepLiveView() runs, since that method decides by it.
    ViewerCount = std::max(0, viewers);
    // The first viewer does not wait for the next look.
    KeepLiveView();
}

void CRemoteStation::KeepLiveView()
{
    const bool running = Session.LiveView.LiveViewRunning != 0;
    if (ViewerCount == 0) {
        CameraOffSince.invalidate();
        // Live view that the remote didn't switch on is left alone here. If it has stopped in the
        // meantime, the remote gives up its claim, so a later live view started at the station
        // isn't switched off for want of viewers.
        if (!SwitchedOn || !running) {
            SwitchedOn = false;
            NoViewersSince.invalidate();
            return;
        }
        // The first look without viewers only starts the clock; a later one switches off once
        // kNoViewerGraceMs has passed. The clock runs on during a recording, so live view may end
        // at the first look after it.
        if (!NoViewersSince.isValid())
            NoViewersSince.start();
        else if (NoViewersSince.elapsed() >= kNoViewerGraceMs && !Session.IsRecording()) {
            Session.SwitchLiveViewOff();
            SwitchedOn = false;
            NoViewersSince.invalidate();
        }
        return;
    }
    // A viewer who comes back within the grace time, such as a reloaded page, finds live view
    // still on, and the next departure gets the full time again.
    NoViewersSince.invalidate();
    if (!Session.CanUseLiveView()) {
        CameraOffSince.invalidate();
        return;
    }
    if (!running) {
        // SwitchedOn is set only when this call started live view, which makes it the remote's to
        // switch off. After a failed start the next look tries again; viewers also get live view
        // back this way after a series.
        if (Session.SwitchLiveViewOn() == CLiveViewRunner::EStart::Started)
            SwitchedOn = true;
        return;
    }
    // The worker runs, but the camera may have left live view by itself
    // (its live view timeout). A shot with live view on leaves it too and its
    // road switches it on again once the picture is in: that one is waited for.
    if (Session.RestartLiveView != 0 || Session.IsLiveViewOn()) {
        CameraOffSince.invalidate();
        return;
    }
    // One look that finds the camera out of live view isn't enough: it starts the clock, and any
    // look that finds live view on again clears it.
    if (!CameraOffSince.isValid()) {
        CameraOffSince.start();
        return;
    }
    if (CameraOffSince.elapsed() >= kCameraOffGraceMs) {
        App().Log.Write("CRemoteStation::KeepLiveView() the camera left live view; switching it on again");
        // SwitchedOn stays as it was, so live view begun at the station remains the station's.
        // Clearing the clock afterwards makes a further try wait out kCameraOffGraceMs again
        // instead of following at the next look.
        Session.SwitchLiveViewOn();
        CameraOffSince.invalidate();
    }
}
