// The camera control against the simulated camera module.
#include "CameraTestSupport.h"

#include "camera/DeviceInit.h"

#include <QElapsedTimer>

#include <thread>

namespace {

using CamControlTest = CSimCameraTest;

// The first item under the source as the camera lists it (0 when none).
uint32_t FirstItem(CNKCamControl& control)
{
    uint32_t id = 0;
    EXPECT_TRUE(GetFirstItemId(control.m_pRefSrc, id));
    return id;
}

TEST_F(CamControlTest, FindsTheSimulatedCameraAndDrivesIt)
{
    App().Settings.ModuleFolders = QStringList{SimModuleFolder()};
    App().Settings.LastModelIndex = 0;
    CNKCamControl control;
    CDeviceState device;
    ASSERT_EQ(InitDevice(control, device), ERROR_SUCCESS);
    ASSERT_TRUE(control.IsSourceSelected());
    EXPECT_EQ(device.LiveViewSupported, 1);
    EXPECT_EQ(device.AfCaptureSupported, 1);
    EXPECT_EQ(Sim("ClientReady"), 1);

    EXPECT_EQ(control.GetDeviceName(), QStringLiteral("Simulated D800"));
    EXPECT_EQ(control.GetBatteryLevel(), 80);
    EXPECT_EQ(control.GetShootingMode(), 0);
    Sim("ShootingMode", "4");
    EXPECT_EQ(control.GetShootingMode(), 4);
    EXPECT_EQ(control.GetLiveViewMode(), 1);

    EXPECT_EQ(control.GetLiveViewState(), 0u);
    ASSERT_TRUE(control.StartLiveView());
    EXPECT_EQ(control.GetLiveViewState(), 1u);
    EXPECT_EQ(Sim("LiveViewState"), 1);
    ASSERT_TRUE(control.StopLiveView());
    EXPECT_EQ(control.GetLiveViewState(), 0u);
    EXPECT_EQ(Sim("LiveViewState"), 0);

    // Release the shutter: the camera stores a new item under the source,
    // which announces it with an event; the control opens it.
    EXPECT_EQ(FirstItem(control), 0u);
    ASSERT_EQ(control.Capture(), ERROR_SUCCESS);
    EXPECT_EQ(Sim("ShotCount"), 1);
    const uint32_t item = FirstItem(control);
    ASSERT_NE(item, 0u);
    EXPECT_EQ(Sim("ItemCount"), 1);
    CMaidObject* opened = FindChild(control.m_pRefSrc, item);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->GetObjectType(), uint32_t(kNkMAIDObjectType_Item));
    uint32_t dataId = 0;
    EXPECT_TRUE(GetDataObjectId(opened, dataId));
    EXPECT_EQ(dataId, 1u);

    // A refused release is a failure.
    Sim("RefuseRelease", "1");
    EXPECT_EQ(control.Capture(), ERROR_BAD_COMMAND);

    control.CloseModule();
    EXPECT_FALSE(control.IsSourceSelected());
    EXPECT_EQ(Sim("OpenObjects"), 0);
}

TEST_F(CamControlTest, CapabilityListReadAgainAfterMinus124)
{
    // The count command or the description command asks once for a new read.
    for (const char* command : {"3", "4"}) {
        SCOPED_TRACE(command);
        Sim("CapListRetry", command);
        CNKCamControl control;
        ASSERT_EQ(control.OpenModule(SimModulePath()), ERROR_SUCCESS);
        EXPECT_NE(GetCapInfo(control.m_pRefMod, kNkMAIDCapability_Children), nullptr);
        EXPECT_EQ(control.SelectSource(), ERROR_SUCCESS);
        EXPECT_EQ(control.GetDeviceName(), QStringLiteral("Simulated D800"));
    }
}

TEST_F(CamControlTest, WaitedCommandAnsweredWithOneFails)
{
    CNKCamControl control;
    Connect(control);
    int32_t level = 0;
    Sim("AnswerPending", "1");
    EXPECT_FALSE(CommandCapGet(control.m_pRefSrc, kNkMAIDCapability_BatteryLevel,
                               kNkMAIDDataType_IntegerPtr, &level));
    // The next read is answered with 0 again.
    EXPECT_EQ(control.GetBatteryLevel(), 80);
    // A start may be accepted with 1 and still succeeds.
    Sim("AnswerPending", "-1");
    EXPECT_TRUE(CommandCapStart(control.m_pRefSrc, kNkMAIDCapability_Capture));
    Sim("AnswerPending", "0");
    EXPECT_EQ(Sim("ShotCount"), 1);
}

