/*
 * Words the session's results and journal records for the user, either as plain text for status
 * and listing lines or as messages with a title and an icon. The functions keep no state and can
 * be called in any order. Times are shown through JournalTime, so they agree with the JSON output.
 * SettingMessage differs from the rest in that it reads settings again to find the reason for a
 * failure.
 */
#include "capture/SessionMessages.h"

#include "camera/CameraSettings.h"
#include "capture/CaptureOutcome.h"
#include "capture/SessionJson.h"

#include <algorithm>

CUserMessage ErrorMessage(const QString& text)
{
    return {text, QStringLiteral("Error"), PromptIcon::Error};
}

QString BatteryText(int32_t level)
{
    // The low values are codes rather than percentages, so they are tested before the general
    // case: -1 gives "Power Line", 0 "Battery --", 1 "Battery empty", and 57 "Battery 57%".
    if (level < 0)
        return QStringLiteral("Power Line");
    if (level == 0)
        return QStringLiteral("Battery --");
    if (level == 1)
        return QStringLiteral("Battery empty");
    return QString::asprintf("Battery %d%%", int(level));
}

QString ShotCountText(const CJournalSummary& summary)
{
    QString text = QStringLiteral("%1 %2, %3 stored")
                       .arg(summary.Shots)
                       .arg(summary.Shots == 1 ? QStringLiteral("shot") : QStringLiteral("shots"))
                       .arg(summary.Stored);
    // The difference is named only if the summary does not agree: 12 shots with 10 stored read "12
    // shots, 10 stored: 2 not stored".
    if (!summary.Agrees())
        text += QStringLiteral(": %1 not stored").arg(summary.Shots - summary.Stored);
    return text;
}

QString FetchedText(uint32_t shots, uint32_t failed)
{
    QString text = QStringLiteral("%1 %2 fetched from the camera")
                       .arg(shots)
                       .arg(shots == 1 ? QStringLiteral("shot") : QStringLiteral("shots"));
    // Failures are mentioned only when there are some: 1 and 2 give "1 shot fetched from the
    // camera; 2 could not be stored".
    if (failed > 0)
        text += QStringLiteral("; %1 could not be stored").arg(failed);
    return text;
}

