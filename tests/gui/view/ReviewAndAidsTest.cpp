// The review pane and the live view aids in the window, with the simulated
// camera: aid toggles from the settings store, Ctrl+click moving the camera's
// AF point, and each shot reviewed (a raw file, a JPEG, a file without a
// picture).
#include "TestJpeg.h"
#include "TestSupport.h"
#include "app/MainFrame.h"
#include "app/Resources.h"
#include "base/AppContext.h"
#include "camera/CameraSettings.h"
#include "display/ImageStatic.h"
#include "display/LiveViewAids.h"
#include "HeldSimCamera.h"
#include "view/CaptureForm.h"
#include "view/FormIds.h"
#include "view/LiveViewTools.h"
#include "view/ReviewPane.h"
#include "view/ShutterlaneView.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds the full window with review pane and live view aids around a simulated camera. SetUp
// prepares settings and camera but no window, so a test can still change either before it calls
// Open(), which is when the window picks them up. Form, Tools() and LiveView() can be used only
// after Open().
class ReviewAndAidsTest : public ::testing::Test
{
protected:
    QTemporaryDir Dir;
    CRecordingPrompt Prompts;
    CHeldSimCamera Sim;
    std::unique_ptr<CMainFrame> Frame;
    // Form and Pane are plain pointers into the window. The frame takes the form over in SetView,
    // so nothing here deletes them, and they are no longer valid once Frame is reset.
    CCaptureForm* Form = nullptr;
    CReviewPane* Pane = nullptr;

    void SetUp() override
    {
        CAppSettings& s = App().Settings;
        s.SetImageFolder(Dir.path());
        s.SetImagePrefix("img-");
        s.LastModelIndex = 0;
        s.ModuleFolders = QStringList{CAppSettings::GetAppFolder() + "/mod"};
        ASSERT_TRUE(Sim.Load()) << Sim.Error;
        // Unpaced frames by default; a test that wants a steady rate sets its own before Open().
        Sim("LiveViewFps", "0");
        Sim("CaptureDelayMs", "5");
        Sim("BatteryDrainSeconds", "0");
    }

    // Order matters: the form goes into the frame first, then the commands and the review pane are
    // attached, and InitialUpdate starts the view when all of them are in place.
    void Open()
    {
        Frame = std::make_unique<CMainFrame>();
        Form = new CCaptureForm;
        Frame->SetView(Form);
        Form->ConnectCommands(*Frame);
        Pane = InstallReviewAndAids(*Frame, *Form);
        Form->InitialUpdate();
        Frame->resize(1200, 800);
        Frame->show();
        Frame->activateWindow();
        // Key presses and shortcuts go to the active window, so a test must not go on before this
        // one is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(Frame.get()));
    }

    // Looked up among the form's children at each call, so no further pointer has to be kept in
    // step with the window.
    CLiveViewTools* Tools() const { return Form->findChild<CLiveViewTools*>(); }
    CImageStatic* LiveView() const { return qobject_cast<CImageStatic*>(Form->Control(IDC_LIVEVIEW)); }

    void TearDown() override
    {
        // The window goes first, while the camera is still loaded, because its view may hold an
        // open connection to it.
        Frame.reset();
        Sim.Release();
    }
};

