/*
 * Keeps a form's combo boxes and focus buttons in step with the camera of one session. Changes
 * reported by the session's signals and choices made by the user both end in the private
 * ShowSetting, which writes a setting's values and enabled state to the form. The focus buttons
 * are handled apart: a timer polls the session and writes to the form when the state has changed.
 * Session is not owned and is used without a null check, so it must stay alive until Follow
 * replaces it or the view is gone.
 */
#include "view/CameraSettingsView.h"

#include "base/Prompt.h"
#include "capture/CaptureSession.h"
#include "capture/SessionMessages.h"
#include "view/CameraSettingsForm.h"
#include "view/FormIds.h"

namespace {

// Together with kSteps, reaches the six focus buttons through FocusButtonId.
constexpr EFocusDirection kDirections[] = {EFocusDirection::Near, EFocusDirection::Far};
constexpr EFocusStep kSteps[] = {EFocusStep::Small, EFocusStep::Medium, EFocusStep::Large};

} // namespace

CCameraSettingsView::CCameraSettingsView(ICameraSettingsForm& form, CCaptureSession& session, QObject* parent)
    : QObject(parent), Form(form)
{
    // Sets Session before the timer starts, since UpdateFocusDrive uses it on each tick.
    Follow(session);
    FocusDriveTimer.setInterval(kUpdateControlsPeriodMs);
    connect(&FocusDriveTimer, &QTimer::timeout, this, &CCameraSettingsView::UpdateFocusDrive);
    FocusDriveTimer.start();
}

CCameraSettingsView::~CCameraSettingsView() = default;

void CCameraSettingsView::Follow(CCaptureSession& session)
{
    // Connecting to the same session again would run each handler twice per signal.
    if (Session == &session)
        return;
    // Cuts the old session off, so its camera can no longer write to the form.
    if (Session)
        disconnect(Session, nullptr, this, nullptr);
    Session = &session;
    connect(Session, &CCaptureSession::SettingChanged, this, [this](const QString& name) { ShowSetting(name); });
    connect(Session, &CCaptureSession::ConnectionChanged, this, &CCameraSettingsView::Refresh);
}

int CCameraSettingsView::ComboId(const QString& name)
{
    const qsizetype index = CCameraSettings::Names().indexOf(name);
    // The first name gives 1201 and the eighth 1208, so the ids must stay consecutive and in the
    // order of Names().
    return index < 0 ? 0 : IDC_SETTING_FIRST + int(index);
}

int CCameraSettingsView::LabelId(const QString& name)
{
    const qsizetype index = CCameraSettings::Names().indexOf(name);
    return index < 0 ? 0 : IDC_SETTING_LABEL_FIRST + int(index);
}

int CCameraSettingsView::FocusButtonId(EFocusDirection direction, EFocusStep step)
{
    const int size = step == EFocusStep::Small ? 0 : step == EFocusStep::Medium ? 1 : 2;
    // The ids run from left to right, so near ones fall and far ones rise with the step: near
    // large is 1223 - 2 = 1221, far medium 1224 + 1 = 1225.
    return direction == EFocusDirection::Near ? IDC_FOCUS_NEAR_SMALL - size : IDC_FOCUS_FAR_SMALL + size;
}

void CCameraSettingsView::Refresh()
{
    const bool connected = Session->IsConnected();
    const QStringList offered = connected ? Session->Settings.Offered() : QStringList();
    for (const QString& name : CCameraSettings::Names()) {
        // Without a camera every setting shows, empty and disabled; a camera
        // that lacks a setting has it hidden.
        const bool shown = !connected || offered.contains(name);
        Form.SetVisible(ComboId(name), shown);
        Form.SetVisible(LabelId(name), shown);
        if (connected && shown)
            ShowSetting(name);
        else
            ShowSetting(name, nullptr);
    }
    // Forgets the last state, so the next call writes to the buttons even if nothing has changed.
    FocusDriveShown = -1;
    UpdateFocusDrive();
}

void CCameraSettingsView::ShowSetting(const QString& name)
{
    // A name outside Names() has no control and is ignored.
    if (!ComboId(name))
        return;
    CCameraSetting setting;
    const CSettingResult read = Session->Settings.Read(name, setting);
    // Hides the setting at once; Refresh is what makes it visible again.
    if (read.Error == ESettingError::NotOffered) {
        Form.SetVisible(ComboId(name), false);
        Form.SetVisible(LabelId(name), false);
    }
    // After a failed read the combo box is emptied and disabled rather than left with an old
    // value.
    ShowSetting(name, read.Ok() ? &setting : nullptr);
}

void CCameraSettingsView::ShowSetting(const QString& name, const CCameraSetting* setting)
{
    // A read-only setting still shows its value but can't be changed; a null setting is shown
    // empty and disabled.
    const bool enabled = setting && !setting->ReadOnly;
    Form.SetChoices(ComboId(name), setting ? setting->Choices : QStringList(), setting ? setting->Value : QString());
    Form.SetEnabled(ComboId(name), enabled);
    Form.SetEnabled(LabelId(name), enabled);
}

void CCameraSettingsView::OnSettingChosen(const QString& name, const QString& value)
{
    CCameraSetting after;
    const CSettingResult result = Session->Settings.Set(name, value, &after);
    if (result.Ok()) {
        // Shows the state that Set handed back, without another read.
        ShowSetting(name, &after);
        return;
    }
    const CUserMessage message = SettingMessage(result, Session->Settings);
    // The combo box shows the camera's value again before the box waits for the user.
    ShowSetting(name);
    Prompt().Show(message.Text, message.Caption, message.Icon, PromptButtons::Ok);
}

void CCameraSettingsView::OnFocusDrive(EFocusDirection direction, EFocusStep step)
{
    const CSettingResult result = Session->Settings.DriveFocus(direction, step);
    // A successful step changes nothing the form shows.
    if (result.Ok())
        return;
    const CUserMessage message = SettingMessage(result, Session->Settings);
    Prompt().Show(message.Text, message.Caption, message.Icon, PromptButtons::Ok);
}

void CCameraSettingsView::UpdateFocusDrive()
{
    // The camera's settings are asked last, and just while it is connected with live view on.
    SetFocusDriveEnabled(Session->IsConnected() && Session->IsLiveViewOn() && Session->Settings.CanDriveFocus());
}

void CCameraSettingsView::SetFocusDriveEnabled(bool enabled)
{
    // The timer calls this over and over, so the form is written to on a change alone. The initial
    // -1 equals neither 0 nor 1 and lets the first call through.
    if (FocusDriveShown == int(enabled))
        return;
    FocusDriveShown = int(enabled);
    for (EFocusDirection direction : kDirections)
        for (EFocusStep step : kSteps)
            Form.SetEnabled(FocusButtonId(direction, step), enabled);
}
