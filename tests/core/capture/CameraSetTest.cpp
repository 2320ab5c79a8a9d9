// Several simulated cameras in one process through the camera set: each known
// by its serial number, released together from one instant, each picture in
// its camera's folder under the moment's one index, the journal counting it
// all; a camera that refuses, is slow, or goes away does not stop the others,
// and one that comes back on another port is the camera it was.
#include "TestSupport.h"
#include "base/AppContext.h"
#include "capture/CameraSet.h"
#include "HeldSimCamera.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

class CameraSetTest : public ::testing::Test
{
protected:
    QTemporaryDir Dir;
    QString Shots;
    CHeldSimCamera Sim;
    // Transfers ended, per session.
    std::map<const CCaptureSession*, std::vector<CTransferResult>> Transfers;
    std::vector<CReleaseAllResult> Ended;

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
        Sim("CaptureDelayMs", "5");
        Sim("BatteryDrainSeconds", "0");
        Sim("ImageQuality", "JPEG basic");
        Sim("PictureWidth", "160");
        Sim("PictureHeight", "120");
    }
    void TearDown() override
    {
        App().Settings.SetCameraName("6000002", QString());
        Sim.Release();
    }

    void Watch(CCameraSet& set)
    {
        QObject::connect(&set, &CCameraSet::ReleasedAll, [this](const CReleaseAllResult& r) { Ended.push_back(r); });
        for (size_t i = 0; i < set.Count(); ++i) {
            CCaptureSession* session = &set.Session(i);
            if (Transfers.count(session))
                continue;
            Transfers[session];
            QObject::connect(session, &CCaptureSession::TransferEnded,
                             [this, session](const CTransferResult& r) { Transfers[session].push_back(r); });
        }
    }

    size_t TransfersOf(CCaptureSession& session) { return Transfers[&session].size(); }

    // A release of all, until it has ended and every released camera's
    // picture has arrived.
    CReleaseAllResult ReleaseAllAndWait(CCameraSet& set)
    {
        std::map<CCaptureSession*, size_t> before;
        for (size_t i = 0; i < set.Count(); ++i)
            before[&set.Session(i)] = TransfersOf(set.Session(i));
        const size_t ended = Ended.size();
        EXPECT_TRUE(set.ReleaseAll());
        EXPECT_TRUE(RunEventsUntil([&] { return Ended.size() > ended; }, 10000));
        if (Ended.size() <= ended)
            return {};
        const CReleaseAllResult result = Ended.back();
        EXPECT_TRUE(RunEventsUntil(
            [&] {
                size_t released = 0;
                for (auto& [session, count] : before)
                    released += TransfersOf(*session) > count ? 1 : 0;
                return released >= result.Released();
            },
            10000));
        return result;
    }

    QStringList FilesIn(const QString& folder) const
    {
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    }
};