TEST_F(ReviewAndAidsTest, AidTogglesComeBackFromTheSettingsStore)
{
    CAppSettings& s = App().Settings;
    s.ShowGrid = 1;
    s.ShowHistogram = 0;
    s.FocusPeaking = 1;
    s.Magnifier = 1;
    s.PeakingThreshold = 120;
    s.Save();
    // Overwrites the values in memory after saving, so that the grid, peaking, magnifier and
    // threshold values seen later can only have come from Load().
    s.ShowGrid = s.FocusPeaking = s.Magnifier = 0;
    s.PeakingThreshold = 60;
    s.Load();
    Open();

    CLiveViewTools* tools = Tools();
    ASSERT_NE(tools, nullptr);
    // The analysis settings belong to the live view runner. Checking them shows that a toggle gets
    // as far as the frame processing and does not stop at the menu item.
    CLiveViewRunner& live = Form->View().Session.LiveView;
    EXPECT_TRUE(Frame->CommandAction(ID_VIEW_GRID)->isChecked());
    EXPECT_FALSE(Frame->CommandAction(ID_VIEW_HISTOGRAM)->isChecked());
    EXPECT_TRUE(Frame->CommandAction(ID_VIEW_PEAKING)->isChecked());
    EXPECT_TRUE(Frame->CommandAction(ID_VIEW_MAGNIFIER)->isChecked());
    EXPECT_TRUE(tools->State().Grid);
    EXPECT_TRUE(tools->State().MagnifierOn);
    EXPECT_TRUE(live.Analysis.PeakingOn);
    EXPECT_FALSE(live.Analysis.HistogramOn);
    EXPECT_EQ(live.Analysis.PeakingThreshold, 120);
    EXPECT_EQ(tools->ThresholdSlider()->value(), 120);

    // A toggle on the tool bar reaches the worker and the store at once.
    Frame->CommandAction(ID_VIEW_HISTOGRAM)->trigger();
    Frame->CommandAction(ID_VIEW_GRID)->trigger();
    tools->ThresholdSlider()->setValue(90);
    EXPECT_TRUE(live.Analysis.HistogramOn);
    EXPECT_EQ(live.Analysis.PeakingThreshold, 90);
    // A second settings object filled from the store shows what was written, whatever
    // App().Settings holds in memory.
    CAppSettings stored;
    stored.Load();
    EXPECT_EQ(stored.ShowHistogram, 1);
    EXPECT_EQ(stored.ShowGrid, 0);
    // Peaking and magnifier were not touched after opening and must come through the other
    // toggles' saves unchanged.
    EXPECT_EQ(stored.FocusPeaking, 1);
    EXPECT_EQ(stored.Magnifier, 1);
    EXPECT_EQ(stored.PeakingThreshold, 90);
}

TEST_F(ReviewAndAidsTest, CtrlClickMovesTheCamerasAfPointAndTheFrameRateShows)
{
    Open();
    Frame->CommandAction(ID_CAMERA_LIVEVIEW)->trigger();
    CImageStatic* control = LiveView();
    ASSERT_NE(control, nullptr);
    CCaptureSession& session = Form->View().Session;
    // The target rectangle stays empty until a frame is shown, and the click position below is
    // worked out from it.
    ASSERT_TRUE(RunEventsUntil([&] { return !control->Shown().Target.isEmpty(); }, 10000));
    // The camera's own AF point is read at the first frame: the simulated
    // camera starts at 320,213.
    ASSERT_TRUE(RunEventsUntil([&] { return Tools()->State().AfPoint.has_value(); }, 10000));
    EXPECT_EQ(*Tools()->State().AfPoint, QPoint(320, 213));

    const CImageStatic::CShownPart shown = control->Shown();
    // A quarter across and three quarters down: off centre and different in each direction, so
    // swapped axes or a point left at its start in the middle would be noticed.
    const QPoint click = shown.Target.topLeft() + QPoint(shown.Target.width() / 4, shown.Target.height() * 3 / 4);
    // Turns the position in the control into frame coordinates, using the part of the frame shown
    // and the place where it is drawn. The point lies inside the target, so there is a value to
    // take.
    const QPoint expected = *FramePointAt(click, shown.Source, shown.Target);
    QTest::mouseClick(control, Qt::LeftButton, Qt::ControlModifier, click);
    QPoint camera;
    // Asks the camera itself, so the check does not rest on the position that the tools remember.
    ASSERT_TRUE(CCameraSettings(session.CamControl).ReadAfPoint(camera).Ok());
    EXPECT_EQ(camera, expected);
    EXPECT_EQ(*Tools()->State().AfPoint, expected);
    // The same click without Ctrl would magnify. With Ctrl it must only move the AF point.
    EXPECT_EQ(Tools()->State().Zoom, 0);

    // The frame rate once measured (the simulated camera unpaced).
    EXPECT_TRUE(RunEventsUntil([&] { return Frame->SecondPane()->text().contains(" fps"); }, 20000))
        << qPrintable(Frame->SecondPane()->text());
    Frame->CommandAction(ID_CAMERA_LIVEVIEW)->trigger();
    // Switching live view off has to clear the rate, or the pane would go on showing an old
    // number.
    EXPECT_TRUE(RunEventsUntil([&] { return Frame->SecondPane()->text().isEmpty(); }, 5000));
    EXPECT_TRUE(Prompts.Taken().empty());
}

