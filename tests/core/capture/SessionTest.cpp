// The capture session as both front ends drive it, without a window: the
// series plan's errors, the files one shot stores, and two sessions side by
// side in one process.
#include "../camera/FakeModule.h"
#include "TestSupport.h"
#include "base/AppContext.h"
#include "camera/MaidCommands.h"
#include "capture/CaptureSession.h"
#include "HeldSimCamera.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace {

using EKind = CPlanError::EKind;

// The default duration of 10 is the lowest value accepted, so a case that leaves it out fails on
// the field it is about.
CSeriesFields Fields(const char* count, const char* interval, const char* delay, const char* duration = "10")
{
    CSeriesFields fields;
    fields.ImageCount = count;
    fields.Interval = interval;
    fields.StartDelay = delay;
    fields.TriggerDuration = duration;
    return fields;
}

// Each faulty row shows the first error found, so the order of the checks matters as much as the
// limits. The rows sit just outside a limit where they can, such as 432001 against 432000 and 9
// against 10.
TEST(SeriesPlanTest, FieldsAreCheckedInTheFormsOrderWithTheFormsMessages)
{
    struct Case { CSeriesFields fields; EKind kind; const char* message; } cases[] = {
        {Fields("3", "60", "5"), EKind::None, ""},
        {Fields("x", "60", "5"), EKind::NotPositiveInteger, "Please enter a positive integer."},
        {Fields("+3", "60", "5"), EKind::NotPositiveInteger, "Please enter a positive integer."},
        {Fields("0", "60", "5"), EKind::OutOfRange, "Please enter an integer between 1 and 4294967295."},
        {Fields("3", "432001", "5"), EKind::OutOfRange, "Please enter an integer between 1 and 432000."},
        {Fields("3", "", "x"), EKind::NotPositiveInteger, "Please enter a positive integer."}, // interval first
        {Fields("3", "60", "abc"), EKind::NotInteger, "Please enter an integer."},
        {Fields("3", "60", "-1"), EKind::OutOfRange, "Please enter an integer between 2 and 300."},
        {Fields("3", "60", "301"), EKind::OutOfRange, "Please enter an integer between 2 and 300."},
        {Fields("3", "60", "5", "9"), EKind::OutOfRange, "Please enter an integer between 10 and 100000."},
    };
    for (const Case& c : cases) {
        CSeriesPlan plan;
        uint32_t duration = 0;
        const CPlanError error = ReadSeriesFields(c.fields, plan, duration);
        EXPECT_EQ(error.Kind, c.kind) << qPrintable(c.fields.ImageCount + "/" + c.fields.Interval + "/" + c.fields.StartDelay);
        // An error converts to true when its kind is not None. Only the first row takes the other
        // branch, which is why the values there can be fixed numbers.
        if (error) {
            const CUserMessage message = PlanErrorMessage(error);
            EXPECT_EQ(message.Text, c.message);
            EXPECT_EQ(message.Caption, "Shutterlane");
            EXPECT_EQ(message.Icon, PromptIcon::Warning);
        } else {
            EXPECT_EQ(plan.ImageCount, 3u);
            EXPECT_EQ(plan.IntervalSeconds, 60u);
            EXPECT_EQ(plan.StartDelaySeconds, 5);
            EXPECT_EQ(duration, 10u);
        }
    }
}

// A session on the simulated camera of the build's module folder, with the
// capture folder and the log in a temporary folder.
class SessionTest : public ::testing::Test
{
protected:
    QTemporaryDir Dir;
    QString Shots;
    CHeldSimCamera Sim;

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
        s.TriggerCOMPort = 0;
        ASSERT_TRUE(Sim.Load()) << Sim.Error;
        Sim("CaptureDelayMs", "5");
    }
    void TearDown() override
    {
        Sim.Release();
    }

    // Polls the session until a transfer has ended.
    static bool PollUntilTransferred(CCaptureSession& session, const std::vector<CTransferResult>& results)
    {
        // It ends as soon as results holds anything, so it serves for the first transfer of a test
        // only. The caller must have connected results to TransferEnded before the shot. False
        // means that 10 seconds passed without one.
        return RunEventsUntil([&] {
            session.PollCamera();
            return !results.empty();
        }, 10000);
    }
};

// One plan is changed step by step and offered to the same series, so this also shows that a
// refusal leaves the series able to accept a good plan afterwards.
TEST_F(SessionTest, APlanTheSeriesCannotKeepIsRefusedWithItsReason)
{
    // The clock is set to 10:00:00, which makes the start time of 9:59:59 exactly one second too
    // late on any day the test runs.
    CScopedClock clock(QDateTime(QDate(2026, 12, 16), QTime(10, 0, 0)));
    CCaptureSession session;
    session.Open();
    ASSERT_EQ(session.Connect(), 0u);
    CSeriesPlan plan;
    plan.Start = ESeriesStart::AtTime;
    plan.StartDate = QDate(2026, 12, 16);
    plan.StartTime = QTime(9, 59, 59);
    CPlanError error = session.Series.Start(plan);
    EXPECT_EQ(error.Kind, EKind::InvalidStartTime);
    EXPECT_EQ(PlanErrorMessage(error).Text, "Invalid start time!");
    EXPECT_EQ(PlanErrorMessage(error).Caption, "Error");
    // An invalid date is a different error from a time that has passed, and has to be reported as
    // such although the time is still 9:59:59.
    plan.StartDate = QDate(); // no date at all
    EXPECT_EQ(session.Series.Start(plan).Kind, EKind::InvalidArgument);
    plan.Start = ESeriesStart::AfterDelay;
    // One below the lowest delay of 2 seconds. Start checks the limits itself, so a plan that did
    // not come through ReadSeriesFields is held to them too.
    plan.StartDelaySeconds = 1;
    EXPECT_EQ(session.Series.Start(plan).Kind, EKind::OutOfRange);
    plan.IntervalSeconds = 0;
    EXPECT_EQ(session.Series.Start(plan).Kind, EKind::OutOfRange);
    EXPECT_FALSE(session.Series.IsRunning());

    // A plan that fits starts the series.
    plan = CSeriesPlan();
    plan.ImageCount = 2;
    // Start returns the error, so false means that the series was started. The defaults of a new
    // plan are valid, and only the number of images is changed.
    EXPECT_FALSE(session.Series.Start(plan));
    EXPECT_TRUE(session.Series.IsRunning());
    session.Close();
}

