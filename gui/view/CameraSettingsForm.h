#pragma once
#include <QString>
#include <QStringList>

// Controls of the "Camera settings" group, by their numbers (object names
// "control_<id>", as in the capture form). The settings' combo boxes and
// labels follow CCameraSettings::Names(): exposure mode first, focus mode last.
constexpr int IDC_CAMERA_SETTINGS = 1200;
constexpr int IDC_SETTING_FIRST = 1201;        // ... 1208
constexpr int IDC_SETTING_LABEL_FIRST = 1211;  // ... 1218
// Focus drive, nearer and farther: large, medium, small step.
constexpr int IDC_FOCUS_NEAR_LARGE = 1221;
constexpr int IDC_FOCUS_NEAR_MEDIUM = 1222;
constexpr int IDC_FOCUS_NEAR_SMALL = 1223;
constexpr int IDC_FOCUS_FAR_SMALL = 1224;
constexpr int IDC_FOCUS_FAR_MEDIUM = 1225;
constexpr int IDC_FOCUS_FAR_LARGE = 1226;

// What the camera settings' logic needs from its widgets. The window's group
// implements it; tests keep it in memory.
class ICameraSettingsForm
{
public:
    virtual ~ICameraSettingsForm() = default;
    // Fills a combo box with the camera's values and selects current; not
    // reported back as a choice of the user.
    virtual void SetChoices(int id, const QStringList& choices, const QString& current) = 0;
    virtual void SetEnabled(int id, bool enabled) = 0;
    virtual void SetVisible(int id, bool visible) = 0;
};
