// The camera settings group's logic on a form in memory, with the capture
// view's session on the simulated camera: what each combo box shows, dials
// turned on the body, values the camera refuses, and the focus drive.
#include "ViewFixture.h"

#include "view/CameraSettingsForm.h"
#include "view/CameraSettingsView.h"

#include <QHash>

namespace {

class CMemorySettingsForm : public ICameraSettingsForm
{
public:
    struct Control
    {
        QStringList Choices;
        QString Current;
        bool Enabled = true;
        bool Visible = true;
    };
    void SetChoices(int id, const QStringList& choices, const QString& current) override
    {
        Controls[id].Choices = choices;
        Controls[id].Current = current;
    }
    void SetEnabled(int id, bool enabled) override { Controls[id].Enabled = enabled; }
    void SetVisible(int id, bool visible) override { Controls[id].Visible = visible; }

    QHash<int, Control> Controls;
};

class CameraSettingsViewTest : public ViewFixture
{
protected:
    void SetUp() override
    {
        ViewFixture::SetUp();
        // The view connected the camera before this group existed: read it now,
        // as the window's group does when the session connects.
        Settings = std::make_unique<CCameraSettingsView>(SettingsForm, View->Session);
        Settings->Refresh();
    }
    void TearDown() override
    {
        Settings.reset();
        ViewFixture::TearDown();
    }

    CMemorySettingsForm::Control& Combo(const char* name)
    {
        return SettingsForm.Controls[CCameraSettingsView::ComboId(QString::fromLatin1(name))];
    }
    QString CameraValue(const char* name)
    {
        CCameraSetting setting;
        EXPECT_TRUE(View->Session.Settings.Read(QString::fromLatin1(name), setting).Ok()) << name;
        return setting.Value;
    }
    bool FocusDriveEnabled()
    {
        bool all = true, any = false;
        for (int id = IDC_FOCUS_NEAR_LARGE; id <= IDC_FOCUS_FAR_LARGE; ++id) {
            all = all && SettingsForm.Controls[id].Enabled;
            any = any || SettingsForm.Controls[id].Enabled;
        }
        EXPECT_EQ(all, any) << "the six buttons go together";
        return all;
    }

