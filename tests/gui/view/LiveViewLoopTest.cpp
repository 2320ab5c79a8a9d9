/*
 * Runs the live view worker against the simulated camera and checks what reaches the form, the
 * shared image and the recorded file. The worker decodes frames on its own thread and posts
 * repaint messages, so a test has to keep handling events while it waits for a condition. The
 * decoded image is shared between the threads and serves as its own lock, which a test takes
 * before it looks at it. The live view command is a toggle: the same call starts the worker and
 * ends it.
 */
#include "ViewFixture.h"

#include "recorder/MediaPlugins.h"

#include <QFileInfo>
#include <QProcess>
#include <gst/gst.h>

namespace {

class LiveViewLoopTest : public ViewFixture
{
protected:
    void SetUp() override
    {
        // The recorder needs GStreamer and Reelfeed before the view creates it.
        gst_init(nullptr, nullptr);
        RegisterOwnPlugins();
        ViewFixture::SetUp();
        // Zero lets the camera serve frames unpaced, so waiting for dozens of frames stays short.
        SetSim("LiveViewFps", "0");
    }

    // Lets the worker run, handling its repaint messages, until done() holds.
    template <typename Done> bool RunUntil(Done done, int timeoutMs = 10000) { return RunEventsUntil(done, timeoutMs); }
};

TEST_F(LiveViewLoopTest, FramesArriveAreDecodedAndRepaintedAndTheRateIsMeasured)
{
    // The control may have been repainted already while the form was set up, so the later check
    // counts from here.
    const int paintsBefore = Form.At(IDC_LIVEVIEW).Repaints;
    View->OnCommand(ID_CAMERA_LIVEVIEW);
    ASSERT_EQ(View->Session.LiveView.LiveViewRunning, 1);
    EXPECT_TRUE(Form.At(IDC_LIVEVIEW).Visible);
    ASSERT_TRUE(RunUntil([&] { return View->Session.LiveView.LiveViewFps > 0; }));
    {
        // Held just for this block. The worker needs the same lock to store a frame, so waiting
        // for further repaints with it held would stall the worker.
        std::lock_guard lock(View->Session.LiveView.LiveViewImage);
        EXPECT_EQ(View->Session.LiveView.LiveViewImage.GetWidth(), 640);
        EXPECT_EQ(View->Session.LiveView.LiveViewImage.GetHeight(), 426);
    }
    // Each decoded frame is repainted once its message comes through.
    EXPECT_TRUE(RunUntil([&] { return Form.At(IDC_LIVEVIEW).Repaints > paintsBefore + 50; }));
    EXPECT_TRUE(View->IsCommandEnabled(ID_FILE_RECORDLIVEVIEW));

    // Off: the worker ends, the camera leaves live view, the control stays visible and black.
    View->OnCommand(ID_CAMERA_LIVEVIEW);
    EXPECT_EQ(View->Session.LiveView.LiveViewRunning, 0);
    // A handle that is not joinable no longer stands for a running thread, so the worker is really
    // gone and not merely told to stop.
    EXPECT_FALSE(View->Session.LiveView.LiveViewThreadHandle.joinable());
    EXPECT_EQ(Sim("LiveViewState", nullptr), 0);
    {
        std::lock_guard lock(View->Session.LiveView.LiveViewImage);
        EXPECT_TRUE(View->Session.LiveView.LiveViewImage.IsNull());
    }
    EXPECT_TRUE(Form.At(IDC_LIVEVIEW).Visible);

    // On again: a new run measures from zero.
    View->OnCommand(ID_CAMERA_LIVEVIEW);
    // A rate left over from the first run would show up here, since a new one takes more than 50
    // frames.
    EXPECT_EQ(View->Session.LiveView.LiveViewFps, 0.0);
    View->OnCommand(ID_CAMERA_LIVEVIEW);
}

TEST_F(LiveViewLoopTest, FrameRateOnADrivenMillisecondClock)
{
    // The tick count starts at 100000 and moves only through SetTick, which makes the rates below
    // exact.
    CScopedClock clock(QDateTime(QDate(2026, 12, 16), QTime(10, 0)), 100000);
    // The 51st frame only takes the time stamp.
    View->Session.LiveView.FrameCount = 51;
    View->Session.LiveView.UpdateFrameRate();
    EXPECT_EQ(View->Session.LiveView.FpsTimeStamp, 100000u);
    EXPECT_EQ(View->Session.LiveView.LiveViewFps, 0.0);
    // Taking the time stamp does not reset the count, so the next frame brings it to 52.
    EXPECT_EQ(View->Session.LiveView.FrameCount, 51u);
    // The 52nd computes the rate over the time since then and starts counting again.
    View->Session.LiveView.FrameCount = 52;
    clock.SetTick(100000 + 2000);
    View->Session.LiveView.UpdateFrameRate();
    // 52 frames in 2000 ms are 26 per second.
    EXPECT_DOUBLE_EQ(View->Session.LiveView.LiveViewFps, 26.0);
    EXPECT_EQ(View->Session.LiveView.FrameCount, 0u);
    EXPECT_EQ(View->Session.LiveView.FpsTimeStamp, 102000u);
    // Across the wrap of the 32-bit counter.
    View->Session.LiveView.FrameCount = 51;
    View->Session.LiveView.FpsTimeStamp = 0xFFFFFC18u; // 1000 ms before the wrap
    // The unsigned difference survives the wrap: from 0xFFFFFC18 to 1000 is 1000 + 1000 = 2000 ms.
    // A time stamp is already set, so 51 frames give a rate at once, 51 / 2 = 25.5.
    clock.SetTick(1000);
    View->Session.LiveView.UpdateFrameRate();
    EXPECT_DOUBLE_EQ(View->Session.LiveView.LiveViewFps, 25.5);
}

TEST_F(LiveViewLoopTest, WrongShootingModeRefusesLiveView)
{
    SetSim("ShootingMode", "3");
    View->OnCommand(ID_CAMERA_LIVEVIEW);
    EXPECT_EQ(Prompts.Texts(), QStringList{"Can't switch to live view mode!\nPlease select single shot mode."});
    EXPECT_EQ(View->Session.LiveView.LiveViewRunning, 0);
    EXPECT_EQ(Sim("LiveViewState", nullptr), 0);
    EXPECT_GT(Form.At(IDC_LIVEVIEW).Repaints, 0); // laid out again all the same
}

TEST_F(LiveViewLoopTest, BadFramesAreSkippedAndTheLoopGoesOn)
{
    SetSim("FrameFault", "corrupt");
    SetSim("FrameFaultRepeat", "1");
    View->OnCommand(ID_CAMERA_LIVEVIEW);
    // Waits for frames served and not for frames shown, because none of these can be shown. More
    // than 20 served means the loop did not end at the first bad one.
    ASSERT_TRUE(RunUntil([&] { return Sim("FramesServed", nullptr) > 20; }));
    {
        std::lock_guard lock(View->Session.LiveView.LiveViewImage); // the worker decodes into it meanwhile
        EXPECT_TRUE(View->Session.LiveView.LiveViewImage.IsNull());
    }
    // Changed while the worker runs: the same run has to recover, without being started again.
    SetSim("FrameFault", "grey"); // greyscale frames are shown in colour form
    ASSERT_TRUE(RunUntil([&] {
        std::lock_guard lock(View->Session.LiveView.LiveViewImage);
        return !View->Session.LiveView.LiveViewImage.IsNull();
    }));
    View->OnCommand(ID_CAMERA_LIVEVIEW);
}

TEST_F(LiveViewLoopTest, SwitchingOffWhileRecordingFinishesTheFileFirst)
{
    View->OnCommand(ID_CAMERA_LIVEVIEW);
    // Recording is not available right after live view starts, so this waits for the command to be
    // enabled.
    ASSERT_TRUE(RunUntil([&] { return View->IsCommandEnabled(ID_FILE_RECORDLIVEVIEW); }));
    View->OnCommand(ID_FILE_RECORDLIVEVIEW);
    ASSERT_TRUE(View->Session.Recorder.IsRecording()) << qPrintable(Prompts.Texts().join("|"));
    EXPECT_TRUE(View->IsCommandEnabled(ID_FILE_STOPRECORDLIVEVIEW));
    EXPECT_FALSE(View->IsCommandEnabled(ID_CAMERA_CAPTURE));
    // The frames before the recording do not count, so the wait below is for more than 30 beyond
    // this number.
    const uint32_t served = uint32_t(Sim("FramesServed", nullptr));
    ASSERT_TRUE(RunUntil([&] { return uint32_t(Sim("FramesServed", nullptr)) > served + 30; }));
    View->OnCommand(ID_CAMERA_LIVEVIEW); // live view off stops the recording first
    EXPECT_FALSE(View->Session.Recorder.IsRecording());

    const QString file = Shots + "/liveview-record-000000.avi";
    ASSERT_TRUE(QFileInfo::exists(file));
    QProcess probe;
    // With -count_frames ffprobe decodes the stream and counts what it gets, so the last field
    // does not depend on the number in the file's header. An unfinished file would fail here.
    probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                            "stream=codec_tag_string,width,height,r_frame_rate,nb_read_frames", "-of", "csv=p=0", file});
    ASSERT_TRUE(probe.waitForFinished(30000));
    const QStringList fields = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().split(',');
    ASSERT_EQ(fields.size(), 5) << qPrintable(fields.join(","));
    EXPECT_EQ(fields[0], "MJPG");
    EXPECT_EQ(fields[1], "640");
    EXPECT_EQ(fields[2], "426");
    // The file has a fixed rate of 15, although the camera delivers unpaced.
    EXPECT_EQ(fields[3], "15/1");
    EXPECT_GE(fields[4].toInt(), 30);
}

TEST_F(LiveViewLoopTest, SourceRemovedDuringLiveViewStopsTheWorkerAndDisconnects)
{
    View->OnCommand(ID_CAMERA_LIVEVIEW);
    // A few frames first, so the worker is surely in its loop when the source goes away.
    ASSERT_TRUE(RunUntil([&] { return Sim("FramesServed", nullptr) > 5; }));
    SetSim("RemoveSource", "liveview");
    // Waits for both results, since the checks below need the camera disconnected and the worker
    // ended.
    ASSERT_TRUE(RunUntil([&] { return !View->Session.CamControl.IsSourceSelected() && View->Session.LiveView.LiveViewRunning == 0; }));
    EXPECT_EQ(Form.GetText(IDC_DEVICE), "Device: - No device selected -");
    std::lock_guard lock(View->Session.LiveView.LiveViewImage);
    EXPECT_TRUE(View->Session.LiveView.LiveViewImage.IsNull());
}

} // namespace
