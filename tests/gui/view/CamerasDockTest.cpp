// The Cameras dock in the window with two simulated cameras: both listed with
// their serial numbers, the one chosen shows its settings and its live view,
// Release all stores one picture per camera in its own folder (the review
// strip naming the camera, a refusal told with the camera's name), and a name
// typed in the dock stays with the camera, and the timer's series releases
// both whichever camera is shown.
#include "TestSupport.h"
#include "app/MainFrame.h"
#include "app/Resources.h"
#include "base/AppContext.h"
#include "display/ImageStatic.h"
#include "HeldSimCamera.h"
#include "view/CamerasPane.h"
#include "view/CameraSettingsView.h"
#include "view/CaptureForm.h"
#include "view/FormIds.h"
#include "view/LiveViewTools.h"
#include "view/ReviewPane.h"
#include "view/ShutterlaneView.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

class CamerasDockTest : public ::testing::Test
{
protected:
    QTemporaryDir Dir;
    QString Shots;
    CRecordingPrompt Prompts;
    CHeldSimCamera Sim;
    std::unique_ptr<CMainFrame> Frame;
    CCaptureForm* Form = nullptr;
    CReviewPane* Review = nullptr;
    QDockWidget* Dock = nullptr;

    void SetUp() override
    {
        Shots = Dir.filePath("shots");
        ASSERT_TRUE(QDir().mkpath(Shots));
        CAppSettings& s = App().Settings;
        s.SetImageFolder(Shots);
        s.SetImagePrefix("img-");
        s.LastModelIndex = 0;
        s.ModuleFolders = QStringList{CAppSettings::GetAppFolder() + "/mod"};
        s.WriteIPTCBibble4 = 0;
        s.WriteIPTCXmp = 0;
        s.TriggerCOMPort = 0;
        s.CameraFileToken = 0;
        s.SetJournalFile(Dir.filePath("journal.sqlite"));
        ASSERT_TRUE(Sim.Load()) << Sim.Error;
        Sim("Cameras", "2");
        Sim("CaptureDelayMs", "5");
        Sim("BatteryDrainSeconds", "0");
        Sim("ImageQuality", "JPEG basic");
        Sim("PictureWidth", "160");
        Sim("PictureHeight", "120");
        Sim("Camera2.Iso", "800");

        Frame = std::make_unique<CMainFrame>();
        Form = new CCaptureForm;
        Frame->SetView(Form);
        Form->ConnectCommands(*Frame);
        Review = InstallReviewAndAids(*Frame, *Form);
        Dock = InstallCamerasDock(*Frame, *Form);
        Form->InitialUpdate();
        Frame->resize(1200, 800);
        Frame->show();
        QApplication::processEvents();
    }

    void TearDown() override
    {
        Frame.reset();
        App().Settings.SetCameraName("6000001", QString());
        App().Settings.SetCameraName("6000002", QString());
        Sim.Release();
    }

    CShutterlaneView& View() { return Form->View(); }
    CCamerasPane* Pane() { return Dock->findChild<CCamerasPane*>(); }
    QComboBox* Iso()
    {
        return Form->findChild<QComboBox*>(QStringLiteral("control_%1").arg(CCameraSettingsView::ComboId("iso")));
    }
    QAction* Command(int id)
    {
        Form->UpdateCommandStates();
        return Frame->CommandAction(id);
    }
    QStringList FilesIn(const QString& folder) const
    {
        return QDir(QDir(Shots).filePath(folder)).entryList(QDir::Files, QDir::Name);
    }
};