    CMemorySettingsForm SettingsForm;
    std::unique_ptr<CCameraSettingsView> Settings;
};

TEST_F(CameraSettingsViewTest, CombosShowTheCameraAndFollowItsDials)
{
    // Program mode: the camera meters shutter speed and aperture.
    EXPECT_EQ(Combo("exposuremode").Current, "P");
    EXPECT_FALSE(Combo("exposuremode").Enabled);
    EXPECT_FALSE(Combo("shutterspeed").Enabled);
    EXPECT_FALSE(Combo("aperture").Enabled);
    EXPECT_TRUE(Combo("iso").Enabled);
    EXPECT_EQ(Combo("iso").Current, "100");
    EXPECT_TRUE(Combo("iso").Choices.contains("Auto"));
    EXPECT_TRUE(Combo("iso").Choices.contains("25600"));
    EXPECT_EQ(Combo("imagequality").Current, "RAW");
    for (const QString& name : CCameraSettings::Names())
        EXPECT_TRUE(SettingsForm.Controls[CCameraSettingsView::ComboId(name)].Visible) << qPrintable(name);

    // Dials turned on the body reach the combo boxes through the camera poll.
    SetSim("Iso", "1600");
    EXPECT_TRUE(PollUntil([&] { return Combo("iso").Current == "1600"; }, 5000));
    SetSim("ExposureMode", "M");
    EXPECT_TRUE(PollUntil([&] { return Combo("exposuremode").Current == "M" && Combo("shutterspeed").Enabled; }, 5000));
    EXPECT_TRUE(Combo("aperture").Enabled);
    EXPECT_TRUE(Combo("shutterspeed").Choices.contains("Bulb"));

    // Without a camera every combo box is empty and disabled.
    View->OnCommand(ID_CAMERA_DISCONNECT);
    for (const QString& name : CCameraSettings::Names()) {
        const auto& combo = SettingsForm.Controls[CCameraSettingsView::ComboId(name)];
        EXPECT_FALSE(combo.Enabled) << qPrintable(name);
        EXPECT_TRUE(combo.Choices.isEmpty()) << qPrintable(name);
        EXPECT_TRUE(combo.Current.isEmpty()) << qPrintable(name);
    }
    View->OnCommand(ID_CAMERA_CONNECT);
    ASSERT_TRUE(View->Session.IsConnected());

    // A camera without a white balance setting: its row is hidden when the
    // group is read again (as on a connect).
    SetSim("ToggleCapability", QByteArray::number(kShutterlaneCapability_WhiteBalance).constData());
    ASSERT_TRUE(PollUntil([&] { return !View->Session.Settings.Offered().contains("whitebalance"); }, 5000));
    Settings->Refresh();
    EXPECT_FALSE(Combo("whitebalance").Visible);
    EXPECT_FALSE(SettingsForm.Controls[CCameraSettingsView::LabelId("whitebalance")].Visible);
    EXPECT_TRUE(Combo("iso").Visible);
    EXPECT_EQ(Combo("iso").Current, "1600");
    EXPECT_TRUE(Combo("iso").Enabled);
    EXPECT_TRUE(Prompts.Taken().empty());
}

TEST_F(CameraSettingsViewTest, RefusedValueSaysWhyAndShowsTheCamerasValue)
{
    SetSim("ExposureMode", "M");
    ASSERT_TRUE(PollUntil([&] { return Combo("shutterspeed").Enabled; }, 5000));
    Settings->OnSettingChosen("shutterspeed", "1/250");
    EXPECT_EQ(Combo("shutterspeed").Current, "1/250");
    EXPECT_EQ(CameraValue("shutterspeed"), "1/250");
    EXPECT_TRUE(Prompts.Taken().empty());

    // The mode dial turns to aperture priority just before the user's choice
    // reaches the camera: the camera refuses, and the box says why.
    SetSim("ExposureMode", "A");
    Settings->OnSettingChosen("shutterspeed", "1/500");
    const auto boxes = Prompts.Taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "Error");
    EXPECT_EQ(boxes[0].Icon, PromptIcon::Error);
    EXPECT_EQ(boxes[0].Text, "The camera's mode decides shutterspeed now; it cannot be set. Exposure mode: A.");
    EXPECT_NE(CameraValue("shutterspeed"), "1/500");
    EXPECT_EQ(Combo("shutterspeed").Current, CameraValue("shutterspeed"));
    // The announcement of the new mode follows: the combo box is the camera's.
    EXPECT_TRUE(PollUntil([&] { return !Combo("shutterspeed").Enabled; }, 5000));
    EXPECT_EQ(Combo("exposuremode").Current, "A");
}

TEST_F(CameraSettingsViewTest, FocusDriveWhileLiveViewIsOn)
{
    Settings->UpdateFocusDrive();
    EXPECT_FALSE(FocusDriveEnabled());
    View->OnCommand(ID_CAMERA_LIVEVIEW);
    ASSERT_TRUE(View->Session.IsLiveViewOn());
    Settings->UpdateFocusDrive();
    EXPECT_TRUE(FocusDriveEnabled());

    Settings->OnFocusDrive(EFocusDirection::Far, EFocusStep::Large);
    EXPECT_EQ(Sim("FocusPosition", nullptr), 700);
    Settings->OnFocusDrive(EFocusDirection::Near, EFocusStep::Small);
    EXPECT_EQ(Sim("FocusPosition", nullptr), 695);
    EXPECT_TRUE(Prompts.Taken().empty());

    // In manual focus the camera will not drive the lens, and says so.
    Settings->OnSettingChosen("focusmode", "MF");
    EXPECT_EQ(Combo("focusmode").Current, "MF");
    Settings->OnFocusDrive(EFocusDirection::Far, EFocusStep::Small);
    EXPECT_EQ(Sim("FocusPosition", nullptr), 695);
    ASSERT_EQ(Prompts.Taken().size(), 1u);
    EXPECT_TRUE(Prompts.Texts().first().contains("manual focus")) << qPrintable(Prompts.Texts().first());

    View->OnCommand(ID_CAMERA_LIVEVIEW);
    Settings->UpdateFocusDrive();
    EXPECT_FALSE(FocusDriveEnabled());
}

} // namespace