QString ReleaseLineText(const CJournalRelease& release)
{
    QString source = SourceText(release.Source);
    // Ticks count from 0 but are shown from 1, so tick 4 adds " 5" to the source. A negative tick
    // adds no number.
    if (release.Tick >= 0)
        source += QLatin1Char(' ') + QString::number(release.Tick + 1);
    QString camera = release.Camera.Model;
    if (!release.Camera.Serial.isEmpty())
        camera += QLatin1Char(' ') + release.Camera.Serial;
    QString text = JournalTime(release.TimeMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                   QStringLiteral("  ") + source + QStringLiteral("  ") + camera + QStringLiteral("  ") +
                   OutcomeText(release.Outcome);
    if (!release.Detail.isEmpty())
        text += QStringLiteral(" (") + release.Detail + QLatin1Char(')');
    // A release that is no shot gets no word on storage. For a shot, an empty file list is told
    // apart from files that are known but not stored.
    if (release.IsShot())
        text += release.IsStored() ? QStringLiteral(", stored")
                                   : release.Files.empty() ? QStringLiteral(", no file yet")
                                                           : QStringLiteral(", not stored");
    return text;
}

QString FileLineText(const CJournalFile& file)
{
    QString text = FileStateText(file.State);
    if (!file.CameraPath.isEmpty())
        text += QStringLiteral("  ") + file.CameraPath +
                (file.OnCard ? QStringLiteral(" (card)") : QStringLiteral(" (camera memory)"));
    if (!file.Path.isEmpty())
        text += QStringLiteral("  ->  ") + file.Path;
    if (!file.Reason.isEmpty())
        text += QStringLiteral(": ") + file.Reason;
    return text;
}

CUserMessage ResumeOfferMessage(const CJournalSeries& series)
{
    // The ticks gone by are the larger of the recorded count and the last release's tick plus one,
    // as in ResumeSeries, because the program may have stopped between a release and the record of
    // its tick. With 4 ticks recorded and a last tick of 4, the offer says 5.
    return {QStringLiteral("A timer series was interrupted: %1 of %2 images, %3 s apart, started %4; %5 taken.\n\n"
                           "Resume it? It goes on at its next tick; the ticks that passed meanwhile are skipped.")
                .arg(std::max<int64_t>(series.TicksDone, series.LastTick + 1))
                .arg(series.ImageCount)
                .arg(series.IntervalSeconds)
                .arg(JournalTime(series.StartedMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                .arg(series.Taken),
            QStringLiteral("Shutterlane"), PromptIcon::Question};
}

QString ResumedText(const CJournalSeries& series, uint32_t missedNow, uint32_t remaining)
{
    // Ticks gone by include those taken and those missed, before and during the interruption. Of
    // 100 images with 60 remaining and 15 missed now, the text says 40 of 100 gone by, 15 missed,
    // 60 to go.
    const uint32_t gone = series.ImageCount - remaining;
    // With no tick left, ResumeSeries closes the series in the journal without starting it, so the
    // text must not say that it goes on.
    if (remaining == 0)
        return QStringLiteral("The interrupted series of %1 images has ended: its time passed (%2 ticks missed while it "
                              "was interrupted).")
            .arg(series.ImageCount)
            .arg(missedNow);
    return QStringLiteral("Series resumed: %1 of %2 ticks gone by (%3 missed while it was interrupted), %4 to go.")
        .arg(gone)
        .arg(series.ImageCount)
        .arg(missedNow)
        .arg(remaining);
}

QString SeriesStatusText(int64_t secondsLeft, uint32_t taken, uint32_t count)
{
    // A tick that is overdue shows 0 seconds rather than a negative number. The casts make the
    // arguments match %d, which a 64-bit value would not.
    return QString::asprintf("Next image in %d sec. %d of %d images", int(secondsLeft > 0 ? secondsLeft : 0),
                             int(taken), int(count));
}

std::vector<CUserMessage> CaptureMessages(const CCaptureOutcome& outcome)
{
    using EError = CCaptureOutcome::EError;
    // Success gives an empty list, so a caller can show whatever comes back without testing the
    // error first. Each failure listed here gives exactly one message.
    switch (outcome.Error) {
    case EError::None:
        return {};
    case EError::NoCaptureFolder:
        return {ErrorMessage(QStringLiteral("Can't capture image!\n\nNo capture folder selected."))};
    case EError::CaptureFolderMissing:
        return {ErrorMessage(QStringLiteral("Can't capture image!\n\nThe capture folder doesn't exists."))};
    case EError::CaptureFolderNotAFolder:
        return {ErrorMessage(QStringLiteral("Can't capture image!\n\nThe capture folder is not a valid folder."))};
    case EError::NoFilePrefix:
        return {ErrorMessage(QStringLiteral("Can't capture image!\n\nNo file name prefix entered."))};
    case EError::MirrorUp:
        // Its own message says everything: the general one would only repeat it.
        return {ErrorMessage(QStringLiteral(
            "Can't capture image!\n\nCamera is in Mirror Up mode.\nPlease select single shot mode."))};
    case EError::CameraFailed:
        return {ErrorMessage(QStringLiteral("Can't capture image!"))};
    }
    return {};
}

CUserMessage LiveViewMessage()
{
    return ErrorMessage(QStringLiteral("Can't switch to live view mode!\nPlease select single shot mode."));
}

CUserMessage SettingMessage(const CSettingResult& result, CCameraSettings& settings)
{
    // The error may be changed below, so this works on a copy and the caller's result stays as it
    // was.
    CSettingResult shown = result;
    CCameraSetting now;
    // A refusal without the camera's word, of a setting the camera's mode
    // decides now (the mode dial turned just before): that is the reason.
    if (shown.Error == ESettingError::Refused && shown.Reason.isEmpty() && settings.Read(shown.Name, now).Ok() &&
        now.ReadOnly)
        shown.Error = ESettingError::ReadOnly;
    // The text is taken only now, so that it follows the error as corrected above.
    QString text = shown.Message();
    CCameraSetting mode;
    // The current exposure mode is added for a read-only setting, whether that was reported or
    // found out above. It is left out when the exposure mode is itself the setting that failed, or
    // when it can't be read.
    if (shown.Error == ESettingError::ReadOnly && shown.Name != QLatin1String("exposuremode") &&
        settings.Read(QStringLiteral("exposuremode"), mode).Ok())
        text += QStringLiteral(" Exposure mode: %1.").arg(mode.Value);
    return ErrorMessage(text);
}
