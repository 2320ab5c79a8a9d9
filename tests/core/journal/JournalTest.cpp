// The session journal on real SQLite files in temporary folders: what a
// summary counts, files that are damaged, foreign or newer, folders that
// cannot be written, the writer thread's order, runs that went away, and the
// JSON shapes of what it records.
#include "TestSupport.h"
#include "capture/SessionJson.h"
#include "journal/Journal.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <atomic>
#include <thread>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One camera for all shots, so a release read back can be compared with it directly.
const CJournalCamera kBody{"Simulated D800", "6000001"};

// A release without files and without an Id; the store returns the id when the release is added.
// The time is the one thing most tests vary, as the summaries and lists select by it.
CJournalRelease Shot(int64_t timeMs, EReleaseOutcome outcome = EReleaseOutcome::Released)
{
    CJournalRelease release;
    release.TimeMs = timeMs;
    release.Camera = kBody;
    release.Source = EReleaseSource::CommandLine;
    release.Settings = {{"iso", "800"}, {"shutterspeed", "1/250"}};
    release.Outcome = outcome;
    return release;
}

// The tests on CJournalStore pass the release's row id. Where a CJournal handle names the release
// instead, the id in the record is 0.
CJournalFile File(int64_t release, const QString& cameraPath, EFileState state)
{
    CJournalFile file;
    file.ReleaseId = release;
    file.CameraPath = cameraPath;
    file.CameraSize = 1000;
    file.OnCard = true;
    file.State = state;
    file.AnnouncedMs = 1;
    return file;
}

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A missing file reads as empty, so comparisons with known content still fail for it.
QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class JournalStoreTest : public ::testing::Test
{
protected:
    QTemporaryDir Dir;
    // Nothing exists at this path when a test starts, so its first Open creates the journal.
    QString Path() const { return Dir.filePath("journal.sqlite"); }
};

