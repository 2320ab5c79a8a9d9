#include "capture/SessionMessages.h"

#include "camera/CameraSettings.h"
#include "capture/CaptureOutcome.h"

CUserMessage ErrorMessage(const QString& text)
{
    return {text, QStringLiteral("Error"), PromptIcon::Error};
}

QString BatteryText(int32_t level)
{
    if (level < 0)
        return QStringLiteral("Power Line");
    if (level == 0)
        return QStringLiteral("Battery --");
    if (level == 1)
        return QStringLiteral("Battery empty");
    return QString::asprintf("Battery %d%%", int(level));
}

QString SeriesStatusText(int64_t secondsLeft, uint32_t taken, uint32_t count)
{
    return QString::asprintf("Next image in %d sec. %d of %d images", int(secondsLeft > 0 ? secondsLeft : 0),
                             int(taken), int(count));
}

std::vector<CUserMessage> CaptureMessages(const CCaptureOutcome& outcome)
{
    using EError = CCaptureOutcome::EError;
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
    CSettingResult shown = result;
    CCameraSetting now;
    // A refusal without the camera's word, of a setting the camera's mode
    // decides now (the mode dial turned just before): that is the reason.
    if (shown.Error == ESettingError::Refused && shown.Reason.isEmpty() && settings.Read(shown.Name, now).Ok() &&
        now.ReadOnly)
        shown.Error = ESettingError::ReadOnly;
    QString text = shown.Message();
    CCameraSetting mode;
    if (shown.Error == ESettingError::ReadOnly && shown.Name != QLatin1String("exposuremode") &&
        settings.Read(QStringLiteral("exposuremode"), mode).Ok())
        text += QStringLiteral(" Exposure mode: %1.").arg(mode.Value);
    return ErrorMessage(text);
}
