#pragma once
// Camera settings set by name, in order: what `config --set` does on one
// machine's cameras and what a rig node does for the controller. One way to
// set them, so both say the same about a value the camera will not take.
#include "camera/CameraSettings.h"
#include "SessionMessages.h"

#include <QList>
#include <QString>

#include <vector>

class CCaptureSession;

// One NAME=VALUE to set.
struct CSettingAssignment
{
    QString Name;
    QString Value;
};

// How one assignment ended on one camera.
struct CSettingChange
{
    CSettingAssignment Asked;
    CSettingResult Result;
    // Taken: the setting as the camera reports it afterwards.
    CCameraSetting After;
    // Not taken: what to tell the user (the camera's reason, the allowed
    // values, the exposure mode that decides the setting now).
    CUserMessage Message;

    bool Ok() const { return Result.Ok(); }
};

// Sets the assignments in the order given and stops at the first the camera
// does not take (a later one may depend on it, as the shutter speed on the
// exposure mode): one change per assignment tried, the last the failed one.
std::vector<CSettingChange> ApplySettings(CCaptureSession& session, const QList<CSettingAssignment>& assignments);