// Builds five releases that differ in how far their files got, then checks the counts, the list of
// shots that need a look and the list of all releases against them.
TEST_F(JournalStoreTest, AShotIsStoredWhenAllItsFilesAreAndARawAndJpegPairCountsOnce)
{
    CJournalStore store;
    ASSERT_EQ(store.Open(Path()).State, CJournalOpenResult::EState::Created);
    // Released at 1000, 2000, ...: stored pair, one of two stored, no file
    // yet, refused by the camera (no shot), stored single file.
    const int64_t pair = store.AddRelease(Shot(1000));
    store.AddFile(File(pair, "/DCIM/100ND800/DSC_0001.NEF", EFileState::Stored));
    store.AddFile(File(pair, "/DCIM/100ND800/DSC_0001.JPG", EFileState::Stored));
    const int64_t half = store.AddRelease(Shot(2000));
    const int64_t nef = store.AddFile(File(half, "/DCIM/100ND800/DSC_0002.NEF", EFileState::Announced));
    store.AddFile(File(half, "/DCIM/100ND800/DSC_0002.JPG", EFileState::OnCamera));
    const int64_t none = store.AddRelease(Shot(3000));
    const int64_t refused = store.AddRelease(Shot(4000, EReleaseOutcome::Failed));
    const int64_t single = store.AddRelease(Shot(5000));
    store.AddFile(File(single, "/DCIM/100ND800/DSC_0003.NEF", EFileState::Stored));
    ASSERT_TRUE(pair && half && none && refused && single) << qPrintable(store.LastError());

    // From 0 on, the releases at 1000, 2000, 3000 and 5000 are shots, the refused one at 4000 is
    // not: 4. Stored are those at 1000 and 5000: 2, since a shot without files does not count as
    // stored. The files are 2 + 2 + 0 + 1 = 5, of which 2 + 1 = 3 are stored. The row for 2000
    // shows that the given time itself is included.
    struct Case { int64_t sinceMs; int64_t shots, stored, files, storedFiles; } cases[] = {
        {0, 4, 2, 5, 3},
        {2000, 3, 1, 3, 1},
        {4500, 1, 1, 1, 1},
        {9000, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const CJournalSummary summary = store.Summary(c.sinceMs);
        EXPECT_EQ(summary.Shots, c.shots) << c.sinceMs;
        EXPECT_EQ(summary.Stored, c.stored) << c.sinceMs;
        EXPECT_EQ(summary.Files, c.files) << c.sinceMs;
        EXPECT_EQ(summary.StoredFiles, c.storedFiles) << c.sinceMs;
    }

    // Storing the last file of the half-stored shot makes it stored.
    ASSERT_TRUE(store.SetFileStored(nef, "/shots/img-0002.nef", 1000, 2500));
    // Still the pair and the single shot: the JPEG of the half-stored shot is only on the camera,
    // so that shot is not complete even with its NEF stored.
    EXPECT_EQ(store.Summary(0).Stored, 2);

    // The shots that need a look, oldest first, with their files.
    const std::vector<CJournalRelease> open = store.ShotsNotStored(0);
    // The refused release is absent, because without a shot there is nothing to fetch.
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].Id, half);
    ASSERT_EQ(open[0].Files.size(), 2u);
    // Files come in the order they were added, so index 1 is the JPEG.
    EXPECT_EQ(open[0].Files[1].State, EFileState::OnCamera);
    EXPECT_EQ(open[1].Id, none);
    EXPECT_TRUE(open[1].Files.empty());

    // Releases since a time come oldest first, each with its own files and
    // the settings of the moment.
    const std::vector<CJournalRelease> since = store.Releases(1000);
    // Five and not four: unlike the summary, this list includes the refused release.
    ASSERT_EQ(since.size(), 5u);
    EXPECT_EQ(since.front().Files.size(), 2u);
    EXPECT_EQ(since.front().Settings, (CSettingValues{{"iso", "800"}, {"shutterspeed", "1/250"}}));
    EXPECT_EQ(since.front().Camera, kBody);
    EXPECT_EQ(since[3].Outcome, EReleaseOutcome::Failed);
    // A limit keeps the newest releases but not a newest-first order: of 4000 and 5000, the one at
    // 4000 still comes first.
    EXPECT_EQ(store.Releases(0, 2).front().Id, refused) << "the newest two when cut";
}

