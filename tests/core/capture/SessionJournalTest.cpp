// The capture session's road through the journal with the simulated camera
// and its card in a temporary folder: what a shot records, a failed transfer
// fetched at the next connection, the body's own button, a journal that
// cannot be written, and a series resumed on its grid.
#include "TestSupport.h"
#include "base/AppContext.h"
#include "capture/CaptureSession.h"
#include "HeldSimCamera.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <vector>

namespace {

// What a session reports, as it comes.
struct CReports
{
    // Appended to in the order the signals arrive. Shoot tells the end of a transfer by this
    // vector growing, so entries must never be removed during a test.
    std::vector<CTransferResult> Transfers;
    // One pair for each fetch that ended: the shots fetched, then the shots that failed. A clean
    // fetch of one shot is {1, 0}.
    std::vector<std::pair<uint32_t, uint32_t>> Fetched;
    QStringList Problems;

    // The lambdas keep the this pointer, so the object must stay at its address, neither copied
    // nor moved, for as long as the session can emit. A test that expects signals out of Open or
    // Connect has to build it before those calls.
    explicit CReports(CCaptureSession& session)
    {
        QObject::connect(&session, &CCaptureSession::TransferEnded,
                         [this](const CTransferResult& result) { Transfers.push_back(result); });
        QObject::connect(&session, &CCaptureSession::FetchedFromCamera,
                         [this](uint32_t shots, uint32_t failed) { Fetched.emplace_back(shots, failed); });
        QObject::connect(&session, &CCaptureSession::JournalProblem, [this](const QString& text) { Problems << text; });
    }
};

class SessionJournalTest : public ::testing::Test
{
protected:
    QTemporaryDir Dir;
    QString Shots;
    QString Card;
    // Held from SetUp to TearDown, so it spans several sessions of one test. The failed transfer
    // test needs this: what it sets here and what lies on the card carry over from one connection
    // to the next.
    CHeldSimCamera Sim;

    void SetUp() override
    {
        Shots = Dir.filePath("shots");
        Card = Dir.filePath("card");
        ASSERT_TRUE(QDir().mkpath(Shots));
        CAppSettings& s = App().Settings;
        s.SetImageFolder(Shots);
        s.SetImagePrefix("img-");
        s.LastModelIndex = 0;
        s.ModuleFolders = QStringList{CAppSettings::GetAppFolder() + "/mod"};
        s.WriteIPTCBibble4 = 0;
        s.WriteIPTCXmp = 0;
        s.TriggerCOMPort = 0;
        // The folder of the journal is not made here. The resumed series test opens a store on
        // this path before any session does, so opening has to create the folder as well.
        s.SetJournalFile(Dir.filePath("journal/journal.sqlite"));
        ASSERT_TRUE(Sim.Load()) << Sim.Error;
        Sim("CaptureDelayMs", "5");
        Sim("BatteryDrainSeconds", "0");
        // With this quality one release gives two files, a NEF and a JPG, which is why the tests
        // expect two files for a single shot.
        Sim("ImageQuality", "RAW + JPEG fine");
        Sim("CardFolder", Card.toUtf8().constData());
    }
    void TearDown() override
    {
        // The settings belong to the process and not to the test. One test turns the sidecars on,
        // and SessionTest does not set this value itself, so a 1 left behind could reach tests
        // that run later.
        App().Settings.WriteIPTCXmp = 0;
        Sim.Release();
    }

    // Runs the session's events (its poll timer included) until done().
    static bool Until(const std::function<bool()>& done, int timeoutMs = 10000)
    {
        // Gives false when the time runs out. A condition that is never true therefore makes it a
        // plain wait that still handles events.
        return RunEventsUntil(done, timeoutMs);
    }

    // Sorted by name, so the JPG of a shot comes before its NEF here, the reverse of the order in
    // a release's Files.
    QStringList StoredFiles() const { return QDir(Shots).entryList(QDir::Files, QDir::Name); }