TEST_F(CamControlTest, ModuleWithoutSource)
{
    Sim("NoSource", "1");
    CNKCamControl control;
    ASSERT_EQ(control.OpenModule(SimModulePath()), ERROR_SUCCESS);
    ClearLog();
    EXPECT_EQ(control.SelectSource(), ERROR_NOT_FOUND);
    EXPECT_FALSE(control.IsSourceSelected());
    EXPECT_EQ(LogLines(), (QStringList{"--> CNKCamControl::SelectSource()",
                                       "<- CNKCamControl::SelectSource() stEnum.ulElements == 0, returns ERROR_NOT_FOUND"}));
    // Without a source every reading gives its failure value.
    EXPECT_EQ(control.GetBatteryLevel(), 0);
    EXPECT_EQ(control.GetLiveViewState(), 0u);
    EXPECT_EQ(control.GetLiveViewMode(), -1);
    EXPECT_EQ(control.GetShootingMode(), -1);
    EXPECT_FALSE(control.StartLiveView());
    EXPECT_FALSE(control.StopLiveView());
    EXPECT_EQ(control.GetDeviceName(), QString());
    EXPECT_EQ(control.Capture(), ERROR_BAD_COMMAND);
    EXPECT_EQ(control.AutoFocus(), ERROR_BAD_COMMAND);
    EXPECT_EQ(control.AFCapture(), ERROR_BAD_COMMAND);

    control.CloseModule();
    ClearLog();
    EXPECT_EQ(control.SelectSource(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(LogLines(), (QStringList{"--> CNKCamControl::SelectSource()", "<- CNKCamControl::SelectSource() returns 6"}));
}

TEST_F(CamControlTest, SelectSourceLogsSuccess)
{
    CNKCamControl control;
    ASSERT_EQ(control.OpenModule(SimModulePath()), ERROR_SUCCESS);
    ClearLog();
    ASSERT_EQ(control.SelectSource(), ERROR_SUCCESS);
    EXPECT_EQ(control.m_ulSourceId, 1u);
    EXPECT_EQ(LogLines(), (QStringList{"--> CNKCamControl::SelectSource()",
                                       "\t\tCNKCamControl::SelectSource() Source object is opened.",
                                       "<- CNKCamControl::SelectSource() returns ERROR_SUCCESS",
                                       "<- CNKCamControl::SelectSource() returns 0"}));
    // Selecting again closes the old source object first and opens it anew.
    ASSERT_EQ(control.SelectSource(), ERROR_SUCCESS);
    EXPECT_EQ(control.m_pRefMod->m_children.size(), 1u);
    EXPECT_EQ(control.ReleaseSource(), ERROR_SUCCESS);
    EXPECT_TRUE(control.m_pRefMod->m_children.empty());
    EXPECT_EQ(Sim("OpenObjects"), 1);
}

TEST_F(CamControlTest, SourceRemovalReportedOnceAndSourceDropped)
{
    CNKCamControl control;
    CEventCounter events(control);
    Connect(control);
    Sim("RemoveSource", "now");
    // Any waited command steps the module, which then reports the removal.
    control.GetBatteryLevel();
    EXPECT_EQ(events.SourceRemoved, 1);
    EXPECT_EQ(events.RemovedOnThread, QThread::currentThread());
    EXPECT_FALSE(control.IsSourceSelected());
    EXPECT_TRUE(control.m_pRefMod->m_children.empty());
    EXPECT_EQ(Sim("OpenObjects"), 1);
    // Later calls see no camera and report nothing more.
    EXPECT_EQ(control.GetBatteryLevel(), 0);
    EXPECT_EQ(control.ReleaseSource(), ERROR_SUCCESS);
    QCoreApplication::processEvents();
    EXPECT_EQ(events.SourceRemoved, 1);
}

TEST_F(CamControlTest, SourceRemovedDuringWorkerWaitReachesOwnerThread)
{
    CNKCamControl control;
    CEventCounter events(control);
    Connect(control);
    Sim("RemoveSource", "now");
    std::thread worker([&] { control.GetLiveViewState(); });
    worker.join();
    // The worker dropped the source at once, but the view hears of it only
    // on its own thread.
    EXPECT_FALSE(control.IsSourceSelected());
    EXPECT_EQ(events.SourceRemoved, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(events.SourceRemoved, 1);
    EXPECT_EQ(events.RemovedOnThread, QThread::currentThread());
}

TEST_F(CamControlTest, HungModuleFailsWithinTheBound)
{
    CNKCamControl control;
    Connect(control);
    SetCompletionTimeoutMs(200);
    Sim("Hang", "1");
    EXPECT_EQ(control.GetBatteryLevel(), 0);
    EXPECT_EQ(control.GetDeviceName(), QString());
    EXPECT_FALSE(control.StartLiveView());
    EXPECT_EQ(control.Capture(), ERROR_BAD_COMMAND);
    // The held work runs again: the late completions of the abandoned waits
    // arrive and change nothing; the camera answers again.
    Sim("Hang", "0");
    EXPECT_EQ(control.GetBatteryLevel(), 80);
    EXPECT_EQ(control.GetDeviceName(), QStringLiteral("Simulated D800"));
}

TEST_F(CamControlTest, CapabilitySetChangeReadsTheListAgain)
{
    CNKCamControl control;
    Connect(control);
    ASSERT_EQ(control.GetBatteryLevel(), 80);
    Sim("ToggleCapability", "0x31");
    // The step of this read brings the event; the list is read again after it.
    control.GetDeviceName();
    EXPECT_EQ(GetCapInfo(control.m_pRefSrc, kNkMAIDCapability_BatteryLevel), nullptr);
    EXPECT_EQ(control.GetBatteryLevel(), 0);
    Sim("ToggleCapability", "0x31");
    control.GetDeviceName();
    EXPECT_EQ(control.GetBatteryLevel(), 80);
}

TEST_F(CamControlTest, UserQuestionWithoutAnswerReturns)
{
    // Standard input at its end: the question is answered with Cancel.
    FILE* saved = std::freopen("/dev/null", "r", stdin);
    ASSERT_NE(saved, nullptr);
    CNKCamControl control;
    Connect(control);
    Sim("AskUser", "1");
    control.GetBatteryLevel();
    EXPECT_EQ(Sim("LastAnswer"), kNkMAIDAnswer_Cancel);
}

} // namespace