TEST_F(JournalStoreTest, DamagedOrForeignFileIsMovedAsideAndANewJournalStarts)
{
    QByteArray foreign;
    {
        // Another program's SQLite database.
        sqlite3* db = nullptr;
        // Built under another name so that its bytes can be copied to the journal's path inside
        // the loop.
        const QString other = Dir.filePath("other.sqlite");
        ASSERT_EQ(sqlite3_open(QFile::encodeName(other).constData(), &db), SQLITE_OK);
        sqlite3_exec(db, "CREATE TABLE notes(text); INSERT INTO notes VALUES('x');", nullptr, nullptr, nullptr);
        // Closed before the bytes are read, so the copy is a complete database.
        sqlite3_close(db);
        foreign = ReadBytes(other);
    }
    // The first content has no SQLite header. The second is a sound database with someone else's
    // table, so it must be recognised by what it holds.
    struct Case { const char* name; QByteArray bytes; const char* reason; } cases[] = {
        {"garbage", QByteArray(8192, 'x'), "damaged or no SQLite database"},
        {"foreign", foreign, "no Shutterlane journal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(Path(), c.bytes);
        CJournalStore store;
        const CJournalOpenResult opened = store.Open(Path());
        ASSERT_EQ(opened.State, CJournalOpenResult::EState::MovedAside) << qPrintable(opened.Error);
        EXPECT_TRUE(opened.Error.contains(c.reason)) << qPrintable(opened.Error);
        // Only the start of the new name is fixed, which is why the rest is taken from the result.
        EXPECT_TRUE(opened.MovedTo.startsWith(Path() + ".damaged-")) << qPrintable(opened.MovedTo);
        // The file is moved and not rewritten: its owner can still get everything back.
        EXPECT_EQ(ReadBytes(opened.MovedTo), c.bytes);
        // The message names both files.
        const QString message = JournalOpenMessage(opened);
        EXPECT_TRUE(message.contains(Path()) && message.contains(opened.MovedTo)) << qPrintable(message);
        // The new journal works.
        EXPECT_GT(store.AddRelease(Shot(1)), 0);
        EXPECT_EQ(store.Summary(0).Shots, 1);
        // Closed before both files are deleted, so the next case starts with an empty path again.
        store.Close();
        QFile::remove(opened.MovedTo);
        QFile::remove(Path());
    }
}

// Damages a real journal behind its back and then checks that the damage is reported once it is
// met, and that later shots are still recorded.
TEST_F(JournalStoreTest, DamageFoundInUseMovesTheFileAsideAndRecordingGoesOnInANewOne)
{
    {
        // The journal is gone at the end of the block, so nothing else holds the file while its
        // pages are looked up and overwritten.
        CJournal journal;
        ASSERT_TRUE(journal.Open(Path(), "test").Usable());
        // Enough releases to fill several pages beyond the schema's; the size check below depends
        // on it.
        for (int i = 0; i < 300; ++i)
            journal.AddRelease(Shot(i));
        journal.Flush();
    }
    // The pages past the schema's are overwritten: the file still opens, and
    // the damage shows when the releases are read.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(Path()).constData(), &db), SQLITE_OK);
    sqlite3_stmt* schemaPages = nullptr;
    // dbstat has a row for each page of a table. Pages are numbered from 1, so the highest schema
    // page times the page size is the offset just behind it: with page 3 and 4096 bytes, 12288.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT max(pageno), (SELECT page_size FROM pragma_page_size) FROM dbstat "
                                     "WHERE name = 'sqlite_schema'",
                                 -1, &schemaPages, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(schemaPages), SQLITE_ROW);
    const qint64 from = sqlite3_column_int64(schemaPages, 0) * sqlite3_column_int64(schemaPages, 1);
    // The statement has to be finalized first, as sqlite3_close refuses to close a connection that
    // still has one.
    sqlite3_finalize(schemaPages);
    sqlite3_close(db);
    QFile file(Path());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // More than three pages of 4096 bytes must lie behind the schema, otherwise there would be too
    // little release data to damage.
    ASSERT_GT(file.size(), from + 3 * 4096);
    file.seek(from);
    // Writes exactly up to the old end, so the length stays right and only the content is wrong.
    file.write(QByteArray(file.size() - from, '\xA5'));
    // Pushes the buffered bytes out before the journal opens the file again.
    file.close();

    CJournal journal;
    QStringList problems;
    QObject::connect(&journal, &CJournal::Problem, [&](const QString& text) { problems << text; });
    ASSERT_TRUE(journal.Open(Path(), "test").Usable());
    journal.AddRelease(Shot(5000));
    journal.Flush();
    // The problem arrives as a signal, so events have to run until it does, for at most 5 seconds.
    ASSERT_TRUE(RunEventsUntil([&] { return !problems.isEmpty(); }, 5000));
    EXPECT_TRUE(problems.first().contains("is damaged")) << qPrintable(problems.first());
    EXPECT_TRUE(problems.first().contains(".damaged-")) << qPrintable(problems.first());
    // The next shot is recorded in the new journal.
    journal.AddRelease(Shot(6000));
    // Only the shot at 6000 counts: the 300 earlier ones went aside with the old file, and the one
    // at 5000 is not in the new journal.
    EXPECT_EQ(journal.Summary(0).Shots, 1);
}