// The result has to carry all a front end shows after a shot, so that it need not ask the session
// again.
TEST_F(SessionTest, OneShotReportsEveryFileItStoredAsAValue)
{
    Sim("Jpeg", "1");
    CCaptureSession session;
    std::vector<CTransferResult> results;
    QObject::connect(&session, &CCaptureSession::TransferEnded,
                     [&](const CTransferResult& result) { results.push_back(result); });
    session.Open();
    ASSERT_EQ(session.Connect(), 0u);
    ASSERT_TRUE(session.Capture().Succeeded());
    ASSERT_TRUE(PollUntilTransferred(session, results));

    ASSERT_EQ(results.size(), 1u);
    const CTransferResult& result = results[0];
    EXPECT_TRUE(result.Complete);
    // The raw file comes first and the JPEG second, and the checks by index below depend on that
    // order.
    ASSERT_EQ(result.Files.size(), 2u);
    EXPECT_EQ(result.Files[0].Path, Shots + "/img-0001.nef");
    EXPECT_EQ(result.Files[0].Kind, EStoredFileKind::Raw);
    EXPECT_EQ(result.Files[0].Size, QFileInfo(Shots + "/img-0001.nef").size());
    EXPECT_GT(result.Files[0].Size, 1000);
    EXPECT_EQ(result.Files[1].Path, Shots + "/img-0001.jpg");
    EXPECT_EQ(result.Files[1].Kind, EStoredFileKind::Jpeg);
    EXPECT_EQ(result.Files[1].Size, QFileInfo(Shots + "/img-0001.jpg").size());
    // Images are counted by shot and not by file: two files with the same index make one image,
    // and the next index moves from 1 to 2. The last saved file is the second of the pair.
    EXPECT_EQ(result.ImagesSaved, 1u);
    EXPECT_EQ(result.LastSavedFile, Shots + "/img-0001.jpg");
    EXPECT_EQ(result.NextIndex, 2);
    EXPECT_EQ(result.IndexDigits, 4u);
    session.Close();
}

// Two different events are tried, one on each side: a removal on the second session, then a shot
// on the first. Each time the other session's counters must stay as they were.
TEST_F(SessionTest, TwoSessionsInOneProcessEachHearOnlyTheirOwnCamera)
{
    // Declared before the sessions and so destroyed after them, since the second session uses this
    // module until its end.
    CFakeModule fake;
    CCaptureSession first, second;
    std::vector<CTransferResult> firstResults, secondResults;
    int firstRemoved = 0, secondRemoved = 0;
    QObject::connect(&first, &CCaptureSession::TransferEnded, [&](const CTransferResult& r) { firstResults.push_back(r); });
    QObject::connect(&second, &CCaptureSession::TransferEnded, [&](const CTransferResult& r) { secondResults.push_back(r); });
    QObject::connect(&first, &CCaptureSession::SourceRemoved, [&] { ++firstRemoved; });
    QObject::connect(&second, &CCaptureSession::SourceRemoved, [&] { ++secondRemoved; });

    // The first on the simulated camera module, the second on a module that
    // lives in this program.
    first.Open();
    ASSERT_EQ(first.Connect(), 0u);
    // The second session goes round Open and Connect and takes the module by its entry point,
    // because the module is code in this program and not a file to be found. The source still has
    // to be selected before the session counts as connected.
    ASSERT_EQ(second.CamControl.OpenModuleWithEntryPoint(CFakeModule::EntryPoint()), ERROR_SUCCESS);
    ASSERT_EQ(second.CamControl.SelectSource(), ERROR_SUCCESS);
    second.CamControl.SetCaptureFolder(Dir.filePath("other"));
    // The test proves something only if the two sessions really use different modules.
    EXPECT_NE(first.CamControl.Link.GetEntryPoint(), second.CamControl.Link.GetEntryPoint());

    // The second camera goes away: only the second session hears of it.
    fake.RaiseEvent(kNkMAIDObjectType_Module, 0, kNkMAIDEvent_RemoveChild, 1);
    // The removal reaches the session through the event loop, so it cannot be checked straight
    // after the event is raised.
    ASSERT_TRUE(RunEventsUntil([&] { return secondRemoved == 1; }, 5000));
    EXPECT_FALSE(second.IsConnected());
    EXPECT_TRUE(first.IsConnected());
    EXPECT_EQ(firstRemoved, 0);

    // A shot on the first reaches the first session's receiver only.
    ASSERT_TRUE(first.Capture().Succeeded());
    ASSERT_TRUE(PollUntilTransferred(first, firstResults));
    // The second session is polled as well, to give a result that had gone to the wrong session
    // the chance to come out before the checks.
    second.PollCamera();
    EXPECT_EQ(firstResults.size(), 1u);
    EXPECT_TRUE(secondResults.empty());
    EXPECT_EQ(first.CamControl.ImagesSaved, 1u);
    EXPECT_EQ(second.CamControl.ImagesSaved, 0u);
    first.Close();
    second.Close();
}

} // namespace
