/*
 * Parses NAME=VALUE assignments, applies them to a camera session and prints the settings, with
 * each outcome turned into an exit code. Text from the camera passes through PrintableText before
 * it reaches the output.
 */
#include "CliConfig.h"

#include "CliOptions.h"
#include "CliOutput.h"
#include "camera/CameraSettings.h"
#include "capture/CaptureSession.h"
#include "capture/SessionMessages.h"

namespace {

int ExitCodeOf(ESettingError error)
{
    switch (error) {
    case ESettingError::None:
        return kExitSuccess;
    case ESettingError::NoCamera:
        return kExitNoCamera;
    case ESettingError::UnknownName:
    case ESettingError::NotOffered:
    case ESettingError::NotAllowed:
        return kExitBadArguments;
    case ESettingError::ReadOnly:
    case ESettingError::Refused:
    case ESettingError::Failed:
        return kExitCaptureFailed;
    }
    // Reached only by a value outside the enumerators listed above.
    return kExitFailure;
}

} // namespace

QString PrintableText(const QString& text)
{
    // Characters are replaced one for one, so a line break inside a camera's text cannot split a
    // setting's line in two.
    QString printable = text;
    for (QChar& c : printable)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    return printable;
}

bool ParseSettingAssignment(const QString& text, CSettingAssignment& assignment, QString& error)
{
    // Only the first "=" separates: "a=b=c" gives the name "a" and the value "b=c". Without one
    // equals is -1, and the check below refuses that as well as a text starting with "=".
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    const QString name = text.left(equals).trimmed();
    const QString value = equals < 0 ? QString() : text.mid(equals + 1).trimmed();
    if (equals <= 0 || value.isEmpty()) {
        error = QStringLiteral("--set takes NAME=VALUE, not '%1'").arg(text);
        return false;
    }
    if (!CCameraSettings::Names().contains(name)) {
        CSettingResult unknown;
        unknown.Error = ESettingError::UnknownName;
        unknown.Name = name;
        unknown.Allowed = CCameraSettings::Names();
        error = unknown.Message();
        return false;
    }
    // Written only after every check has passed; a refused text leaves the caller's assignment as
    // it was.
    assignment = {name, value};
    return true;
}

int ApplyCameraSettings(CCaptureSession& session, const QList<CSettingAssignment>& assignments, CCliOutput& output,
                        const std::function<void(const CCameraSetting&)>& done)
{
    // Changes before the failing one have already been passed to done and are not taken back.
    for (const CSettingChange& change : ApplySettings(session, assignments)) {
        if (!change.Ok()) {
            output.Error(change.Message.Caption + QStringLiteral(": ") + PrintableText(change.Message.Text));
            return ExitCodeOf(change.Result.Error);
        }
        // done may be empty; the settings are then applied without a report.
        if (done)
            done(change.After);
    }
    return kExitSuccess;
}

int RunConfig(CCaptureSession& session, const QList<CSettingAssignment>& assignments, CCliOutput& output)
{
    if (!assignments.isEmpty())
        return ApplyCameraSettings(session, assignments, output,
                                   [&](const CCameraSetting& setting) { output.Line(PrintableText(setting.Line())); });
    const std::vector<CCameraSetting> settings = session.Settings.ReadAll();
    // A camera without settings gets a line on standard error, but the exit code stays that of
    // success.
    if (settings.empty())
        output.Error(QStringLiteral("The camera offers none of the settings."));
    for (const CCameraSetting& setting : settings)
        output.Line(PrintableText(setting.Line()));
    return kExitSuccess;
}
