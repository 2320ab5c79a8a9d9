/*
 * Hands name and value pairs to the session's settings one by one and keeps each outcome, adding a
 * user message only to a failed one.
 */
#include "SettingChanges.h"

#include "CaptureSession.h"

std::vector<CSettingChange> ApplySettings(CCaptureSession& session, const QList<CSettingAssignment>& assignments)
{
    std::vector<CSettingChange> changes;
    for (const CSettingAssignment& assignment : assignments) {
        CSettingChange change;
        change.Asked = assignment;
        change.Result = session.Settings.Set(assignment.Name, assignment.Value, &change.After);
        if (!change.Ok())
            change.Message = SettingMessage(change.Result, session.Settings);
        changes.push_back(change);
        // The failed change is already stored, so the caller finds it last.
        if (!changes.back().Ok())
            break;
    }
    return changes;
}
