// The capture form inside the main frame: the frame's commands reach the view,
// their states follow the view's rules, and the live view control shows frames.
#include "base/AppContext.h"
#include "app/MainFrame.h"
#include "base/Messages.h"
#include "camera/MaidCommands.h"
#include "display/ImageStatic.h"
#include "display/PictureSurround.h"
#include "HeldSimCamera.h"
#include "app/Resources.h"
#include "view/CaptureForm.h"
#include "view/FormIds.h"
#include "view/ShutterlaneView.h"
#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QLabel>
#include <gtest/gtest.h>


namespace {

TEST(CaptureForm, FrameCommandsDriveTheViewAndLiveViewIsPainted)
{
    QTemporaryDir dir;
    CRecordingPrompt prompts;
    CAppSettings& s = App().Settings;
    s.SetImageFolder(dir.path());
    s.SetImagePrefix("img-");
    s.LastModelIndex = 0;
    s.DurationTriggerCOMPort = 750;
    s.ModuleFolders = QStringList{CAppSettings::GetAppFolder() + "/mod"};
    CHeldSimCamera sim;
    ASSERT_TRUE(sim.Load()) << sim.Error;
    sim("LiveViewFps", "0");

    {
        CMainFrame frame;
        auto* form = new CCaptureForm;
        frame.SetView(form);
        form->ConnectCommands(frame);
        form->InitialUpdate();
        frame.resize(1000, 700);
        frame.show();
        QApplication::processEvents();

        EXPECT_EQ(form->GetText(IDC_DEVICE), "Device: Simulated D800");
        // Filling the form keeps the stored trigger duration.
        EXPECT_EQ(s.DurationTriggerCOMPort, 750);
        EXPECT_EQ(form->GetText(IDC_TRIGGER_DURATION), "750");
        auto* device = form->findChild<QLabel*>(QStringLiteral("control_%1").arg(IDC_DEVICE));
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->textFormat(), Qt::PlainText); // the camera's name is never shown as markup
        EXPECT_FALSE(frame.CommandAction(ID_CAMERA_CONNECT)->isEnabled());
        EXPECT_TRUE(frame.CommandAction(ID_CAMERA_CAPTURE)->isEnabled());
        EXPECT_FALSE(frame.CommandAction(ID_FILE_STOPRECORDLIVEVIEW)->isEnabled());

        // Ctrl+C in a text field releases the shutter rather than copying.
        auto* prefix = qobject_cast<QLineEdit*>(form->Control(IDC_FILE_PREFIX));
        prefix->setFocus();
        prefix->selectAll();
        QTest::keyClick(prefix, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(sim("ShotCount", nullptr), 1);

        frame.CommandAction(ID_CAMERA_LIVEVIEW)->trigger();
        EXPECT_TRUE(frame.CommandAction(ID_CAMERA_LIVEVIEW)->isChecked());
        EXPECT_FALSE(frame.CommandAction(ID_CAMERA_AF)->isEnabled());

        auto* control = qobject_cast<CImageStatic*>(form->Control(IDC_LIVEVIEW));
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(control->isVisible());
        EXPECT_GT(control->width(), 100);
        // Wait until a frame is painted: the middle is no longer the empty
        // surround.
        bool painted = false;
        QElapsedTimer elapsed;
        elapsed.start();
        while (!painted && elapsed.elapsed() < 10000) {
            QApplication::processEvents();
            const QImage shown = control->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QRgb centre = shown.pixel(shown.width() / 2, shown.height() / 2);
            painted = !control->Shown().Target.isEmpty() && centre != kPictureSurround;
            QThread::msleep(20);
        }
        EXPECT_TRUE(painted);

        frame.CommandAction(ID_CAMERA_LIVEVIEW)->trigger();
        EXPECT_FALSE(frame.CommandAction(ID_CAMERA_LIVEVIEW)->isChecked());
        EXPECT_EQ(sim("LiveViewState", nullptr), 0);

        frame.CommandAction(ID_CAMERA_DISCONNECT)->trigger();
        EXPECT_TRUE(frame.CommandAction(ID_CAMERA_CONNECT)->isEnabled());

        // A device message to the frame's view reaches the logic: it connects again.
        PostAppMessage(form, WM_DEVICE_CHANGED);
        elapsed.restart();
        while (!form->View().Session.CamControl.IsSourceSelected() && elapsed.elapsed() < 5000) {
            QApplication::processEvents();
            QThread::msleep(20);
        }
        EXPECT_TRUE(form->View().Session.CamControl.IsSourceSelected());
    }
    EXPECT_TRUE(prompts.Taken().empty());
}

} // namespace