TEST_F(CameraSetTest, ASynchronisedSeriesStoresEveryCamerasShotsInItsPlaceUnderOneIndexAndTheJournalCountsThem)
{
    Sim("Cameras", "3");
    CCameraSet set;
    set.Open();
    ASSERT_EQ(set.Connect(), 0u);
    ASSERT_EQ(set.ConnectedCount(), 3u);
    Watch(set);
    QStringList names;
    for (size_t i = 0; i < set.Count(); ++i)
        names << set.CameraName(set.Session(i));
    EXPECT_EQ(names, (QStringList{"6000001", "6000002", "6000003"}));
    EXPECT_EQ(set.Find("6000002"), &set.Session(1));
    EXPECT_EQ(set.Find("nobody"), nullptr);

    for (int shot = 1; shot <= 3; ++shot) {
        const CReleaseAllResult result = ReleaseAllAndWait(set);
        EXPECT_EQ(result.Index, shot);
        ASSERT_EQ(result.Cameras.size(), 3u);
        EXPECT_EQ(result.Released(), 3u);
        for (const CCameraReleaseMoment& camera : result.Cameras) {
            EXPECT_GE(camera.Started, result.Scheduled) << "no call starts before the gate opens";
            EXPECT_LE(camera.Started, camera.Returned);
        }
        EXPECT_GE(result.ReturnSkew().count(), 0);
    }
    for (const char* serial : {"6000001", "6000002", "6000003"})
        EXPECT_EQ(FilesIn(QDir(Shots).filePath(serial)), (QStringList{"img-0001.jpg", "img-0002.jpg", "img-0003.jpg"}))
            << serial;
    EXPECT_TRUE(FilesIn(Shots).isEmpty()) << "nothing of several cameras in the shared folder";
    // Each picture is the one its camera took.
    QFile picture(QDir(Shots).filePath("6000003/img-0002.jpg"));
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
    EXPECT_TRUE(picture.readAll().contains("6000003"));

    set.Close();
    const std::vector<CJournalRelease> releases = set.Primary().Journal.Releases(0);
    ASSERT_EQ(releases.size(), 9u);
    std::map<int64_t, int> perGroup;
    for (const CJournalRelease& release : releases) {
        EXPECT_TRUE(release.IsStored());
        ++perGroup[release.GroupId];
    }
    ASSERT_EQ(perGroup.size(), 3u);
    for (const auto& [group, count] : perGroup) {
        EXPECT_EQ(count, 3);
        const auto recorded = set.Primary().Journal.ReleaseGroup(group);
        ASSERT_TRUE(recorded.has_value());
        EXPECT_EQ(recorded->Cameras, 3u);
        EXPECT_EQ(recorded->Released, 3u);
        EXPECT_GE(recorded->StartSkewUs, 0);
        EXPECT_GE(recorded->ReturnSkewUs, 0);
    }
    EXPECT_TRUE(set.Primary().Journal.Summary().Agrees());
}

TEST_F(CameraSetTest, WithOneCameraEverythingIsAsTheSessionAlone)
{
    CCameraSet set;
    set.Open();
    ASSERT_EQ(set.Connect(), 0u);
    ASSERT_EQ(set.Count(), 1u);
    Watch(set);
    const CReleaseAllResult result = ReleaseAllAndWait(set);
    EXPECT_EQ(result.Released(), 1u);
    EXPECT_EQ(FilesIn(Shots), QStringList{"img-0001.jpg"});
    set.Close();
    const std::vector<CJournalRelease> releases = set.Primary().Journal.Releases(0);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].GroupId, 0) << "a release of one camera is no group";
}

