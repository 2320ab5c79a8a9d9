#pragma once
// The journal's SQLite file: opening (creating, migrating, moving a damaged
// or foreign file aside), and every statement the journal runs. One store is
// one connection, used by one thread at a time: the journal's writer thread
// (core/journal/Journal.h), or a front end that only reads.
//
// The file: WAL mode, synchronous=FULL (a committed change survives a power
// cut), one transaction per change. PRAGMA application_id marks it as ours,
// PRAGMA user_version holds the schema version; docs/ARCHITECTURE.md shows
// the tables.

#include "journal/JournalTypes.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// "SHJN": the application id of a journal file.
inline constexpr int32_t kJournalApplicationId = 0x53484A4E;
inline constexpr int kJournalSchemaVersion = 3;

struct CJournalOpenResult
{
    enum class EState {
        Opened,       // an existing journal (migrated when it was older)
        Created,      // a new journal
        MovedAside,   // the file was damaged or no journal: moved aside, a new one made
        Newer,        // written by a newer program: left alone, not used
        Unwritable,   // cannot be made or written: not used
        Missing,      // (OpenExisting) there is no journal yet
    };
    EState State = EState::Unwritable;
    QString Path;
    // Where the damaged file went.
    QString MovedTo;
    // The system's or SQLite's reason.
    QString Error;

    bool Usable() const { return State == EState::Opened || State == EState::Created || State == EState::MovedAside; }
};

// Where a run of the program stands, to tell a series that is still shooting
// from one whose program went away.
struct CJournalRun
{
    int64_t Id = 0;
    QString Program;
    QString Host;
    QString BootId;
    int64_t Pid = 0;
    int64_t PidStart = 0;
    int64_t StartedMs = 0;
    int64_t EndedMs = 0;
};

class CJournalStore
{
public:
    CJournalStore() = default;
    ~CJournalStore();
    CJournalStore(const CJournalStore&) = delete;
    CJournalStore& operator=(const CJournalStore&) = delete;

    // Write makes the journal when it is missing; OpenExisting answers
    // Missing instead (a front end that only reads it).
    enum class EMode { Write, OpenExisting };
    // Opens the journal at path: makes its folder and the file when missing,
    // migrates an older schema, and moves a damaged or foreign file aside
    // (path.damaged-<time>, with its WAL) before making a new one.
    CJournalOpenResult Open(const QString& path, EMode mode = EMode::Write);
    void Close();
    bool IsOpen() const { return Db != nullptr; }
    QString Path() const { return FilePath; }
    // The last statement's failure, as SQLite words it.
    QString LastError() const { return Error; }
    // Whether a failure since the last ClearFailure says the file is damaged.
    bool LastFailureIsDamage() const { return Damaged; }
    void ClearFailure();
    // Reads every page (PRAGMA quick_check); false when the file is damaged.
    bool CheckIntegrity();
    // Moves the open file aside and starts a new journal in its place.
    CJournalOpenResult StartAfresh();

    // Changes; each is one transaction. 0 or false on failure.
    int64_t AddRun(const CJournalRun& run);
    bool EndRun(int64_t run, int64_t endedMs);
    int64_t AddRelease(const CJournalRelease& release, int64_t run = 0);
    bool SetOutcome(int64_t release, EReleaseOutcome outcome, const QString& detail);
    // A release of several cameras at once, and what was measured of it.
    int64_t AddReleaseGroup(const CJournalReleaseGroup& group);
    bool SetReleaseGroupResult(int64_t group, const CJournalReleaseGroup& result);
    std::optional<CJournalReleaseGroup> ReleaseGroup(int64_t id);
    int64_t AddFile(const CJournalFile& file);
    // The files of one camera item, in one transaction (all or none); their
    // rows, empty on failure.
    std::vector<int64_t> AddFiles(const std::vector<CJournalFile>& files);
    bool SetFileStored(int64_t file, const QString& path, int64_t size, int64_t storedMs);
    bool SetFileSha(int64_t file, const QByteArray& sha256);
    bool SetFileSidecars(int64_t file, const QStringList& sidecars);
    bool SetFileState(int64_t file, EFileState state, const QString& reason);
    int64_t AddSeries(const CJournalSeries& series, int64_t run);
    bool SetSeriesProgress(int64_t series, uint32_t ticksDone, uint32_t ticksMissed, int32_t nextIndex);
    bool SetSeriesState(int64_t series, ESeriesState state, int64_t endedMs);
    // The series goes on in another run (a resume).
    bool TakeSeries(int64_t series, int64_t run);
    // A release's record as it was at that revision has been handed on (to
    // the rig's broker): it is not offered again until it changes.
    bool SetPublished(int64_t release, int64_t revision);