    // One shot, until its transfer has ended.
    static void Shoot(CCaptureSession& session, CReports& reports, EReleaseSource source = EReleaseSource::Button)
    {
        // Counting from the present size lets the helper be called again with the same reports. A
        // transfer that broke off ends the wait too, so callers check Complete themselves. A
        // failed ASSERT leaves just this helper, and the calling test goes on.
        const size_t before = reports.Transfers.size();
        ASSERT_TRUE(session.Capture(source).Succeeded());
        ASSERT_TRUE(Until([&] { return reports.Transfers.size() > before; }));
    }
};

// One shot is followed from Capture to the journal, which is read after Close. The source is
// CommandLine and not the helper's default, so a source that was not passed on would show.
TEST_F(SessionJournalTest, AShotRecordsWhatReleasedItTheCameraItsSettingsAndEachFileWithItsHashAndSidecar)
{
    App().Settings.WriteIPTCXmp = 1;
    Sim("Iso", "800");
    CCaptureSession session;
    session.Open();
    ASSERT_EQ(session.Connect(), 0u);
    CReports reports(session);
    Shoot(session, reports, EReleaseSource::CommandLine);
    session.Close();

    const std::vector<CJournalRelease> releases = session.Journal.Releases(0);
    ASSERT_EQ(releases.size(), 1u);
    const CJournalRelease& shot = releases[0];
    EXPECT_EQ(shot.Source, EReleaseSource::CommandLine);
    EXPECT_EQ(shot.Outcome, EReleaseOutcome::Released);
    EXPECT_EQ(shot.Camera, (CJournalCamera{"Simulated D800", "6000001"}));
    EXPECT_TRUE(shot.Settings.contains({"iso", "800"})) << "the settings of the moment";
    EXPECT_TRUE(shot.IsStored());
    ASSERT_EQ(shot.Files.size(), 2u);
    // The files are expected in the order the camera gives them, NEF first, and both arrays and
    // the loop index rely on it. The card keeps the camera's names while the folder gets the
    // prefix, a four-digit index and a lower-case extension.
    const char* const cameraPaths[] = {"/DCIM/100ND800/DSC_0001.NEF", "/DCIM/100ND800/DSC_0001.JPG"};
    const char* const names[] = {"img-0001.nef", "img-0001.jpg"};
    for (size_t i = 0; i < 2; ++i) {
        const CJournalFile& file = shot.Files[i];
        EXPECT_EQ(file.CameraPath, cameraPaths[i]);
        EXPECT_TRUE(file.OnCard);
        EXPECT_EQ(file.State, EFileState::Stored);
        EXPECT_EQ(file.Path, QDir(Shots).filePath(names[i]));
        // The recorded size is held against the file on disk, and the camera's size against the
        // recorded one. Together they show that the whole file arrived.
        EXPECT_EQ(file.Size, QFileInfo(file.Path).size());
        EXPECT_EQ(file.CameraSize, file.Size);
        EXPECT_EQ(file.Sha256, FileSha256(file.Path)) << "computed while it was written";
        EXPECT_EQ(file.Sidecars, QStringList{file.Path + ".xmp"});
    }
    EXPECT_EQ(session.Journal.Summary().Shots, 1);
    EXPECT_TRUE(session.Journal.Summary().Agrees());
}

// The first session fails and leaves both files on the card, the second fetches them, and the
// third proves that the fetch is not repeated. All three share one journal file and one card.
TEST_F(SessionJournalTest, AFailedTransferLeavesTheFileOnTheCardAndOnlyTheNextConnectionFetchesIt)
{
    // Every transfer of the first connection breaks off, also the program's
    // own later attempts at the item the camera kept.
    Sim("FailTransfer", "1000");
    {
        CCaptureSession first;
        first.Open();
        ASSERT_EQ(first.Connect(), 0u);
        CReports reports(first);
        Shoot(first, reports);
        // Shoot returns here because the transfer ended, not because it succeeded.
        EXPECT_FALSE(reports.Transfers[0].Complete);
        first.Close();
        const std::vector<CJournalRelease> releases = first.Journal.Releases(0);
        ASSERT_EQ(releases.size(), 1u);
        ASSERT_EQ(releases[0].Files.size(), 2u);
        for (const CJournalFile& file : releases[0].Files) {
            EXPECT_EQ(file.State, EFileState::OnCamera);
            EXPECT_TRUE(file.OnCard);
            EXPECT_EQ(file.Reason, "the transfer from the camera broke off");
        }
        // The release has files that are not stored, so the summary must not agree until a later
        // connection has fetched them.
        EXPECT_FALSE(first.Journal.Summary().Agrees());
    }
    // A transfer that broke off must leave no partial file behind, or the name img-0001 would be
    // taken when the fetch comes.
    ASSERT_TRUE(StoredFiles().isEmpty());
    ASSERT_TRUE(QFile::exists(Card + "/DCIM/100ND800/DSC_0001.NEF"));
    Sim("FailTransfer", "0");

    // Counted from 2 because the session above was the first connection.
    for (int connection = 2; connection <= 3; ++connection) {
        SCOPED_TRACE(connection);
        CCaptureSession session;
        // Connected before Open and Connect, since connecting is what starts the fetch and an
        // early signal would otherwise be lost.
        CReports reports(session);
        session.Open();
        ASSERT_EQ(session.Connect(), 0u);
        if (connection == 2) {
            ASSERT_TRUE(Until([&] { return !reports.Fetched.empty(); }));
            // The NEF and the JPG belong to one release, so they count as one shot and also arrive
            // as one transfer.
            EXPECT_EQ(reports.Fetched[0], std::make_pair(1u, 0u));
            ASSERT_EQ(reports.Transfers.size(), 1u);
            EXPECT_TRUE(reports.Transfers[0].Fetched);
        } else {
            // Nothing left to fetch: nothing is asked for, nothing arrives.
            EXPECT_EQ(session.FetchesOutstanding(), 0u);
            // The condition never holds, so this handles events for 600 ms and gives an unwanted
            // fetch the time to show itself.
            Until([] { return false; }, 600);
            EXPECT_TRUE(reports.Fetched.empty());
            EXPECT_TRUE(reports.Transfers.empty());
        }
        session.Close();
        EXPECT_EQ(StoredFiles(), (QStringList{"img-0001.jpg", "img-0001.nef"}));
        const std::vector<CJournalRelease> releases = session.Journal.Releases(0);
        ASSERT_EQ(releases.size(), 1u) << "the fetched file goes on its own release";
        EXPECT_TRUE(releases[0].IsStored());
        EXPECT_EQ(releases[0].Files[0].Sha256, FileSha256(Shots + "/img-0001.nef"));
    }
}

// The journal is set back behind the files on disk. The next connection has to recognise the
// stored files and correct their state instead of copying them under new names.
TEST_F(SessionJournalTest, AFileStoredBeforeTheProgramRecordedItIsNotFetchedAgainAsASecondCopy)
{
    {
        CCaptureSession first;
        first.Open();
        ASSERT_EQ(first.Connect(), 0u);
        CReports reports(first);
        Shoot(first, reports);
        first.Close();
    }
    // As if the program went away between storing the files and recording
    // them: the journal still knows them as announced only.
    {
        // The store lives in its own block, so it is gone before the next session opens the same
        // journal file.
        CJournalStore store;
        ASSERT_TRUE(store.Open(App().Settings.GetJournalFile()).Usable());
        const std::vector<CJournalRelease> releases = store.Releases(0);
        for (const CJournalFile& file : releases.front().Files)
            ASSERT_TRUE(store.SetFileState(file.Id, EFileState::Announced, QString()));
    }
    CCaptureSession session;
    CReports reports(session);
    session.Open();
    ASSERT_EQ(session.Connect(), 0u);
    // The fetch reports its end even though both files are already in the folder, so this signal
    // is a usable point to wait for.
    ASSERT_TRUE(Until([&] { return !reports.Fetched.empty(); }));
    session.Close();
    // The list is compared as a whole, so a second copy fails the test whatever name it was given.
    EXPECT_EQ(StoredFiles(), (QStringList{"img-0001.jpg", "img-0001.nef"}));
    const std::vector<CJournalRelease> releases = session.Journal.Releases(0);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_TRUE(releases[0].IsStored());
    EXPECT_EQ(releases[0].Files[0].Path, Shots + "/img-0001.nef");
}

// Capture is not called, so the session learns of the picture from the camera alone. It must still
// make a release for it, with Camera as the source, and store both files.
TEST_F(SessionJournalTest, PictureOfTheBodysOwnShutterButtonIsAShotOnTheCamera)
{
    CCaptureSession session;
    session.Open();
    ASSERT_EQ(session.Connect(), 0u);
    CReports reports(session);
    Sim("PressShutter", "1");
    ASSERT_TRUE(Until([&] { return !reports.Transfers.empty(); }));
    session.Close();
    const std::vector<CJournalRelease> releases = session.Journal.Releases(0);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].Source, EReleaseSource::Camera);
    EXPECT_TRUE(releases[0].IsStored());
    EXPECT_EQ(releases[0].Files.size(), 2u);
}

