#pragma once
#include "camera/CameraSettings.h"

#include <QObject>
#include <QString>
#include <QTimer>

class CCaptureSession;
class ICameraSettingsForm;

// The camera settings group's logic: one combo box per setting the camera
// offers, filled with the values it allows now and disabled while the camera's
// mode decides the setting or no camera is connected; the user's choice goes
// to the camera at once, and a refusal shows the camera's reason and the
// camera's value again. A setting changed on the body is read again alone.
// The focus drive buttons are enabled while live view is on.
class CCameraSettingsView : public QObject
{
    Q_OBJECT
public:
    CCameraSettingsView(ICameraSettingsForm& form, CCaptureSession& session, QObject* parent = nullptr);
    ~CCameraSettingsView() override;

    // Shows the settings of another camera from now on (Refresh reads them).
    void Follow(CCaptureSession& session);
    // Reads every setting again (a camera connected or gone).
    void Refresh();
    // Reads one setting and shows it.
    void ShowSetting(const QString& name);
    // The user chose value in the setting's combo box.
    void OnSettingChosen(const QString& name, const QString& value);
    // A focus drive button was clicked.
    void OnFocusDrive(EFocusDirection direction, EFocusStep step);
    // Enables the focus drive buttons as live view and the camera allow; the
    // view's timer runs it.
    void UpdateFocusDrive();

    // The controls of a setting (0 for a name that is none) and of a focus
    // drive button.
    static int ComboId(const QString& name);
    static int LabelId(const QString& name);
    static int FocusButtonId(EFocusDirection direction, EFocusStep step);

private:
    void ShowSetting(const QString& name, const CCameraSetting* setting);
    void SetFocusDriveEnabled(bool enabled);

    ICameraSettingsForm& Form;
    CCaptureSession* Session = nullptr;
    QTimer FocusDriveTimer;
    int FocusDriveShown = -1;  // -1 not yet shown, else 0 or 1
};