TEST_F(CamerasDockTest, ListsBothCamerasAndTheOneChosenShowsItsSettingsAndLiveView)
{
    ASSERT_EQ(View().Cameras.ConnectedCount(), 2u);
    CCamerasPane* pane = Pane();
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(Dock->isVisible());
    ASSERT_EQ(pane->RowCount(), 2);
    for (int row : {0, 1}) {
        const QString serial = QString::number(6000001 + row);
        EXPECT_EQ(pane->Text(row, CCamerasPane::kSerial), serial);
        EXPECT_EQ(pane->Text(row, CCamerasPane::kName), serial); // no name given yet
        EXPECT_FALSE(pane->Text(row, CCamerasPane::kBattery).isEmpty());
        EXPECT_EQ(pane->Text(row, CCamerasPane::kState), "Ready");
    }
    EXPECT_EQ(&View().Selected(), &View().Session);
    EXPECT_EQ(Form->GetText(IDC_DEVICE), "Device: Simulated D800 (6000001)");
    EXPECT_EQ(Iso()->currentText(), "100");

    // A click on the second camera's row: its settings and live view show,
    // and the live view command is its.
    pane->Table()->setCurrentCell(1, CCamerasPane::kSerial);
    CCaptureSession& second = View().Cameras.Session(1);
    ASSERT_EQ(&View().Selected(), &second);
    EXPECT_EQ(Iso()->currentText(), "800");
    EXPECT_EQ(Form->GetText(IDC_DEVICE), "Device: Simulated D800 (6000002)");
    auto* liveView = qobject_cast<CImageStatic*>(Form->Control(IDC_LIVEVIEW));
    ASSERT_NE(liveView, nullptr);
    EXPECT_EQ(liveView->GetImage(), &second.LiveView.LiveViewImage);
    Command(ID_CAMERA_LIVEVIEW)->trigger();
    EXPECT_TRUE(second.IsLiveViewOn());
    EXPECT_FALSE(View().Session.IsLiveViewOn());
    pane->Refresh();
    EXPECT_EQ(pane->Text(1, CCamerasPane::kState), "Live view");
    Command(ID_CAMERA_LIVEVIEW)->trigger();
    EXPECT_FALSE(second.IsLiveViewOn());
    EXPECT_TRUE(Prompts.Texts().isEmpty()) << qPrintable(Prompts.Texts().join("|"));
}

TEST_F(CamerasDockTest, ReleaseAllStoresOnePicturePerCameraInItsPlace)
{
    ASSERT_EQ(View().Cameras.ConnectedCount(), 2u);
    QAction* releaseAll = Command(ID_CAMERA_RELEASEALL);
    ASSERT_NE(releaseAll, nullptr);
    EXPECT_EQ(releaseAll->shortcut(), QKeySequence("Ctrl+Shift+C"));
    ASSERT_TRUE(releaseAll->isEnabled());
    releaseAll->trigger();
    ASSERT_TRUE(RunEventsUntil([&] { return FilesIn("6000001").size() == 1 && FilesIn("6000002").size() == 1; }, 10000));
    EXPECT_EQ(FilesIn("6000001"), QStringList{"img-0001.jpg"});
    EXPECT_EQ(FilesIn("6000002"), QStringList{"img-0001.jpg"});
    EXPECT_TRUE(Prompts.Texts().isEmpty()) << qPrintable(Prompts.Texts().join("|"));
    // The review shows the camera on show, its picture marked with its name.
    ASSERT_TRUE(RunEventsUntil([&] { return Review->StripCount() == 1; }, 10000));
    EXPECT_EQ(Review->StripText(0), "6000001: img-0001.jpg");
    ASSERT_TRUE(RunEventsUntil([&] { return Pane()->Text(1, CCamerasPane::kShots) == "1"; }, 5000));

    // A camera that refuses: the other stores its picture, and the refusal
    // names the camera.
    Sim("Camera2.RefuseRelease", "1");
    ASSERT_TRUE(RunEventsUntil([&] { return Command(ID_CAMERA_RELEASEALL)->isEnabled(); }, 5000));
    Command(ID_CAMERA_RELEASEALL)->trigger();
    ASSERT_TRUE(RunEventsUntil([&] { return FilesIn("6000001").size() == 2 && !Prompts.Texts().isEmpty(); }, 10000));
    EXPECT_EQ(FilesIn("6000002"), QStringList{"img-0001.jpg"});
    ASSERT_EQ(Prompts.Texts().size(), 1) << qPrintable(Prompts.Texts().join("|"));
    EXPECT_TRUE(Prompts.Texts().front().startsWith("6000002: ")) << qPrintable(Prompts.Texts().front());
}