TEST_F(ReviewAndAidsTest, FullScreenKeepsTheMagnifierAndEscapeLeavesItFirst)
{
    Sim("LiveViewFps", "10");
    // Set before Open(), which carries it over into the tools. The click further down magnifies
    // only with this on.
    App().Settings.Magnifier = 1;
    Open();
    Frame->CommandAction(ID_CAMERA_LIVEVIEW)->trigger();
    CImageStatic* control = LiveView();
    ASSERT_TRUE(RunEventsUntil([&] { return !control->Shown().Target.isEmpty(); }, 10000));

    QTest::keyClick(control, Qt::Key_F11);
    ASSERT_TRUE(Frame->IsPicturesFullScreen());
    EXPECT_TRUE(Frame->CommandAction(ID_VIEW_FULLSCREEN)->isChecked());
    // Lets the full-screen layout take effect. The picture's rectangle is read next and would
    // otherwise still be the one from the smaller window.
    QApplication::processEvents();
    // A click still magnifies; Escape shows the whole frame again, then
    // leaves full screen.
    const QRect picture = control->Shown().Target;
    QTest::mouseClick(control, Qt::LeftButton, {}, picture.center());
    EXPECT_EQ(Tools()->State().Zoom, 1);
    EXPECT_TRUE(Frame->IsPicturesFullScreen());
    // One Escape does one thing: while zoomed in it only resets the zoom, and full screen stays
    // until the next press.
    QTest::keyClick(control, Qt::Key_Escape);
    EXPECT_EQ(Tools()->State().Zoom, 0);
    EXPECT_TRUE(Frame->IsPicturesFullScreen());
    QTest::keyClick(control, Qt::Key_Escape);
    EXPECT_FALSE(Frame->IsPicturesFullScreen());
    EXPECT_FALSE(Frame->CommandAction(ID_VIEW_FULLSCREEN)->isChecked());
    // Outside full screen Escape is the magnifier's alone.
    QTest::keyClick(control, Qt::Key_Escape);
    EXPECT_FALSE(Frame->IsPicturesFullScreen());
    // The tool bar's button goes there too.
    Frame->CommandAction(ID_VIEW_FULLSCREEN)->trigger();
    EXPECT_TRUE(Frame->IsPicturesFullScreen());
    Frame->CommandAction(ID_VIEW_FULLSCREEN)->trigger();
    EXPECT_FALSE(Frame->IsPicturesFullScreen());
    EXPECT_TRUE(Prompts.Taken().empty());
}

TEST_F(ReviewAndAidsTest, ReviewDockCanBeHiddenAndShownAgain)
{
    Open();
    // Found by its object name, so renaming the dock breaks this lookup.
    auto* dock = Frame->findChild<QDockWidget*>("ReviewDock");
    ASSERT_NE(dock, nullptr);
    QAction* shown = Frame->CommandAction(ID_VIEW_REVIEW);
    EXPECT_TRUE(shown->isEnabled());
    EXPECT_TRUE(shown->isChecked());
    EXPECT_TRUE(dock->features().testFlag(QDockWidget::DockWidgetClosable));
    EXPECT_LE(dock->minimumSizeHint().width(), 240) << "the review can be narrowed";
    // Before the first picture it says what will appear.
    EXPECT_TRUE(Pane->PictureText().startsWith("No picture yet.")) << qPrintable(Pane->PictureText());

    // Taken before the dock closes, to compare with the width after the layout has changed.
    const int liveViewWidth = LiveView()->width();
    dock->close(); // its title bar's button
    // The action's check mark and the new widths are looked at only after pending events, layout
    // requests among them, have been handled.
    QApplication::processEvents();
    EXPECT_FALSE(shown->isChecked());
    EXPECT_GT(LiveView()->width(), liveViewWidth) << "the live view takes the room";
    shown->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(dock->isVisible());
    EXPECT_TRUE(shown->isChecked());
}