TEST_F(CameraSetTest, ARefusingSlowOrVanishedCameraDoesNotStopTheOthersAndComesBackAsItself)
{
    Sim("Cameras", "3");
    App().Settings.SetCameraName("6000002", "left");
    CCameraSet set;
    set.Open();
    ASSERT_EQ(set.Connect(), 0u);
    ASSERT_EQ(set.ConnectedCount(), 3u);
    Watch(set);
    CCaptureSession& second = set.Session(1);
    CCaptureSession& third = set.Session(2);
    EXPECT_EQ(set.CameraName(second), "left");
    EXPECT_EQ(set.Find("left"), &second);

    // A camera that refuses: the others release and store.
    Sim("Camera2.RefuseRelease", "1");
    CReleaseAllResult result = ReleaseAllAndWait(set);
    EXPECT_EQ(result.Released(), 2u);
    ASSERT_EQ(result.Cameras.size(), 3u);
    EXPECT_FALSE(result.Cameras[1].Outcome.Succeeded());
    EXPECT_EQ(result.Cameras[1].Camera, "left");
    EXPECT_EQ(FilesIn(QDir(Shots).filePath("left")), QStringList{});
    EXPECT_EQ(FilesIn(QDir(Shots).filePath("6000001")), QStringList{"img-0001.jpg"});
    Sim("Camera2.RefuseRelease", "0");

    // A slow camera: the first camera's picture is stored while the third's
    // release call is still on its way.
    Sim("Camera3.CaptureDelayMs", "1500");
    bool firstStoredDuringRelease = false;
    QObject::connect(&set.Primary(), &CCaptureSession::TransferEnded,
                     [&] { firstStoredDuringRelease = third.IsReleasing(); });
    result = ReleaseAllAndWait(set);
    EXPECT_EQ(result.Released(), 3u);
    EXPECT_TRUE(firstStoredDuringRelease);
    Sim("Camera3.CaptureDelayMs", "5");

    // The second camera goes: the others go on.
    Sim("Camera2.RemoveSource", "now");
    ASSERT_TRUE(RunEventsUntil([&] { return !second.IsConnected(); }, 10000));
    result = ReleaseAllAndWait(set);
    EXPECT_EQ(result.Cameras.size(), 2u);
    EXPECT_EQ(result.Released(), 2u);

    // It comes back on another port (source): known by its serial number,
    // its session, name and folder are its own again.
    Sim("Camera2.SourceId", "7");
    set.OnDeviceChanged();
    ASSERT_TRUE(RunEventsUntil([&] { return set.ConnectedCount() == 3; }, 10000));
    EXPECT_EQ(set.Count(), 3u);
    EXPECT_TRUE(second.IsConnected());
    EXPECT_EQ(set.CameraName(second), "left");
    result = ReleaseAllAndWait(set);
    EXPECT_EQ(result.Released(), 3u);
    // Its picture carries the moment's index, as the others' do.
    EXPECT_EQ(FilesIn(QDir(Shots).filePath("left")), (QStringList{"img-0002.jpg", "img-0004.jpg"}));
    EXPECT_EQ(FilesIn(QDir(Shots).filePath("6000001")),
              (QStringList{"img-0001.jpg", "img-0002.jpg", "img-0003.jpg", "img-0004.jpg"}));
    set.Close();
}

// The first camera's timer series releases every camera on each tick: one
// series in the journal, every camera's release a tick of it; a camera that
// goes away leaves its gap in the journal and the series goes on without it.
TEST_F(CameraSetTest, TheSeriesReleasesEveryCameraOnItsTicksAndGoesOnWithoutOneThatWentAway)
{
    Sim("Cameras", "3");
    CScopedClock clock(QDateTime::currentDateTime());
    CCameraSet set;
    set.Open();
    ASSERT_EQ(set.Connect(), 0u);
    ASSERT_EQ(set.ConnectedCount(), 3u);
    Watch(set);
    CCaptureSession& second = set.Session(1);
    auto stored = [&] {
        size_t n = 0;
        for (size_t i = 0; i < set.Count(); ++i)
            n += TransfersOf(set.Session(i));
        return n;
    };

    CSeriesPlan plan;
    plan.ImageCount = 3;
    plan.IntervalSeconds = 10;
    plan.Start = ESeriesStart::Immediately;
    ASSERT_FALSE(set.Primary().Series.Start(plan));
    ASSERT_TRUE(RunEventsUntil([&] { return Ended.size() == 1 && stored() == 3; }, 10000));

    Sim("Camera2.RemoveSource", "now");
    ASSERT_TRUE(RunEventsUntil([&] { return !second.IsConnected(); }, 10000));
    EXPECT_TRUE(set.Primary().Series.IsRunning()) << "a camera gone does not end the series of all";
    for (int tick = 1; tick <= 2; ++tick) {
        clock.Set(clock.Now().addSecs(10));
        ASSERT_TRUE(RunEventsUntil([&] { return Ended.size() == size_t(tick + 1); }, 10000)) << tick;
        EXPECT_EQ(Ended.back().Released(), 2u) << tick;
    }
    ASSERT_TRUE(RunEventsUntil([&] { return stored() == 7 && !set.Primary().Series.IsRunning(); }, 10000));
    EXPECT_EQ(FilesIn(QDir(Shots).filePath("6000003")), (QStringList{"img-0001.jpg", "img-0002.jpg", "img-0003.jpg"}));
    set.Close();

    const std::vector<CJournalRelease> releases = set.Primary().Journal.Releases(0);
    ASSERT_EQ(releases.size(), 9u);
    const int64_t seriesId = releases.front().SeriesId;
    ASSERT_NE(seriesId, 0);
    std::map<int64_t, int> perTick;
    int gaps = 0;
    for (const CJournalRelease& release : releases) {
        EXPECT_EQ(release.SeriesId, seriesId);
        EXPECT_NE(release.GroupId, 0);
        ++perTick[release.Tick];
        if (release.Outcome == EReleaseOutcome::Failed) {
            ++gaps;
            EXPECT_EQ(release.Camera.Serial, "6000002");
            EXPECT_EQ(release.Detail, "camera disconnected");
        } else {
            EXPECT_TRUE(release.IsStored());
        }
    }
    EXPECT_EQ(gaps, 2);
    EXPECT_EQ(perTick, (std::map<int64_t, int>{{0, 3}, {1, 3}, {2, 3}}));
    const std::optional<CJournalSeries> series = set.Primary().Journal.Series(seriesId);
    ASSERT_TRUE(series.has_value());
    EXPECT_EQ(series->State, ESeriesState::Ended);
    EXPECT_EQ(series->TicksDone, 3u);
    EXPECT_TRUE(set.Primary().Journal.Summary().Agrees());
}