TEST_F(JournalStoreTest, JournalOfANewerProgramIsLeftAsItIs)
{
    {
        // A regular journal first, so the version number is the only thing that differs below.
        CJournalStore store;
        ASSERT_TRUE(store.Open(Path()).Usable());
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(Path()).constData(), &db), SQLITE_OK);
    // user_version is an integer SQLite keeps in the file header for the application; the journal
    // reads its schema version from it.
    sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const QByteArray before = ReadBytes(Path());

    CJournalStore store;
    const CJournalOpenResult opened = store.Open(Path());
    EXPECT_EQ(opened.State, CJournalOpenResult::EState::Newer);
    EXPECT_FALSE(opened.Usable());
    EXPECT_TRUE(JournalOpenMessage(opened).contains("newer")) << qPrintable(JournalOpenMessage(opened));
    // Identical bytes show that opening neither migrated the file nor reset its version, so the
    // newer program can go on using it.
    EXPECT_EQ(ReadBytes(Path()), before);
    EXPECT_TRUE(QDir(Dir.path()).entryList({"*.damaged-*"}).isEmpty());
}

// A journal of the first version (before releases of several cameras and
// record revisions) takes both on opening and keeps what it held; its
// releases count as published, the new ones do not.
TEST_F(JournalStoreTest, AFirstVersionJournalIsMigratedAndKeepsItsReleases)
{
    {
        // Made with the current tables, which are then taken back to the first version by SQL. A
        // change to the current schema may need a matching step below.
        CJournalStore store;
        ASSERT_TRUE(store.Open(Path()).Usable());
        ASSERT_NE(store.AddRelease(Shot(1000)), 0);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(Path()).constData(), &db), SQLITE_OK);
    // The index and the triggers go first, because SQLite refuses to drop a column that one of
    // them still uses. The version is set last, after the tables have their old form.
    ASSERT_EQ(sqlite3_exec(db, "DROP INDEX releases_unpublished; DROP TRIGGER releases_revision; "
                               "DROP TRIGGER files_revision_added; DROP TRIGGER files_revision_changed; "
                               "ALTER TABLE releases DROP COLUMN revision; "
                               "ALTER TABLE releases DROP COLUMN published_revision; "
                               "ALTER TABLE releases DROP COLUMN group_id; DROP TABLE release_groups; "
                               "PRAGMA user_version=1",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    CJournalStore store;
    // Opened and not Created: the migration works on the existing file.
    EXPECT_EQ(store.Open(Path()).State, CJournalOpenResult::EState::Opened);
    ASSERT_EQ(store.Releases(0).size(), 1u);
    CJournalReleaseGroup group;
    group.TimeMs = 2000;
    group.Index = 7;
    group.Cameras = 2;
    const int64_t id = store.AddReleaseGroup(group);
    ASSERT_NE(id, 0);
    CJournalRelease shot = Shot(2000);
    shot.GroupId = id;
    const int64_t release = store.AddRelease(shot);
    // These figures are known only after the cameras have fired, so they are stored in a second
    // step on the existing group.
    group.Released = 2;
    group.StartSkewUs = 120;
    group.ReturnSkewUs = 4500;
    ASSERT_TRUE(store.SetReleaseGroupResult(id, group));
    // Reads back what AddReleaseGroup stored along with what the second step added.
    const auto read = store.ReleaseGroup(id);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->Index, 7);
    EXPECT_EQ(read->Cameras, 2u);
    EXPECT_EQ(read->Released, 2u);
    EXPECT_EQ(read->StartSkewUs, 120);
    EXPECT_EQ(read->ReturnSkewUs, 4500);
    EXPECT_EQ(store.Release(release)->GroupId, id);
    const auto unpublished = store.UnpublishedReleases(10);
    // Only the release made after the migration is offered; the one at 1000 would make it two.
    ASSERT_EQ(unpublished.size(), 1u);
    EXPECT_EQ(unpublished[0].first.Id, release);
}

