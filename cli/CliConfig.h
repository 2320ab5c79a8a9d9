#pragma once
// The camera settings on the command line: `config` prints or sets them,
// `capture --set` sets them before the first shot.
#include "capture/SettingChanges.h"

#include <QList>
#include <QString>

#include <functional>

class CCaptureSession;
class CCliOutput;
struct CCameraSetting;

// Reads "iso=800"; false with a one-line reason when there is no "=", no
// value, or a name that is no setting (the reason lists the names).
bool ParseSettingAssignment(const QString& text, CSettingAssignment& assignment, QString& error);

// Sets the settings in the order given (ApplySettings), each passed to done
// as the camera has it afterwards. Stops at the first that fails, with its message on
// standard error, and returns its exit code: bad arguments for a name or a
// value the camera does not offer, a capture failure for one it refuses now;
// 0 when every setting was set.
int ApplyCameraSettings(CCaptureSession& session, const QList<CSettingAssignment>& assignments, CCliOutput& output,
                        const std::function<void(const CCameraSetting&)>& done);

// The config command with a connected camera: without assignments one line
// per setting the camera offers, otherwise the lines of the settings set.
int RunConfig(CCaptureSession& session, const QList<CSettingAssignment>& assignments, CCliOutput& output);

// A camera's text made safe for a terminal: control characters become '?'.
QString PrintableText(const QString& text);