    // Readings.
    CJournalSummary Summary(int64_t sinceMs);
    // The releases since a time, oldest first, with their files; at most
    // limit (-1: all), the newest ones when cut.
    std::vector<CJournalRelease> Releases(int64_t sinceMs, int64_t limit = -1);
    std::optional<CJournalRelease> Release(int64_t id);
    // The releases whose record changed (a file added, stored, hashed; the
    // outcome) since it was last published, oldest first, at most limit,
    // each with its revision for SetPublished.
    std::vector<std::pair<CJournalRelease, int64_t>> UnpublishedReleases(int64_t limit);
    // When the journal's first run began: tells this journal's records from
    // those of an earlier file in the same place (0: no run yet).
    int64_t FirstRunMs();
    // Each release since a time with its files, oldest first, one at a time
    // (a listing of a whole journal holds no more than one in memory).
    void ForEachRelease(int64_t sinceMs, const std::function<void(const CJournalRelease&)>& each);
    // The shots (not failed releases) not stored, oldest first, with their files.
    std::vector<CJournalRelease> ShotsNotStored(int64_t sinceMs);
    // The files of a camera not stored (announced, failed, on the camera,
    // missing), oldest first.
    std::vector<CJournalFile> UnstoredFiles(const CJournalCamera& camera);
    // The file the journal knows by its place on a camera (path and size).
    std::optional<CJournalFile> CameraFile(const CJournalCamera& camera, const QString& cameraPath, int64_t size);
    // A file by its id.
    std::optional<CJournalFile> File(int64_t id);
    // The newest card file the journal knows of a camera (empty: none).
    QString NewestCardPath(const CJournalCamera& camera);
    // Releases of ours on a camera, of other runs than exceptRun, that were
    // (or may have been) released and have no file yet, oldest first: those
    // after the newest release that got files (a camera hands pictures over
    // in the order it took them).
    std::vector<CJournalRelease> ReleasesWithoutFiles(const CJournalCamera& camera, int64_t exceptRun);
    // Stored files whose hash was never recorded (the program went away first).
    std::vector<CJournalFile> UnhashedFiles();
    // Every stored file's path (to tell a file on disk the journal knows).
    std::vector<CJournalFile> StoredFilesIn(const QString& folder);
    std::optional<CJournalSeries> Series(int64_t id);
    // Series still marked as running, with the runs they belong to.
    std::vector<std::pair<CJournalSeries, CJournalRun>> RunningSeries();
    std::vector<CJournalSeries> SeriesInState(ESeriesState state);

private:
    class CStatement;
    CStatement Prepare(const char* sql);
    bool Exec(const char* sql);
    bool Begin();
    bool Commit();
    void Rollback();
    // Ends the transaction of an insert: its row, or 0 (rolled back).
    int64_t EndInsert(bool inserted);
    bool Fail();
    int64_t CameraId(const CJournalCamera& camera, bool add);
    bool CreateSchema();
    // The schema version the file says (PRAGMA user_version); -1 when unreadable.
    int64_t SchemaVersion();
    bool Migrate(int from);
    CJournalOpenResult MoveAsideAndCreate(const QString& reason);
    CJournalOpenResult OpenFile(bool create);
    void ReadFiles(std::vector<CJournalRelease>& releases);

    sqlite3* Db = nullptr;
    QString FilePath;
    EMode Mode = EMode::Write;
    QString Error;
    bool Damaged = false;
    std::map<std::string, sqlite3_stmt*> Statements;
};

// Whether the run is still going: the same machine since its start, and its
// process alive (not another that took its number).
bool IsRunAlive(const CJournalRun& run);
// This process as a run of the program.
CJournalRun ThisRun(const QString& program, int64_t startedMs);