TEST_F(CamerasDockTest, TheTimerReleasesBothCamerasWhicheverIsShown)
{
    CScopedClock clock{QDateTime(QDate(2026, 12, 17), QTime(10, 0, 0))};
    ASSERT_EQ(View().Cameras.ConnectedCount(), 2u);
    Pane()->Table()->setCurrentCell(1, CCamerasPane::kSerial);
    ASSERT_EQ(&View().Selected(), &View().Cameras.Session(1));
    Form->SetText(IDC_SERIES_COUNT, "2");
    Form->SetText(IDC_INTERVAL, "60");
    Form->SetText(IDC_START_DELAY, "5");
    Form->SetText(IDC_TRIGGER_DURATION, "10");
    Form->SetChecked(IDC_START_IMMEDIATELY, true);
    ASSERT_TRUE(Command(ID_CAMERA_TIMER)->isEnabled());
    Command(ID_CAMERA_TIMER)->trigger();
    ASSERT_TRUE(View().IsCommandChecked(ID_CAMERA_TIMER)) << qPrintable(Prompts.Texts().join("|"));

    View().OnTimer(TIMER_CAPTURE);
    ASSERT_TRUE(RunEventsUntil([&] { return FilesIn("6000001").size() == 1 && FilesIn("6000002").size() == 1; }, 10000));
    EXPECT_EQ(Form->GetText(IDC_TIMER_INFO), "Next image in 60 sec. 1 of 2 images");
    // Another camera chosen mid-series: the series and its status go on.
    Pane()->Table()->setCurrentCell(0, CCamerasPane::kSerial);
    EXPECT_TRUE(View().IsCommandChecked(ID_CAMERA_TIMER));
    clock.AdvanceMs(60000);
    View().OnTimer(TIMER_CAPTURE);
    ASSERT_TRUE(RunEventsUntil([&] { return FilesIn("6000001").size() == 2 && FilesIn("6000002").size() == 2; }, 10000));
    EXPECT_EQ(FilesIn("6000001"), (QStringList{"img-0001.jpg", "img-0002.jpg"}));
    EXPECT_EQ(FilesIn("6000002"), (QStringList{"img-0001.jpg", "img-0002.jpg"}));
    EXPECT_FALSE(View().IsCommandChecked(ID_CAMERA_TIMER));
    EXPECT_EQ(Form->GetText(IDC_TIMER_INFO), "");
    EXPECT_TRUE(Prompts.Texts().isEmpty()) << qPrintable(Prompts.Texts().join("|"));
}

TEST_F(CamerasDockTest, ANameTypedInTheDockStaysWithTheCamera)
{
    ASSERT_EQ(View().Cameras.ConnectedCount(), 2u);
    QTableWidgetItem* name = Pane()->Table()->item(1, CCamerasPane::kName);
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(name->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(Pane()->Table()->item(1, CCamerasPane::kSerial)->flags() & Qt::ItemIsEditable);
    name->setText("left");
    EXPECT_EQ(App().Settings.GetCameraName("6000002"), "left");
    EXPECT_EQ(Pane()->Text(1, CCamerasPane::kSerial), "6000002");
    // The same name for the other camera is refused: they would share a folder.
    Pane()->Table()->item(0, CCamerasPane::kName)->setText("left");
    EXPECT_EQ(Prompts.Texts(), QStringList{"Another camera is named left already."});
    EXPECT_EQ(App().Settings.GetCameraName("6000001"), QString());
    EXPECT_EQ(Pane()->Text(0, CCamerasPane::kName), "6000001");

    // Its pictures go to its folder under the new name.
    Command(ID_CAMERA_RELEASEALL)->trigger();
    // The cameras stay connected until every camera has answered.
    ASSERT_TRUE(RunEventsUntil(
        [&] { return FilesIn("left").size() == 1 && Command(ID_CAMERA_DISCONNECT)->isEnabled(); }, 10000));
    EXPECT_EQ(FilesIn("left"), QStringList{"img-0001.jpg"});

    // Disconnected, the dock goes (no several cameras); connected again, the
    // camera is known by its serial number and keeps its name.
    Command(ID_CAMERA_DISCONNECT)->trigger();
    EXPECT_EQ(View().Cameras.ConnectedCount(), 0u);
    EXPECT_FALSE(Dock->isVisible());
    EXPECT_FALSE(Command(ID_CAMERA_RELEASEALL)->isEnabled());
    Command(ID_CAMERA_CONNECT)->trigger();
    ASSERT_EQ(View().Cameras.ConnectedCount(), 2u);
    EXPECT_TRUE(Dock->isVisible());
    EXPECT_EQ(View().Cameras.Count(), 2u);
    EXPECT_EQ(Pane()->Text(1, CCamerasPane::kName), "left");
    EXPECT_EQ(Pane()->Text(1, CCamerasPane::kSerial), "6000002");
}

} // namespace