// A release of all still on its way when the next shot is due (a camera's
// release call outlasting the interval): the shot waits and is taken on the
// first tick after, as one camera's overdue shot is; the series neither
// fails nor stops.
TEST_F(CameraSetTest, AShotDueWhileTheCamerasAreStillReleasingIsTakenAfterThem)
{
    CScopedClock clock(QDateTime::currentDateTime());
    CCameraSet set;
    set.Open();
    ASSERT_EQ(set.Connect(), 0u);
    bool releasing = false;
    std::vector<uint32_t> ticks;
    CSeriesRunner& series = set.Primary().Series;
    series.SetRelease(
        [&](EReleaseSource, uint32_t tick) {
            ticks.push_back(tick);
            releasing = true;
            return CCaptureOutcome{};
        },
        {}, [&] { return releasing; });
    int failed = 0;
    QObject::connect(&series, &CSeriesRunner::ShotFailed, [&] { ++failed; });

    CSeriesPlan plan;
    plan.ImageCount = 2;
    plan.IntervalSeconds = 1;
    plan.Start = ESeriesStart::Immediately;
    ASSERT_FALSE(series.Start(plan));
    ASSERT_TRUE(RunEventsUntil([&] { return ticks.size() == 1; }, 5000));
    clock.Set(clock.Now().addSecs(1));  // the second shot is due
    RunEventsUntil([] { return false; }, 600);
    EXPECT_EQ(ticks.size(), 1u);
    EXPECT_TRUE(series.IsRunning());
    releasing = false;
    ASSERT_TRUE(RunEventsUntil([&] { return !series.IsRunning(); }, 5000));
    EXPECT_EQ(ticks, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(failed, 0);
}

// A name is refused when another camera has it, or when it makes the same
// folder (or name token) as another camera's name or serial number.
TEST(CameraNames, ANameThatWouldShareAnotherCamerasFolderIsRefused)
{
    App().Settings.SetCameraName("9000001", "top!");
    struct Case
    {
        const char* Identity;
        const char* Name;
        const char* Refusal;
    } cases[] = {
        {"9000002", "top!", "Another camera is named top! already."},
        {"9000002", "top?", "The camera top! has the folder top_ already; choose another name."},
        {"9000002", "top", ""},
        {"9000001", "top?", ""},  // its own name's folder
        {"9000002", "6000002", "Another camera is named 6000002 already."},
        {"9000002", "", ""},       // forgetting a name
    };
    for (const Case& c : cases)
        EXPECT_EQ(CCameraSet::NameRefusal(c.Identity, c.Name, {"6000002"}), c.Refusal) << c.Identity << " " << c.Name;
    App().Settings.SetCameraName("9000001", QString());
}

} // namespace
