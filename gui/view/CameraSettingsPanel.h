#pragma once
#include "view/CameraSettingsForm.h"

#include <QGroupBox>
#include <QHash>
#include <memory>

class CCaptureSession;
class CCameraSettingsView;

// The "Camera settings" group of the capture form: a label and a combo box
// per setting and the six focus drive buttons. It shows what its view writes
// and forwards the user's choices and clicks; the logic lives in
// CCameraSettingsView.
class CCameraSettingsPanel : public QGroupBox, public ICameraSettingsForm
{
    Q_OBJECT
public:
    CCameraSettingsPanel(CCaptureSession& session, QWidget* parent = nullptr);
    ~CCameraSettingsPanel() override;

    CCameraSettingsView& View() { return *Logic; }
    // The widget of a numbered control, or null.
    QWidget* Control(int id) const { return Controls.value(id); }

    // ICameraSettingsForm
    void SetChoices(int id, const QStringList& choices, const QString& current) override;
    void SetEnabled(int id, bool enabled) override;
    void SetVisible(int id, bool visible) override;

private:
    template <typename T> T* Add(int id, T* widget);

    QHash<int, QWidget*> Controls;
    std::unique_ptr<CCameraSettingsView> Logic;
};