TEST_F(ReviewAndAidsTest, EachShotIsReviewedAndUnreadableFilesSayNoPreview)
{
    Sim("ImageQuality", "RAW");
    Sim("ExposureMode", "M");
    Sim("ShutterSpeed", "1/250");
    Sim("Iso", "800");
    Open();
    ASSERT_NE(Pane, nullptr);
    QStringList shown;
    // The pane loads files in the background of the event loop, so each step below waits until the
    // path turns up in this list before it looks at the pane.
    QObject::connect(Pane, &CReviewPane::Shown, [&](const QString& path) { shown << path; });

    // A raw shot: its picture, name, exposure and histogram.
    Frame->CommandAction(ID_CAMERA_CAPTURE)->trigger();
    const QString raw = Dir.filePath("img-0001.nef");
    ASSERT_TRUE(RunEventsUntil([&] { return shown.contains(raw); }, 20000));
    EXPECT_EQ(Pane->ShownPath(), raw);
    EXPECT_TRUE(Pane->HasPreview());
    EXPECT_TRUE(Pane->CaptionText().startsWith("img-0001.nef")) << qPrintable(Pane->CaptionText());
    EXPECT_TRUE(Pane->CaptionText().contains("1/250 s")) << qPrintable(Pane->CaptionText());
    EXPECT_TRUE(Pane->CaptionText().contains("ISO 800")) << qPrintable(Pane->CaptionText());
    // The histogram is worked out again from the saved file, so the pane's text is compared with
    // the stored picture and not with a fixed string.
    EXPECT_EQ(Pane->HistogramText(),
              HistogramSummary(ReadStoredPicture(raw, EStoredFileKind::Raw, 0).Histogram));
    EXPECT_EQ(Pane->ShownImage().size(), QSize(1200, 800));

    // A JPEG and a file without a picture, as transfers would bring them.
    const QString jpeg = Dir.filePath("other.jpg"), broken = Dir.filePath("broken.nef");
    {
        const std::vector<uint8_t> bytes = MakeTestJpeg(320, 200);
        QFile f(jpeg);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        QFile b(broken);
        ASSERT_TRUE(b.open(QIODevice::WriteOnly));
        // Has the name of a raw file but no picture inside, so the failure comes from the content
        // and not from a missing file.
        b.write("not a picture at all");
    }
    // Both files went out of scope above, which flushed and closed them, so the pane reads them
    // complete.
    Pane->AddPicture(jpeg, EStoredFileKind::Jpeg);
    ASSERT_TRUE(RunEventsUntil([&] { return shown.contains(jpeg); }, 20000));
    EXPECT_TRUE(Pane->HasPreview());
    EXPECT_EQ(Pane->ShownImage().size(), QSize(320, 200));
    // The text stands in for a picture, so it has to be empty while one is shown.
    EXPECT_TRUE(Pane->PictureText().isEmpty());

    Pane->AddPicture(broken, EStoredFileKind::Raw);
    ASSERT_TRUE(RunEventsUntil([&] { return shown.contains(broken); }, 20000));
    EXPECT_FALSE(Pane->HasPreview());
    // Without readable data the caption is the bare file name, with no exposure values after it.
    EXPECT_EQ(Pane->CaptionText(), "broken.nef");
    EXPECT_EQ(Pane->PictureText(), "broken.nef\nno preview");

    // The strip keeps all three; stepping back reads the raw again.
    ASSERT_EQ(Pane->StripCount(), 3);
    EXPECT_EQ(Pane->StripPath(0), raw);
    // The raw path is already in the list from the first shot. Without clearing it the wait below
    // would end at once, before the file is read again.
    shown.clear();
    Pane->ShowStripEntry(0);
    ASSERT_TRUE(RunEventsUntil([&] { return shown.contains(raw); }, 20000));
    EXPECT_TRUE(Pane->HasPreview());

    // Clipping marks: the simulated card's white patches turn red.
    Pane->SetClippingShown(true);
    const QImage marked = Pane->ShownImage();
    int red = 0;
    // Every fourth pixel in each direction is enough: of 1200 by 800 pixels it looks at 300 by
    // 200, or 60000. Pure red is compared exactly, so reddish parts of the picture do not count.
    for (int y = 0; y < marked.height(); y += 4)
        for (int x = 0; x < marked.width(); x += 4)
            red += marked.pixel(x, y) == qRgb(255, 0, 0);
    EXPECT_GT(red, 0);
    EXPECT_TRUE(Prompts.Taken().empty());
}

TEST(ReviewPane, StripKeepsTheLastPictures)
{
    QTemporaryDir dir;
    CReviewPane pane(nullptr, 3);
    QStringList shown;
    QObject::connect(&pane, &CReviewPane::Shown, [&](const QString& path) { shown << path; });
    pane.show();
    const std::vector<uint8_t> bytes = MakeTestJpeg(64, 48);
    for (int i = 1; i <= 5; ++i) {
        const QString path = dir.filePath(QStringLiteral("%1.jpg").arg(i));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        // Writes out the buffered bytes before the pane is given the path, since it may start
        // reading right away.
        f.close();
        pane.AddPicture(path, EStoredFileKind::Jpeg);
    }
    // Asks for one signal and not five, so the test does not count on each picture being displayed
    // when they come in quick succession. An empty loader queue tells that the last one is done.
    ASSERT_TRUE(RunEventsUntil([&] { return pane.Loader().Pending() == 0 && shown.size() >= 1; }, 20000));
    ASSERT_EQ(pane.StripCount(), 3);
    EXPECT_EQ(pane.StripPath(0), dir.filePath("3.jpg"));
    EXPECT_EQ(pane.StripPath(2), dir.filePath("5.jpg"));
    EXPECT_EQ(pane.ShownPath(), dir.filePath("5.jpg"));
}

} // namespace