// A node hands each release's record on as it changes: a release is offered
// until the revision published is its latest, and offered again when a file
// is added, stored or hashed, or its outcome changes; a mark of an older
// revision (the record changed while it was on its way) does not hide it.
TEST_F(JournalStoreTest, AReleaseIsOfferedUntilItsRecordAsItIsNowWasPublished)
{
    CJournalStore store;
    ASSERT_TRUE(store.Open(Path()).Usable());
    // Pending, so that setting the outcome is a real change in the first step below.
    const int64_t first = store.AddRelease(Shot(1000, EReleaseOutcome::Pending));
    const int64_t second = store.AddRelease(Shot(2000));
    // Reduces what the store offers to pairs of release id and revision, and asks the store anew
    // at each call.
    auto offered = [&] {
        std::vector<std::pair<int64_t, int64_t>> ids;
        for (const auto& [release, revision] : store.UnpublishedReleases(10))
            ids.emplace_back(release.Id, revision);
        return ids;
    };
    ASSERT_EQ(offered().size(), 2u);
    EXPECT_EQ(offered()[1].first, second);
    // With a limit of one, the older release comes first.
    ASSERT_EQ(store.UnpublishedReleases(1).size(), 1u);
    EXPECT_EQ(store.UnpublishedReleases(1)[0].first.Id, first);
    // The loop runs over a list taken beforehand, so marking releases as published does not
    // disturb it.
    for (const auto& [id, revision] : offered())
        ASSERT_TRUE(store.SetPublished(id, revision));
    EXPECT_TRUE(offered().empty());

    int64_t file = 0;
    // The revision of the first release taken as published so far; each change must offer a higher
    // one.
    int64_t published = 1;
    // The order matters: "file added" sets the file id that the two steps after it use through the
    // captured reference.
    const std::vector<std::pair<const char*, std::function<bool()>>> changes = {
        {"outcome", [&] { return store.SetOutcome(first, EReleaseOutcome::Released, QString()); }},
        {"file added", [&] { return (file = store.AddFile(File(first, "/DCIM/DSC_0001.NEF", EFileState::Announced))) != 0; }},
        {"file stored", [&] { return store.SetFileStored(file, "/shots/a.nef", 1000, 5); }},
        {"file hashed", [&] { return store.SetFileSha(file, QByteArray(64, 'c')); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(change());
        const auto now = offered();
        // The second release stays published all along, so a change to one release does not bring
        // back another.
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(now[0].first, first);
        EXPECT_GT(now[0].second, published);
        // An acknowledgement of the record before this change.
        ASSERT_TRUE(store.SetPublished(first, published));
        // The late mark is accepted but names an older revision, so the release stays on offer.
        EXPECT_EQ(offered().size(), 1u);
        // Publishing the revision just offered ends the offer, and the next change is measured
        // against it.
        published = now[0].second;
        ASSERT_TRUE(store.SetPublished(first, published));
        EXPECT_TRUE(offered().empty());
    }
    const auto record = store.Release(first);
    ASSERT_TRUE(record.has_value());
    ASSERT_EQ(record->Files.size(), 1u);
    EXPECT_EQ(record->Files[0].Sha256, QString(64, 'c'));
}

// Programs started together on a journal that does not exist yet (a rig's
// nodes on one machine, the window and the command line): each sees a new
// file, one creates the tables, and the others take them as they are.
TEST_F(JournalStoreTest, ProgramsOpeningANewJournalAtOnceAllGetIt)
{
    // Whether the openings really collide depends on the scheduler, so the race is run 20 times.
    constexpr int kRounds = 20;
    constexpr int kPrograms = 4;
    for (int round = 0; round < kRounds; ++round) {
        // A new name each round, since only a file that does not exist yet has the race to create
        // its tables.
        const QString path = Dir.filePath(QStringLiteral("journal-%1.sqlite").arg(round));
        std::atomic<int> waiting{kPrograms};
        // Both lists have their full size before the threads start, and each thread writes only
        // the element of its own index, so no lock is needed.
        std::vector<CJournalOpenResult> results(kPrograms);
        std::vector<int64_t> rows(kPrograms, 0);
        std::vector<std::thread> programs;
        for (int i = 0; i < kPrograms; ++i)
            programs.emplace_back([&, i] {
                // A store for each thread gives each its own connection, as separate programs
                // would have.
                CJournalStore store;
                // All at the same line before opening.
                --waiting;
                while (waiting.load() > 0)
                    std::this_thread::yield();
                results[size_t(i)] = store.Open(path);
                if (results[size_t(i)].Usable())
                    rows[size_t(i)] = store.AddRelease(Shot(1000 + i));
            });
        // After the joins no thread uses the captured locals any more, and the results can be
        // read.
        for (std::thread& program : programs)
            program.join();
        for (int i = 0; i < kPrograms; ++i) {
            // Which program creates the tables is open, so both states are right. The test does
            // not ask for exactly one Created.
            ASSERT_TRUE(results[size_t(i)].State == CJournalOpenResult::EState::Created ||
                        results[size_t(i)].State == CJournalOpenResult::EState::Opened)
                << "round " << round << ", program " << i << ": state " << int(results[size_t(i)].State) << ", "
                << qPrintable(results[size_t(i)].Error);
            EXPECT_NE(rows[size_t(i)], 0);
        }
        CJournalStore store;
        ASSERT_EQ(store.Open(path).State, CJournalOpenResult::EState::Opened);
        // One row from each program in the same file: none of them wrote to a copy or replaced the
        // tables of another.
        EXPECT_EQ(store.Releases(0).size(), size_t(kPrograms));
        // A half-made journal must not be mistaken for a foreign one and moved away by the program
        // that came second.
        EXPECT_TRUE(QDir(Dir.path()).entryList({QStringLiteral("*.damaged-*")}).isEmpty());
    }
}

TEST_F(JournalStoreTest, FolderThatCannotBeMadeIsNotWritableAndSaysWhy)
{
    // Tests run as root: a path below a file is one no permission can open.
    WriteBytes(Dir.filePath("plain-file"), "x");
    // The parent folder would have to be made inside a plain file, which the system refuses with
    // "Not a directory".
    const QString path = Dir.filePath("plain-file/journal/journal.sqlite");
    CJournal journal;
    const CJournalOpenResult opened = journal.Open(path, "test");
    EXPECT_EQ(opened.State, CJournalOpenResult::EState::Unwritable);
    EXPECT_FALSE(journal.IsOpen());
    const QString message = JournalOpenMessage(opened);
    // The message has to name the path and the cause, and tell the user that shooting is still
    // possible.
    EXPECT_TRUE(message.contains(path) && message.contains("Not a directory") && message.contains("shooting goes on"))
        << qPrintable(message);
    // Without a journal every change is dropped and every reading is empty.
    journal.FileStored(journal.AddFile(journal.AddRelease(Shot(1)), {}), "/x", 1);
    // The nested calls before this pass on whatever handles a journal that did not open gives, and
    // must do no harm.
    EXPECT_EQ(journal.Summary(0).Shots, 0);
}

TEST_F(JournalStoreTest, ChangesAreWrittenInOrderOnTheJournalsThreadAndReadingsWaitForThem)
{
    CJournal journal;
    ASSERT_EQ(journal.Open(Path(), "test").State, CJournalOpenResult::EState::Created);
    int changed = 0;
    QObject::connect(&journal, &CJournal::Changed, [&] { ++changed; });
    // The handle is usable before the release has a row, so the following changes can be queued
    // without waiting.
    const CJournal::Handle release = journal.AddRelease(Shot(10));
    journal.SetOutcome(release, EReleaseOutcome::Released);
    // The 0 in the record is no real release id; the handle given beside it links the file to its
    // release.
    const CJournal::Handle file = journal.AddFile(release, File(0, "/DCIM/100ND800/DSC_0001.NEF", EFileState::Announced));
    journal.FileStored(file, "/shots/img-0001.nef", 1000);
    journal.FileHashed(file, QByteArray(64, 'a'));
    journal.FileSidecars(file, {"/shots/img-0001.nef.xmp"});

    // Reading directly after queuing must show all six changes, which holds only if the reading
    // waits for the journal's thread.
    const std::vector<CJournalRelease> releases = journal.Releases(0);
    ASSERT_EQ(releases.size(), 1u);
    ASSERT_EQ(releases[0].Files.size(), 1u);
    const CJournalFile& stored = releases[0].Files[0];
    EXPECT_EQ(stored.State, EFileState::Stored);
    EXPECT_EQ(stored.Path, "/shots/img-0001.nef");
    EXPECT_EQ(stored.Sha256, QString(64, 'a'));
    EXPECT_EQ(stored.Sidecars, QStringList{"/shots/img-0001.nef.xmp"});
    // Gives the row id behind a handle, the same id the reading returned.
    EXPECT_EQ(journal.RowOf(release), releases[0].Id);
    // Changes are told once they are written, coalesced.
    EXPECT_TRUE(RunEventsUntil([&] { return changed > 0; }, 5000));
    // Six changes were queued, so with one signal for each the count would reach 6.
    EXPECT_LT(changed, 6);

    // What refers to a change that was never written is dropped.
    journal.FileStored(CJournal::Handle(987654), "/nowhere", 1);
    EXPECT_EQ(journal.Summary(0).StoredFiles, 1);
}

TEST_F(JournalStoreTest, SeriesWhoseProgramWentAwayIsInterruptedAndALiveOnesIsNot)
{
    // A program that has ended by now. A plain fork: QProcess starts its child
    // in a way ThreadSanitizer cannot follow, and the journal's thread then
    // looks unsynchronised to it.
    const pid_t gone = ::fork();
    // The child leaves through _exit, so it neither runs the test program's exit handlers nor
    // flushes its copied output buffers.
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    // Waiting also reaps the child. An unreaped one would keep its process id, and the run would
    // still look alive.
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    // A run described like this process, with only the process id replaced by the dead one.
    CJournalRun dead = ThisRun("command line", 1);
    dead.Pid = gone;

    CJournalStore store;
    ASSERT_TRUE(store.Open(Path()).Usable());
    CJournalSeries series;
    series.Camera = kBody;
    series.ImageCount = 10;
    series.IntervalSeconds = 1;
    series.StartMode = "immediately";
    series.Folder = "/shots";
    series.Prefix = "img-";
    // The run is added first, and its id ties the series to the dead program.
    const int64_t orphan = store.AddSeries(series, store.AddRun(dead));
    // Another machine's run cannot be looked at: it is left alone.
    CJournalRun elsewhere = dead;
    // The same dead process id under another host's name: the id means nothing on this machine, so
    // only the host keeps the series from being marked.
    elsewhere.Host = "another-machine";
    store.AddSeries(series, store.AddRun(elsewhere));
    store.Close();

    CJournal journal;
    ASSERT_TRUE(journal.Open(Path(), "test").Usable());
    // This run's own series is alive.
    journal.AddSeries(series);
    const std::vector<CJournalSeries> interrupted = journal.InterruptedSeries();
    // Three series are in the journal, and only the one whose run is known to be over is returned.
    ASSERT_EQ(interrupted.size(), 1u);
    EXPECT_EQ(interrupted[0].Id, orphan);
    EXPECT_EQ(interrupted[0].State, ESeriesState::Interrupted);
    // Read again by its id, which shows that the state was stored and not just set in the returned
    // list.
    EXPECT_EQ(journal.Series(orphan)->State, ESeriesState::Interrupted);
}

// Fills a release with one stored file and one left on the camera, so both the fields that are
// present and those left out can be checked.
TEST(SessionJsonTest, AReleaseWithItsFilesHasTheOneShapeEveryFrontEndSpeaks)
{
    // The date is local time without a zone, so the check on the text further down compares only
    // up to the milliseconds and holds in any time zone.
    CJournalRelease release = Shot(QDateTime(QDate(2026, 12, 17), QTime(10, 0, 0, 123)).toMSecsSinceEpoch());
    release.Id = 12;
    release.Source = EReleaseSource::SeriesTick;
    release.SeriesId = 4;
    release.Tick = 7;
    CJournalFile nef = File(12, "/DCIM/100ND800/DSC_0008.NEF", EFileState::Stored);
    nef.Id = 31;
    nef.Path = "/shots/img-0008.nef";
    nef.Size = 1000;
    nef.Sha256 = QString(64, 'b');
    nef.Sidecars = {"/shots/img-0008.nef.xmp"};
    CJournalFile jpeg = File(12, "/DCIM/100ND800/DSC_0008.JPG", EFileState::OnCamera);
    jpeg.Id = 32;
    jpeg.Reason = "the transfer from the camera broke off";
    release.Files = {nef, jpeg};

    const QJsonObject json = ReleaseJson(release);
    EXPECT_EQ(json["id"].toInteger(), 12);
    EXPECT_EQ(json["time"].toString(), TimeJson(release.TimeMs));
    EXPECT_TRUE(json["time"].toString().startsWith("2026-12-17T10:00:00.123")) << qPrintable(json["time"].toString());
    EXPECT_EQ(json["camera"].toObject(), (QJsonObject{{"model", "Simulated D800"}, {"serial", "6000001"}}));
    EXPECT_EQ(json["source"].toString(), "series tick");
    EXPECT_EQ(json["series"].toInteger(), 4);
    EXPECT_EQ(json["tick"].toInteger(), 7);
    EXPECT_EQ(json["settings"].toObject()["iso"].toString(), "800");
    EXPECT_EQ(json["outcome"].toString(), "released");
    // One file is not stored, so the shot as a whole is not.
    EXPECT_FALSE(json["stored"].toBool());
    const QJsonArray files = json["files"].toArray();
    ASSERT_EQ(files.size(), 2);
    const QJsonObject first = files[0].toObject();
    EXPECT_EQ(first["camera_path"].toString(), "/DCIM/100ND800/DSC_0008.NEF");
    // Comes from OnCard, which the File helper sets to true.
    EXPECT_EQ(first["storage"].toString(), "card");
    EXPECT_EQ(first["state"].toString(), "stored");
    EXPECT_EQ(first["path"].toString(), "/shots/img-0008.nef");
    EXPECT_EQ(first["sha256"].toString(), QString(64, 'b'));
    EXPECT_EQ(first["sidecars"].toArray().size(), 1);
    const QJsonObject second = files[1].toObject();
    EXPECT_EQ(second["state"].toString(), "on camera");
    EXPECT_EQ(second["reason"].toString(), "the transfer from the camera broke off");
    EXPECT_FALSE(second.contains("path")) << "what the record lacks is left out";

    // Every event comes in one envelope.
    const QJsonObject event = EventJson(ESessionEvent::Shot, json, release.TimeMs);
    // QJsonObject returns its keys in sorted order, so the list is alphabetical and not in the
    // order of insertion.
    EXPECT_EQ(event.keys(), (QStringList{"data", "event", "time"}));
    EXPECT_EQ(event["event"].toString(), "shot");
    EXPECT_TRUE(JsonLine(event).endsWith("}\n"));
    // One event must be exactly one line for a reader that splits at line ends; chopped(1) takes
    // off the final one before looking for others.
    EXPECT_FALSE(JsonLine(event).chopped(1).contains('\n'));
}

} // namespace