TEST_F(SessionJournalTest, AJournalThatCannotBeWrittenIsAWarningAndTheShotIsStored)
{
    // A folder whose parent is a file (tests run as root), and a small file
    // system filled up after the journal was made.
    QFile plain(Dir.filePath("plain-file"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString full = Dir.filePath("full");
    ASSERT_TRUE(QDir().mkpath(full));
    // The result is kept and not asserted, so that the first case still runs where mounting is not
    // permitted.
    const bool mounted = ::mount("tmpfs", QFile::encodeName(full).constData(), "tmpfs", 0, "size=256k") == 0;
    // The destructor unmounts on every way out of the test, a failed ASSERT included. It runs
    // after the loop's sessions are gone and before the fixture removes its temporary folder,
    // which could not be cleared with a file system still mounted in it.
    struct Unmount { bool Mounted; QString Path; ~Unmount() { if (Mounted) ::umount(QFile::encodeName(Path).constData()); } }
        unmount{mounted, full};

    struct Case { const char* name; QString journal; bool fill; const char* says; } cases[] = {
        {"folder below a file", Dir.filePath("plain-file/journal.sqlite"), false, "cannot be written (Not a directory)"},
        {"disk full", full + "/journal.sqlite", true, "could not record a change (database or disk is full)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fill && !mounted) {
            ADD_FAILURE() << "no small file system could be mounted for the full disk";
            continue;
        }
        // Both cases expect the name img-0001, so the pictures of the case before must go first.
        for (const QString& name : StoredFiles())
            QFile::remove(Shots + "/" + name);
        App().Settings.SetJournalFile(c.journal);
        CCaptureSession session;
        CReports reports(session);
        session.Open();
        ASSERT_EQ(session.Connect(), 0u);
        // Filled after Connect, when the journal has been opened with room to spare. What fails is
        // then the recording of the shot and not the opening.
        if (c.fill) {
            QFile filler(full + "/filler");
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'f');
            // The flush hands each block to the file system at once, so a full disk shows here and
            // not in a later write. With 256 KB in all, the loop ends after at most 64 blocks.
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
        Shoot(session, reports);
        // The warning is waited for on its own, as it need not have arrived by the time the
        // transfer ends.
        ASSERT_TRUE(Until([&] { return !reports.Problems.isEmpty(); }));
        EXPECT_TRUE(reports.Transfers[0].Complete);
        EXPECT_EQ(StoredFiles(), (QStringList{"img-0001.jpg", "img-0001.nef"})) << "the shot is stored all the same";
        const QStringList& problems = reports.Problems;
        // One shot makes several entries in the journal, yet the user is to be warned once and not
        // for each entry.
        ASSERT_EQ(problems.size(), 1) << qPrintable(problems.join('\n'));
        EXPECT_TRUE(problems[0].contains(c.journal) && problems[0].contains(c.says)) << qPrintable(problems[0]);
        EXPECT_TRUE(problems[0].contains("stored as usual")) << qPrintable(problems[0]);
        session.Close();
    }
}

// The grid is fixed by the first shot: tick k is due at t0 + 2k seconds, so the 8 ticks run from 0
// to 14 s. Resuming must not shift it, however late it happens.
TEST_F(SessionJournalTest, AResumedSeriesKeepsItsGridAndNamingAndRecordsTheTicksThatPassedAsMissed)
{
    const QDateTime start(QDate(2026, 12, 17), QTime(10, 0, 0));
    const int64_t t0 = start.toSecsSinceEpoch();
    // The program that ran the series went away after tick 2's release
    // (before it recorded the tick).
    int64_t seriesId = 0;
    {
        CJournalStore store;
        ASSERT_TRUE(store.Open(App().Settings.GetJournalFile()).Usable());
        CJournalRun gone = ThisRun("command line", 1);
        gone.BootId = "another boot";
        CJournalSeries series;
        series.Camera = {"Simulated D800", "6000001"};
        series.ImageCount = 8;
        series.IntervalSeconds = 2;
        series.StartMode = "immediately";
        series.FirstShotSecs = t0;
        // One behind the releases added below, which cover ticks 0 to 2. Resuming has to count
        // tick 2 from its release, leaving 8 - 3 = 5 ticks; trusting this number would take that
        // tick twice or call it missed.
        series.TicksDone = 2;
        series.NextIndex = 3;
        series.Folder = Shots;
        series.Prefix = "run-";
        series.IndexDigits = 3;
        seriesId = store.AddSeries(series, store.AddRun(gone));
        for (int tick = 0; tick < 3; ++tick) {
            CJournalRelease release;
            release.TimeMs = (t0 + 2 * tick) * 1000;
            release.Camera = series.Camera;
            release.Source = EReleaseSource::SeriesTick;
            release.SeriesId = seriesId;
            release.Tick = tick;
            release.Outcome = EReleaseOutcome::Released;
            ASSERT_GT(store.AddRelease(release), 0);
        }
    }
    // An older picture of that name must stay as it is.
    QFile taken(Shots + "/run-003.nef");
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("an earlier picture");
    taken.close();

    struct Case { int64_t nowOffset; uint32_t missed; uint32_t remaining; int64_t nextShot; } cases[] = {
        // Its time is over: every tick left is missed and the series ends.
        {60, 5, 0, 0},
        // 9 s on: ticks 3 and 4 (due at 6 s and 8 s) passed; tick 5 at 10 s is next.
        {9, 2, 3, t0 + 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nowOffset);
        {
            CJournalStore store;
            ASSERT_TRUE(store.Open(App().Settings.GetJournalFile()).Usable());
            // Both cases use the same series and each one ends it, so its state and progress are
            // put back to where the interruption left them.
            ASSERT_TRUE(store.SetSeriesState(seriesId, ESeriesState::Interrupted, 0));
            ASSERT_TRUE(store.SetSeriesProgress(seriesId, 2, 0, 3));
        }
        // Set before the session exists, because the ticks that passed are worked out from the
        // current time when the series is resumed.
        CScopedClock clock(start.addSecs(c.nowOffset));
        CCaptureSession session;
        session.Open();
        ASSERT_EQ(session.Connect(), 0u);
        // Turned on so that the check below proves that resuming turns it off.
        session.CamControl.OverwriteFiles = true;
        const std::vector<CJournalSeries> interrupted = session.InterruptedSeries();
        ASSERT_EQ(interrupted.size(), 1u);
        const CResumeResult resumed = session.ResumeSeries(seriesId);
        ASSERT_TRUE(resumed.Succeeded());
        EXPECT_EQ(resumed.Missed, c.missed);
        EXPECT_EQ(resumed.Remaining, c.remaining);
        if (c.remaining == 0) {
            EXPECT_FALSE(session.Series.IsRunning());
            session.Close();
            const CJournalSeries ended = *session.Journal.Series(seriesId);
            EXPECT_EQ(ended.State, ESeriesState::Ended);
            // Missed ticks count as done: 3 released and 5 missed make 8.
            EXPECT_EQ(ended.TicksDone, 8u);
            EXPECT_EQ(ended.TicksMissed, 5u);
            continue;
        }
        ASSERT_TRUE(session.Series.IsRunning());
        EXPECT_EQ(session.Series.NextShotTime, c.nextShot);
        EXPECT_EQ(session.Series.ShotsRemaining, c.remaining);
        EXPECT_EQ(session.CamControl.GetFilePrefix(), "run-");
        EXPECT_EQ(session.CamControl.FileNamer.GetIndexDigits(), 3u);
        EXPECT_FALSE(session.CamControl.OverwriteFiles) << "a resumed series never writes over a stored file";

        // Its ticks come on the grid; each picture takes the next free name.
        CReports reports(session);
        // The three ticks left are 5, 6 and 7, due at 10, 12 and 14 s. The timer's handler is
        // called directly after the clock is set, so the test need not wait in real time. Each
        // transfer must end before the next tick, which keeps pictures and names in step.
        for (int k = 0; k < 3; ++k) {
            clock.Set(QDateTime::fromSecsSinceEpoch(c.nextShot + 2 * k));
            session.Series.OnCaptureTimer();
            ASSERT_TRUE(Until([&] { return reports.Transfers.size() == size_t(k + 1); }));
        }
        EXPECT_FALSE(session.Series.IsRunning());
        session.Close();
        // The stored next index is 3, but run-003 is taken, so the three pictures become 004, 005
        // and 006.
        EXPECT_EQ(reports.Transfers[0].Files[0].Path, Shots + "/run-004.nef");
        EXPECT_EQ(reports.Transfers[2].Files[0].Path, Shots + "/run-006.nef");
        QFile earlier(Shots + "/run-003.nef");
        ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
        EXPECT_EQ(earlier.readAll(), "an earlier picture");

        const CJournalSeries ended = *session.Journal.Series(seriesId);
        EXPECT_EQ(ended.State, ESeriesState::Ended);
        // 3 ticks before the interruption, 2 missed and 3 after it make 8 done, of which 6 were
        // taken. The last tick is 7 because ticks count from 0.
        EXPECT_EQ(ended.TicksDone, 8u);
        EXPECT_EQ(ended.TicksMissed, 2u);
        EXPECT_EQ(ended.Taken, 6u);
        EXPECT_EQ(ended.LastTick, 7);
        // The pattern starts at 4 so that the earlier picture stays, and a case added after this
        // one would find the same free names.
        for (const QString& name : QDir(Shots).entryList({"run-00[4-9].*"}))
            QFile::remove(Shots + "/" + name);
    }
}

} // namespace
