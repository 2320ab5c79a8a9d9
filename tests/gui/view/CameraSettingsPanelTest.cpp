// The "Camera settings" group in the window: its combo boxes are the camera's,
// a dial turned on the body shows in its combo box, and ISO and shutter speed
// chosen there are in the EXIF of the next picture.
#include "ExifReader.h"
#include "TestSupport.h"
#include "app/MainFrame.h"
#include "app/Resources.h"
#include "base/AppContext.h"
#include "camera/MaidCommands.h"
#include "HeldSimCamera.h"
#include "view/CameraSettingsForm.h"
#include "view/CameraSettingsView.h"
#include "view/CaptureForm.h"
#include "view/ShutterlaneView.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>


namespace {

QComboBox* SettingCombo(QWidget& form, const char* name)
{
    return form.findChild<QComboBox*>(
        QStringLiteral("control_%1").arg(CCameraSettingsView::ComboId(QString::fromLatin1(name))));
}

// The user picks a value from the combo box's list.
void Choose(QComboBox* combo, const QString& text)
{
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << qPrintable(text);
    combo->setCurrentIndex(index);
    Q_EMIT combo->activated(index);
}

TEST(CameraSettingsPanel, SettingsChosenInTheWindowAreInThePicture)
{
    QTemporaryDir dir;
    CRecordingPrompt prompts;
    CAppSettings& s = App().Settings;
    s.SetImageFolder(dir.path());
    s.SetImagePrefix("img-");
    s.LastModelIndex = 0;
    s.ModuleFolders = QStringList{CAppSettings::GetAppFolder() + "/mod"};
    CHeldSimCamera sim;
    ASSERT_TRUE(sim.Load()) << sim.Error;
    sim("CaptureDelayMs", "5");
    sim("BatteryDrainSeconds", "0");
    sim("PictureWidth", "240");
    sim("PictureHeight", "160");
    sim("ExposureMode", "M");
    FreeImage_Initialise(FALSE);

    {
        CMainFrame frame;
        auto* form = new CCaptureForm;
        frame.SetView(form);
        form->ConnectCommands(frame);
        form->InitialUpdate();
        frame.resize(1000, 800);
        frame.show();
        QApplication::processEvents();

        auto* group = form->findChild<QGroupBox*>(QStringLiteral("control_%1").arg(IDC_CAMERA_SETTINGS));
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->title(), "Camera settings");
        EXPECT_TRUE(group->isVisible());
        QComboBox* iso = SettingCombo(*form, "iso");
        QComboBox* shutter = SettingCombo(*form, "shutterspeed");
        QComboBox* quality = SettingCombo(*form, "imagequality");
        QComboBox* mode = SettingCombo(*form, "exposuremode");
        QComboBox* balance = SettingCombo(*form, "whitebalance");
        for (QComboBox* combo : {iso, shutter, quality, mode, balance})
            ASSERT_NE(combo, nullptr);
        EXPECT_EQ(mode->currentText(), "M");
        EXPECT_FALSE(mode->isEnabled());
        EXPECT_TRUE(shutter->isEnabled());
        EXPECT_EQ(iso->currentText(), "100");
        // The focus drive waits for live view.
        auto* far = form->findChild<QToolButton*>(QStringLiteral("control_%1").arg(IDC_FOCUS_FAR_LARGE));
        ASSERT_NE(far, nullptr);
        EXPECT_FALSE(far->isEnabled());

        // A dial turned on the body shows in the window, through its own timers.
        ASSERT_EQ(sim("WhiteBalance", "Cloudy"), 0);
        EXPECT_TRUE(RunEventsUntil([&] { return balance->currentText() == "Cloudy"; }, 5000));

        Choose(iso, "800");
        Choose(shutter, "1/250");
        Choose(quality, "JPEG fine");
        EXPECT_EQ(iso->currentText(), "800");
        EXPECT_EQ(shutter->currentText(), "1/250");

        frame.CommandAction(ID_CAMERA_CAPTURE)->trigger();
        // JPEG only: the shot is one file.
        EXPECT_TRUE(RunEventsUntil([&] { return form->View().Session.CamControl.ImagesSaved >= 1; }, 10000));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"img-0001.jpg"});
        const SExif exif = ReadExif(dir.filePath("img-0001.jpg"));
        EXPECT_EQ(exif.model, "Simulated D800");
        EXPECT_EQ(exif.iso, 800);
        EXPECT_EQ(exif.exposureTime, Exiv2::Rational(1, 250));
    }
    EXPECT_TRUE(prompts.Taken().empty());
    FreeImage_DeInitialise();
}

} // namespace
