/*
 * Keeps the journal in an SQLite file: it opens, creates, upgrades or replaces that file, and
 * turns records into rows and back. Open settles what the file is before anything is written to
 * it, and a damaged or foreign file is renamed, not overwritten. Statements are compiled once per
 * connection and lent out as CStatement, which records a failed step in Error and Damaged for the
 * caller to read. Changes of several rows run between Begin and Commit, while triggers in the
 * schema keep the file counts and revisions of a release in step. The store holds no lock, so one
 * thread at a time may use it.
 */
#include "journal/JournalStore.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Words

namespace {

// How long a change waits for another program's, and how often it looks.
constexpr int kBusyTimeoutMs = 5000;
constexpr int kBusyRetryMs = 20;

// Ties an enum value to the word stored in the database. Changing a word makes existing rows
// unreadable as that value. Some words, such as 'stored', 'failed', 'running' and 'camera', are
// also written out in the SQL below and must stay the same there.
template <typename Enum> struct CWords
{
    Enum Value;
    const char* Text;
};

constexpr CWords<EReleaseSource> kSources[] = {
    {EReleaseSource::Button, "button"},           {EReleaseSource::CommandLine, "command line"},
    {EReleaseSource::SeriesTick, "series tick"},  {EReleaseSource::SerialTrigger, "serial trigger"},
    {EReleaseSource::Camera, "camera"},           {EReleaseSource::Remote, "remote"},
};
constexpr CWords<EReleaseOutcome> kOutcomes[] = {
    {EReleaseOutcome::Pending, "pending"}, {EReleaseOutcome::Released, "released"}, {EReleaseOutcome::Failed, "failed"}};
constexpr CWords<EFileState> kFileStates[] = {
    {EFileState::Announced, "announced"}, {EFileState::Stored, "stored"},  {EFileState::Failed, "failed"},
    {EFileState::OnCamera, "on camera"},  {EFileState::Missing, "missing"},
};
constexpr CWords<ESeriesState> kSeriesStates[] = {
    {ESeriesState::Running, "running"},         {ESeriesState::Ended, "ended"},
    {ESeriesState::Stopped, "stopped"},         {ESeriesState::Interrupted, "interrupted"},
    {ESeriesState::Abandoned, "abandoned"},
};

// A value that has no entry gives an empty text, so a new enum value needs its row in the table
// before it is stored.
template <typename Enum, size_t N> QString TextOf(const CWords<Enum> (&words)[N], Enum value)
{
    for (const CWords<Enum>& word : words)
        if (word.Value == value)
            return QString::fromLatin1(word.Text);
    return QString();
}

// The comparison is exact, including case. An unknown word gives nullopt, and the readers of rows
// choose what to put in its place.
template <typename Enum, size_t N> std::optional<Enum> ValueOf(const CWords<Enum> (&words)[N], const QString& text)
{
    for (const CWords<Enum>& word : words)
        if (text == QLatin1String(word.Text))
            return word.Value;
    return std::nullopt;
}

} // namespace

QString SourceText(EReleaseSource source) { return TextOf(kSources, source); }
QString OutcomeText(EReleaseOutcome outcome) { return TextOf(kOutcomes, outcome); }
QString FileStateText(EFileState state) { return TextOf(kFileStates, state); }
QString SeriesStateText(ESeriesState state) { return TextOf(kSeriesStates, state); }
std::optional<EReleaseSource> SourceFromText(const QString& text) { return ValueOf(kSources, text); }
std::optional<EReleaseOutcome> OutcomeFromText(const QString& text) { return ValueOf(kOutcomes, text); }
std::optional<EFileState> FileStateFromText(const QString& text) { return ValueOf(kFileStates, text); }
std::optional<ESeriesState> SeriesStateFromText(const QString& text) { return ValueOf(kSeriesStates, text); }

// Judges by Files, so these must have been read. The test for an empty list matters: all_of is
// true for no elements, and a release still waiting for its files would count as stored.
bool CJournalRelease::IsStored() const
{
    return !Files.empty() &&
           std::all_of(Files.begin(), Files.end(), [](const CJournalFile& file) { return file.State == EFileState::Stored; });
}

// ---------------------------------------------------------------------------
// Runs

namespace {

// Files under /proc report a size of 0, so a bounded read is used instead of asking for the
// length. A file that cannot be opened gives an empty text.
QString ReadSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.read(4096)).trimmed();
}

// The kernel draws a new id at each boot, so the value is fixed for the life of the process and is
// read once.
QString BootId()
{
    static const QString id = ReadSmallFile(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return id;
}

// The start time of a process in clock ticks since boot (field 22 of its
// stat line), 0 when it does not exist.
int64_t ProcessStart(int64_t pid)
{
    // A process that does not exist has no stat file; the text is then empty, no ')' is found and
    // the result is 0.
    const QString stat = ReadSmallFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The command name may hold blanks and parentheses: the fields follow the last ')'.
    const int close = stat.lastIndexOf(QLatin1Char(')'));
    if (close < 0)
        return 0;
    const QStringList fields = stat.mid(close + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The first field after the command name is field 3 of the line and has index 0 here, so field
    // 22 has index 19.
    return fields.size() > 19 ? fields.at(19).toLongLong() : 0;
}

} // namespace

// Tells whether the program that wrote a run is still there. The checks go from cheap to specific:
// a recorded end, then the host, then the boot, then the process itself.
bool IsRunAlive(const CJournalRun& run)
{
    if (run.EndedMs != 0)
        return false;
    // Another machine's run (a journal on a shared folder) cannot be looked
    // at: it counts as alive, so its series is never taken over from here.
    if (run.Host != QSysInfo::machineHostName())
        return true;
    // After a reboot the old process is gone, whatever now runs under its number.
    if (run.BootId != BootId())
        return false;
    // Process numbers are used again, so the start time must match too. A run recorded with pid
    // 4242 and start 9000 is gone if pid 4242 now started at 15000.
    return run.Pid > 0 && ProcessStart(run.Pid) == run.PidStart;
}

// Records the host, boot, pid and start time that IsRunAlive compares later, possibly from another
// program.
CJournalRun ThisRun(const QString& program, int64_t startedMs)
{
    CJournalRun run;
    run.Program = program;
    run.Host = QSysInfo::machineHostName();
    run.BootId = BootId();
    run.Pid = ::getpid();
    run.PidStart = ProcessStart(run.Pid);
    run.StartedMs = startedMs;
    return run;
}

// ---------------------------------------------------------------------------
// Statements

class CJournalStore::CStatement
{
public:
    // A loan of a statement that the store's cache owns. Two loans of the same SQL share one
    // sqlite3_stmt, so they must not be alive together, and a loan must end before Close finalizes
    // the cache.
    CStatement(CJournalStore& owner, sqlite3_stmt* statement) : Owner(owner), S(statement) {}
    // The source gives up its pointer, so the statement is reset once, by the loan that ends last.
    CStatement(CStatement&& other) noexcept : Owner(other.Owner), S(other.S) { other.S = nullptr; }
    CStatement(const CStatement&) = delete;
    ~CStatement()
    {
        if (S) {
            // A select that was not read to its end keeps its read transaction open until it is
            // reset. Clearing the bindings keeps the values of one use from turning up in the
            // next.
            sqlite3_reset(S);
            sqlite3_clear_bindings(S);
        }
    }
    // The test is optional for callers that bind and step: without a statement Bind does nothing
    // and Step reports SQLITE_MISUSE. Int and Text do need a statement that stands on a row.
    explicit operator bool() const { return S != nullptr; }

    template <typename Integer, typename = std::enable_if_t<std::is_integral_v<Integer>>>
    CStatement& Bind(int index, Integer value)
    {
        if (S)
            sqlite3_bind_int64(S, index, int64_t(value));
        return *this;
    }
    CStatement& Bind(int index, const QString& text)
    {
        // An empty or null QString still gives a valid pointer, so it is stored as '' and not as
        // NULL, which the NOT NULL columns would refuse. SQLITE_TRANSIENT makes SQLite copy the
        // bytes, because this buffer is gone when Bind returns.
        const QByteArray utf8 = text.toUtf8();
        if (S)
            sqlite3_bind_text(S, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // An id of 0 is no reference.
    CStatement& BindId(int index, int64_t id)
    {
        // The reference columns are foreign keys: a 0 would be looked up as a row and refused,
        // while NULL is accepted as no reference.
        if (S && id > 0)
            sqlite3_bind_int64(S, index, id);
        else if (S)
            sqlite3_bind_null(S, index);
        return *this;
    }
    // A step that fails is recorded as the store's failure at once (a reset
    // afterwards may clear the connection's error).
    int Step()
    {
        // SQLITE_MISUSE is neither a row nor done, so callers take it as failure. Prepare has
        // recorded the reason in that case, and it is not overwritten here.
        const int result = S ? sqlite3_step(S) : SQLITE_MISUSE;
        if (S && result != SQLITE_ROW && result != SQLITE_DONE)
            Owner.Fail();
        return result;
    }
    // Runs a change to its end.
    bool Done() { return Step() == SQLITE_DONE; }
    // NULL reads as 0. Queries use coalesce where another default is wanted.
    int64_t Int(int column) const { return sqlite3_column_int64(S, column); }
    bool IsNull(int column) const { return sqlite3_column_type(S, column) == SQLITE_NULL; }
    QString Text(int column) const
    {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(S, column)),
                                 sqlite3_column_bytes(S, column));
    }

private:
    CJournalStore& Owner;
    sqlite3_stmt* S;
};

// Ends the transaction that Begin started, with the id of the new row or 0. The caller's last
// insert must be the row it wants the id of: AddRelease adds the camera first and the release
// second, so the release's id is returned.
int64_t CJournalStore::EndInsert(bool inserted)
{
    if (!inserted) {
        Rollback();
        return 0;
    }
    // Read before the commit, while the insert is the latest one on the connection. If the commit
    // fails the row does not exist, and the id is discarded.
    const int64_t id = sqlite3_last_insert_rowid(Db);
    return Commit() ? id : 0;
}

// Returns a loan that is empty when there is no connection or the SQL does not compile. A failed
// statement is not cached, so the next call tries again.
CJournalStore::CStatement CJournalStore::Prepare(const char* sql)
{
    if (!Db)
        return CStatement(*this, nullptr);
    auto cached = Statements.find(sql);
    if (cached != Statements.end())
        return CStatement(*this, cached->second);
    sqlite3_stmt* statement = nullptr;
    // The persistent flag tells SQLite that the statement will be kept for long, so it does not
    // take up the small memory pool meant for short-lived ones.
    if (sqlite3_prepare_v3(Db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
        Fail();
        return CStatement(*this, nullptr);
    }
    Statements.emplace(sql, statement);
    return CStatement(*this, statement);
}

bool CJournalStore::Exec(const char* sql)
{
    if (!Db)
        return false;
    // Runs several statements separated by semicolons and stops at the first that fails; those
    // before it stay in effect unless a transaction around them is rolled back.
    return sqlite3_exec(Db, sql, nullptr, nullptr, nullptr) == SQLITE_OK || Fail();
}

// Records the connection's latest error. It returns false in all cases, so that callers can write
// the failing path as one expression.
bool CJournalStore::Fail()
{
    if (!Db)
        return false;
    // The connection gives extended codes; the low byte is the basic one. SQLITE_CORRUPT_VTAB is
    // 267, and 267 & 0xFF is 11, SQLITE_CORRUPT. With no error pending, an earlier text stays in
    // place.
    const int code = sqlite3_errcode(Db) & 0xFF;
    if (code == SQLITE_OK)
        return false;
    Error = QString::fromUtf8(sqlite3_errmsg(Db));
    // Damage found once stays found until the journal has dealt with it.
    Damaged = Damaged || code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
    return false;
}

void CJournalStore::ClearFailure()
{
    Error.clear();
    Damaged = false;
}

bool CJournalStore::Begin()
{
    // IMMEDIATE takes the write lock at the start, where the busy timeout can wait for it. A plain
    // BEGIN would start as a reader and could be refused in the middle, when its first write
    // comes.
    return Exec("BEGIN IMMEDIATE");
}

bool CJournalStore::Commit()
{
    if (Exec("COMMIT"))
        return true;
    // A commit that fails can leave the transaction open, and the next Begin would then fail as
    // well.
    Rollback();
    return false;
}

void CJournalStore::Rollback()
{
    // SQLite ends the transaction by itself on some errors, such as a full disk; autocommit is
    // then on again and there is nothing to undo. The call bypasses Exec so that the error that
    // led here stays in Error.
    if (Db && !sqlite3_get_autocommit(Db))
        sqlite3_exec(Db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Opening

namespace {

// A release's record changes with its outcome and its files: each change
// counts its revision up, and the releases whose revision was not published
// have an index of their own.
#define JOURNAL_RELEASE_REVISIONS \
    "CREATE INDEX releases_unpublished ON releases(id) WHERE revision <> published_revision;\n" \
    "CREATE TRIGGER releases_revision AFTER UPDATE OF outcome, detail ON releases BEGIN\n" \
    "  UPDATE releases SET revision = revision + 1 WHERE id = NEW.id;\nEND;\n" \
    "CREATE TRIGGER files_revision_added AFTER INSERT ON files BEGIN\n" \
    "  UPDATE releases SET revision = revision + 1 WHERE id = NEW.release_id;\nEND;\n" \
    "CREATE TRIGGER files_revision_changed AFTER UPDATE ON files BEGIN\n" \
    "  UPDATE releases SET revision = revision + 1 WHERE id = NEW.release_id;\nEND;\n"

// Releases of several cameras at once: new journals and version 1's alike.
#define JOURNAL_RELEASE_GROUPS_TABLE \
    "CREATE TABLE release_groups(id INTEGER PRIMARY KEY, time_ms INTEGER NOT NULL, file_index INTEGER NOT NULL, " \
    "cameras INTEGER NOT NULL, released INTEGER NOT NULL DEFAULT 0, start_skew_us INTEGER NOT NULL DEFAULT -1, " \
    "return_skew_us INTEGER NOT NULL DEFAULT -1);\n"

// The schema of a new journal, complete in one go; an existing one gets there through kMigrations,
// so a change to the tables has to be made in both. A release starts at revision 1 with 0
// published, and so is unpublished from the start. The trigger on releases names outcome and
// detail alone: updates of the counts or of the revision itself do not fire it.
const char* const kSchema = JOURNAL_RELEASE_GROUPS_TABLE R"sql(
CREATE TABLE cameras(
  id INTEGER PRIMARY KEY,
  model TEXT NOT NULL,
  serial TEXT NOT NULL DEFAULT '',
  UNIQUE(model, serial));
CREATE TABLE runs(
  id INTEGER PRIMARY KEY,
  started_ms INTEGER NOT NULL,
  ended_ms INTEGER NOT NULL DEFAULT 0,
  program TEXT NOT NULL,
  host TEXT NOT NULL,
  boot_id TEXT NOT NULL,
  pid INTEGER NOT NULL,
  pid_start INTEGER NOT NULL);
CREATE TABLE series(
  id INTEGER PRIMARY KEY,
  run_id INTEGER REFERENCES runs(id),
  camera_id INTEGER REFERENCES cameras(id),
  started_ms INTEGER NOT NULL,
  image_count INTEGER NOT NULL,
  interval_s INTEGER NOT NULL,
  start_mode TEXT NOT NULL,
  start_delay_s INTEGER NOT NULL,
  first_shot_s INTEGER NOT NULL,
  ticks_done INTEGER NOT NULL DEFAULT 0,
  ticks_missed INTEGER NOT NULL DEFAULT 0,
  next_index INTEGER NOT NULL,
  folder TEXT NOT NULL,
  prefix TEXT NOT NULL,
  index_digits INTEGER NOT NULL,
  trigger INTEGER NOT NULL DEFAULT 0,
  state TEXT NOT NULL,
  ended_ms INTEGER NOT NULL DEFAULT 0);
CREATE TABLE releases(
  id INTEGER PRIMARY KEY,
  time_ms INTEGER NOT NULL,
  run_id INTEGER REFERENCES runs(id),
  camera_id INTEGER REFERENCES cameras(id),
  source TEXT NOT NULL,
  series_id INTEGER REFERENCES series(id),
  tick INTEGER NOT NULL DEFAULT -1,
  settings TEXT NOT NULL DEFAULT '',
  outcome TEXT NOT NULL,
  detail TEXT NOT NULL DEFAULT '',
  files_total INTEGER NOT NULL DEFAULT 0,
  files_stored INTEGER NOT NULL DEFAULT 0,
  group_id INTEGER REFERENCES release_groups(id),
  revision INTEGER NOT NULL DEFAULT 1,
  published_revision INTEGER NOT NULL DEFAULT 0);
-- The summary reads this index alone; the shots not stored have their own.
CREATE INDEX releases_summary ON releases(time_ms, outcome, files_total, files_stored);
CREATE INDEX releases_open ON releases(time_ms)
  WHERE outcome <> 'failed' AND (files_total = 0 OR files_stored < files_total);
CREATE INDEX releases_series ON releases(series_id) WHERE series_id IS NOT NULL;
CREATE TABLE files(
  id INTEGER PRIMARY KEY,
  release_id INTEGER NOT NULL REFERENCES releases(id),
  camera_path TEXT NOT NULL DEFAULT '',
  camera_size INTEGER NOT NULL DEFAULT -1,
  on_card INTEGER NOT NULL DEFAULT 0,
  state TEXT NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  path TEXT NOT NULL DEFAULT '',
  size INTEGER NOT NULL DEFAULT -1,
  sha256 TEXT NOT NULL DEFAULT '',
  sidecars TEXT NOT NULL DEFAULT '',
  announced_ms INTEGER NOT NULL,
  stored_ms INTEGER NOT NULL DEFAULT 0);
CREATE INDEX files_release ON files(release_id);
CREATE INDEX files_unstored ON files(state) WHERE state <> 'stored';
CREATE INDEX files_camera_path ON files(camera_path) WHERE camera_path <> '';
CREATE INDEX files_unhashed ON files(id) WHERE state = 'stored' AND sha256 = '';
-- Each release counts its files and its stored files, so that the summary
-- reads one row per release.
CREATE TRIGGER files_added AFTER INSERT ON files BEGIN
  UPDATE releases SET files_total = files_total + 1, files_stored = files_stored + (NEW.state = 'stored')
   WHERE id = NEW.release_id;
END;
CREATE TRIGGER files_state AFTER UPDATE OF state ON files
  WHEN (OLD.state = 'stored') <> (NEW.state = 'stored') BEGIN
  UPDATE releases SET files_stored = files_stored + (NEW.state = 'stored') - (OLD.state = 'stored')
   WHERE id = NEW.release_id;
END;
)sql" JOURNAL_RELEASE_REVISIONS;

// What each schema version adds to the one before it: steps[v - 1] brings a
// journal of version v to v + 1. Version 1 is the first.
const std::array<const char*, kJournalSchemaVersion - 1> kMigrations{
    // 2: releases of several cameras at once.
    JOURNAL_RELEASE_GROUPS_TABLE
    "ALTER TABLE releases ADD COLUMN group_id INTEGER REFERENCES release_groups(id);",
    // 3: revisions of each release's record, for the rig. The releases of
    // before count as published: a node does not flood its broker with
    // its history (the rig's journal still lists them from the node).
    "ALTER TABLE releases ADD COLUMN revision INTEGER NOT NULL DEFAULT 1;\n"
    "ALTER TABLE releases ADD COLUMN published_revision INTEGER NOT NULL DEFAULT 0;\n"
    "UPDATE releases SET published_revision = revision;\n" JOURNAL_RELEASE_REVISIONS,
};

// Makes the folder and its parents; the system's reason when it cannot.
QString MakeFolders(const QString& folder)
{
    // Walks the path and stops at each slash and at the end. For /home/a/b it looks at /home (i =
    // 5), /home/a (i = 7) and the whole path (i = 9). Starting at 1 skips the leading slash, which
    // would give an empty name.
    const QByteArray path = QFile::encodeName(folder);
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path.at(i) != '/')
            continue;
        const QByteArray part = path.left(i);
        struct stat st{};
        if (::stat(part.constData(), &st) == 0) {
            // stat follows links, so a link to a folder passes. Something else of that name is
            // reported as such, since mkdir would merely say that it exists.
            if (!S_ISDIR(st.st_mode))
                return QString::fromLocal8Bit(std::strerror(ENOTDIR));
            continue;
        }
        // EEXIST means that another program made the folder between the two calls. New folders are
        // open to their owner alone.
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return QString::fromLocal8Bit(std::strerror(errno));
    }
    return QString();
}

} // namespace

CJournalStore::~CJournalStore()
{
    Close();
}

// Statements are finalized first, because sqlite3_close_v2 keeps a connection alive behind the
// scenes while statements remain. Calling this on a closed store does nothing.
void CJournalStore::Close()
{
    for (auto& entry : Statements)
        sqlite3_finalize(entry.second);
    Statements.clear();
    if (Db)
        sqlite3_close_v2(Db);
    Db = nullptr;
}

// Forgets the previous file and its errors, then checks the name and folder before SQLite is
// involved. For an early return the reason is in result.Error, except for Missing, which has none.
CJournalOpenResult CJournalStore::Open(const QString& path, EMode mode)
{
    Close();
    FilePath = path;
    Mode = mode;
    Error.clear();
    Damaged = false;
    CJournalOpenResult result;
    result.Path = path;
    if (path.isEmpty()) {
        result.Error = QStringLiteral("no file name");
        return result;
    }
    // Comes before MakeFolders, so that looking for a journal that is not there leaves no folders
    // behind.
    if (mode == EMode::OpenExisting && !QFileInfo::exists(path)) {
        result.State = CJournalOpenResult::EState::Missing;
        return result;
    }
    const QString folderError = MakeFolders(QFileInfo(path).absolutePath());
    if (!folderError.isEmpty()) {
        result.Error = folderError;
        return result;
    }
    return OpenFile(true);
}

// Opens FilePath, finds out what it holds and brings it to the current schema. MoveAsideAndCreate
// calls it again for the new file, which is why Mode and FilePath are members and not arguments.
CJournalOpenResult CJournalStore::OpenFile(bool create)
{
    CJournalOpenResult result;
    result.Path = FilePath;
    // NOMUTEX leaves out SQLite's own locking of the connection: it may move from one thread to
    // another, but two threads must not use it at once.
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(QFile::encodeName(FilePath).constData(), &Db, flags, nullptr) != SQLITE_OK) {
        // SQLite usually returns a connection even when opening fails. It holds the message, which
        // must be read before Close releases it.
        result.Error = Db ? QString::fromUtf8(sqlite3_errmsg(Db)) : QStringLiteral("out of memory");
        Close();
        return result;
    }
    sqlite3_extended_result_codes(Db, 1);
    // Another program (the window and the command line) may be writing.
    sqlite3_busy_timeout(Db, kBusyTimeoutMs);

    // What the file is: ours, a new one, someone else's, or no database.
    // Read at one moment (one statement): another program may be creating
    // the journal meanwhile, and a look half before and half after its
    // tables would take a new journal for a foreign file.
    int64_t applicationId = 0, version = 0, objects = 0;
    bool readable = false;
    {
        // The block ends the loan before the code below closes the connection or changes the
        // journal mode; the switch to WAL is refused while a statement is still reading.
        CStatement look = Prepare("SELECT (SELECT application_id FROM pragma_application_id), "
                                  "(SELECT user_version FROM pragma_user_version), "
                                  "(SELECT count(*) FROM sqlite_master)");
        readable = look && look.Step() == SQLITE_ROW;
        if (readable) {
            applicationId = look.Int(0);
            version = look.Int(1);
            objects = look.Int(2);
        }
    }
    // A file that could not be read for a reason other than damage, such as a lock or an input
    // error, is left where it is. Damage goes on to the branch that moves it aside.
    if (!readable && !Damaged) {
        result.Error = Error;
        Close();
        return result;
    }
    // A file just created, or one of zero bytes, reads as 0, 0, 0. A database of another program
    // with five tables and no application id reads as 0, 0, 5: it is not fresh, and the next check
    // finds it foreign.
    const bool fresh = readable && applicationId == 0 && version == 0 && objects == 0;
    if (!readable)
        return MoveAsideAndCreate(QStringLiteral("the file is damaged or no SQLite database (%1)").arg(Error));
    if (!fresh && applicationId != kJournalApplicationId)
        return MoveAsideAndCreate(QStringLiteral("the file is no Shutterlane journal"));
    if (version > kJournalSchemaVersion) {
        result.State = CJournalOpenResult::EState::Newer;
        result.Error = QStringLiteral("written by a newer Shutterlane (schema %1, this one knows %2)")
                           .arg(version)
                           .arg(kJournalSchemaVersion);
        Close();
        return result;
    }
    // An empty file counts as no journal for a caller that wants an existing one, and no schema is
    // written into it.
    if (fresh && Mode == EMode::OpenExisting) {
        result.State = CJournalOpenResult::EState::Missing;
        Close();
        return result;
    }

    // Durable: WAL, and every commit on the disk before it counts.
    bool ready = false;
    // The switch to WAL needs the file to itself, and SQLite does not wait
    // for it: while another program opens the same new journal it is tried
    // again, for as long as the busy timeout.
    for (int attempt = 0;; ++attempt) {
        CStatement wal = Prepare("PRAGMA journal_mode=WAL");
        const int step = wal ? wal.Step() : SQLITE_MISUSE;
        // 5000 / 20 gives up to 250 further tries, about five seconds of sleep in all.
        if (step == SQLITE_BUSY && attempt < kBusyTimeoutMs / kBusyRetryMs) {
            // The failed step recorded its error; left in place, it would hide the message about
            // the file system below.
            Error.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(kBusyRetryMs));
            continue;
        }
        ready = step == SQLITE_ROW && wal.Text(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
        if (wal && !ready && Error.isEmpty())
            Error = QStringLiteral("the file system does not take a write-ahead log");
        break;
    }
    // Both settings belong to the connection, not to the file, and have to be made at each
    // opening. Foreign keys cannot be switched on inside a transaction, so this comes before the
    // schema is written.
    ready = ready && Exec("PRAGMA synchronous=FULL") && Exec("PRAGMA foreign_keys=ON");
    if (ready && fresh)
        ready = CreateSchema();
    else if (ready && version < kJournalSchemaVersion)
        ready = Migrate(int(version));
    if (!ready) {
        if (Damaged)
            return MoveAsideAndCreate(QStringLiteral("the file is damaged (%1)").arg(Error));
        result.Error = Error.isEmpty() ? QStringLiteral("cannot be written") : Error;
        Close();
        return result;
    }
    result.State = fresh ? CJournalOpenResult::EState::Created : CJournalOpenResult::EState::Opened;
    return result;
}

// Gives -1 when the version cannot be read, which the callers keep apart from 0, a file without a
// schema.
int64_t CJournalStore::SchemaVersion()
{
    CStatement userVersion = Prepare("PRAGMA user_version");
    return userVersion && userVersion.Step() == SQLITE_ROW ? userVersion.Int(0) : -1;
}

// Writes the schema into a fresh file. The version is read again under the write lock, since the
// look in OpenFile was made without one.
bool CJournalStore::CreateSchema()
{
    if (!Begin())
        return false;
    // Another program may have created it between our look and our lock (a
    // node and the command line started at once on a new journal).
    if (const int64_t version = SchemaVersion(); version != 0) {
        // Migrate starts a transaction of its own, and SQLite does not nest them, so this one has
        // to end first.
        Rollback();
        if (version < 0)
            return false;
        return version >= kJournalSchemaVersion || Migrate(int(version));
    }
    const QByteArray pragmas = QStringLiteral("PRAGMA application_id=%1; PRAGMA user_version=%2;")
                                   .arg(kJournalApplicationId)
                                   .arg(kJournalSchemaVersion)
                                   .toLatin1();
    if (!Exec(kSchema) || !Exec(pragmas.constData())) {
        Rollback();
        return false;
    }
    return Commit();
}

// Runs the missing steps and the new version number in one transaction, so other programs see the
// old schema or the new one and nothing in between.
bool CJournalStore::Migrate(int from)
{
    if (!Begin())
        return false;
    // Another program may have brought it up to date meanwhile.
    const int64_t current = SchemaVersion();
    if (current < 0) {
        Rollback();
        return false;
    }
    // If this program saw version 1 and another has since reached the current one, the loop has
    // nothing to do, and the commit just writes the same number again.
    from = std::max(from, int(current));
    for (int version = std::max(from, 1); version < kJournalSchemaVersion; ++version) {
        // A journal of version 1 runs kMigrations[0], which adds the groups, and then
        // kMigrations[1], which adds the revisions.
        if (!Exec(kMigrations[size_t(version - 1)])) {
            Rollback();
            return false;
        }
    }
    const QByteArray pragma = QStringLiteral("PRAGMA user_version=%1").arg(kJournalSchemaVersion).toLatin1();
    if (!Exec(pragma.constData())) {
        Rollback();
        return false;
    }
    return Commit();
}

// Renames the file at FilePath and opens a new one in its place. The connection is closed first,
// so nothing is written to the old file through it afterwards.
CJournalOpenResult CJournalStore::MoveAsideAndCreate(const QString& reason)
{
    Close();
    CJournalOpenResult result;
    result.Path = FilePath;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = FilePath + QStringLiteral(".damaged-") + stamp;
    // rename replaces an existing target without a word, so a name that is taken gets -2, then -3
    // and so on. This happens when two files are moved aside within one second.
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = FilePath + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    const QByteArray from = QFile::encodeName(FilePath);
    if (::rename(from.constData(), QFile::encodeName(aside).constData()) != 0) {
        // The old file stays under its own name and no new journal is made; the message carries
        // both the first reason and the system's.
        result.Error = QStringLiteral("%1; it cannot be moved aside: %2").arg(reason, QString::fromLocal8Bit(std::strerror(errno)));
        return result;
    }
    // The write-ahead log belongs to the damaged file and must never be
    // applied to the new one.
    ::rename((from + "-wal").constData(), QFile::encodeName(aside + QStringLiteral("-wal")).constData());
    ::unlink((from + "-shm").constData());
    const EMode mode = Mode;
    // Set for this call because OpenExisting would report the new, empty file as Missing. The
    // caller's mode is put back afterwards.
    Mode = EMode::Write;
    result = OpenFile(true);
    Mode = mode;
    // A newly created file is reported as MovedAside, with the old file's new name and the reason.
    // A failure to open the new one is passed on as it is.
    if (result.State == CJournalOpenResult::EState::Created) {
        result.State = CJournalOpenResult::EState::MovedAside;
        result.MovedTo = aside;
        result.Error = reason;
    }
    return result;
}

// Runs SQLite's shorter check, which does not compare the indexes with their tables. When the
// check cannot run, for instance because the file is busy, that is not taken as damage unless
// damage has been recorded.
bool CJournalStore::CheckIntegrity()
{
    CStatement check = Prepare("PRAGMA quick_check");
    if (!check)
        return !Damaged;
    if (check.Step() != SQLITE_ROW)
        return !Damaged;
    if (check.Text(0) == QLatin1String("ok"))
        return true;
    // The check returns one row per problem; the first is kept as the error text.
    Error = check.Text(0);
    Damaged = true;
    return false;
}

// For damage found while the journal is in use. Error must still hold the cause, because it
// becomes the reason, and ids from before this call have no meaning afterwards.
CJournalOpenResult CJournalStore::StartAfresh()
{
    return MoveAsideAndCreate(QStringLiteral("the file is damaged (%1)").arg(Error));
}

// ---------------------------------------------------------------------------
// Changes

int64_t CJournalStore::AddRun(const CJournalRun& run)
{
    // ended_ms is left at its default of 0. It stays 0 if the program dies, and IsRunAlive then
    // has to look at the process.
    CStatement insert = Prepare("INSERT INTO runs(started_ms, program, host, boot_id, pid, pid_start) "
                                "VALUES(?, ?, ?, ?, ?, ?)");
    insert.Bind(1, run.StartedMs).Bind(2, run.Program).Bind(3, run.Host).Bind(4, run.BootId).Bind(5, run.Pid).Bind(6, run.PidStart);
    return insert.Done() ? sqlite3_last_insert_rowid(Db) : 0;
}

bool CJournalStore::EndRun(int64_t run, int64_t endedMs)
{
    CStatement update = Prepare("UPDATE runs SET ended_ms = ? WHERE id = ?");
    return update.Bind(1, endedMs).Bind(2, run).Done();
}

// Finds a camera by model and serial. Cameras of one model that give no serial share a row, since
// the serial is stored as '' and two equal empty texts collide in the UNIQUE constraint, as two
// NULLs would not. Returns 0 when there is none, or when adding it failed.
int64_t CJournalStore::CameraId(const CJournalCamera& camera, bool add)
{
    {
        // The block resets the search before the insert below runs.
        CStatement find = Prepare("SELECT id FROM cameras WHERE model = ? AND serial = ?");
        find.Bind(1, camera.Model).Bind(2, camera.Serial);
        if (find.Step() == SQLITE_ROW)
            return find.Int(0);
    }
    // Readings pass false, so that asking about an unknown camera does not add it.
    if (!add)
        return 0;
    CStatement insert = Prepare("INSERT INTO cameras(model, serial) VALUES(?, ?)");
    return insert.Bind(1, camera.Model).Bind(2, camera.Serial).Done() ? sqlite3_last_insert_rowid(Db) : 0;
}

namespace {

// One name=value pair per line, read back by SettingsOfText. The format relies on names without an
// equals sign and on texts without line breaks.
QString SettingsText(const CSettingValues& settings)
{
    QStringList lines;
    for (const auto& setting : settings)
        lines.append(setting.first + QLatin1Char('=') + setting.second);
    return lines.join(QLatin1Char('\n'));
}

CSettingValues SettingsOfText(const QString& text)
{
    CSettingValues settings;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Splits at the first equals sign, so a=b=c gives the name a and the value b=c. A line
        // with an empty name is skipped; an empty value is kept.
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            settings.append({line.left(equals), line.mid(equals + 1)});
    }
    return settings;
}

} // namespace

int64_t CJournalStore::AddRelease(const CJournalRelease& release, int64_t run)
{
    // Up to two rows are added, the camera's and the release's. The transaction takes back a new
    // camera when its release fails.
    if (!Begin())
        return 0;
    const int64_t camera = CameraId(release.Camera, true);
    CStatement insert = Prepare("INSERT INTO releases(time_ms, camera_id, source, series_id, tick, settings, outcome, "
                                "detail, run_id, group_id) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.Bind(1, release.TimeMs).BindId(2, camera).Bind(3, SourceText(release.Source)).BindId(4, release.SeriesId);
    insert.Bind(5, release.Tick).Bind(6, SettingsText(release.Settings)).Bind(7, OutcomeText(release.Outcome));
    insert.Bind(8, release.Detail).BindId(9, run).BindId(10, release.GroupId);
    // Without a camera row the insert is not run at all, and EndInsert rolls back.
    return EndInsert(camera != 0 && insert.Done());
}

bool CJournalStore::SetOutcome(int64_t release, EReleaseOutcome outcome, const QString& detail)
{
    // The revision trigger fires because the columns are named here, even if their values stay the
    // same, so the release becomes due for publishing again.
    CStatement update = Prepare("UPDATE releases SET outcome = ?, detail = ? WHERE id = ?");
    return update.Bind(1, OutcomeText(outcome)).Bind(2, detail).Bind(3, release).Done();
}

int64_t CJournalStore::AddReleaseGroup(const CJournalReleaseGroup& group)
{
    // The results are not known yet: the columns left out take their defaults, 0 cameras released
    // and -1 for both skews, until SetReleaseGroupResult fills them in.
    CStatement insert = Prepare("INSERT INTO release_groups(time_ms, file_index, cameras) VALUES(?, ?, ?)");
    insert.Bind(1, group.TimeMs).Bind(2, int64_t(group.Index)).Bind(3, int64_t(group.Cameras));
    return insert.Done() ? sqlite3_last_insert_rowid(Db) : 0;
}

bool CJournalStore::SetReleaseGroupResult(int64_t group, const CJournalReleaseGroup& result)
{
    CStatement update =
        Prepare("UPDATE release_groups SET released = ?, start_skew_us = ?, return_skew_us = ? WHERE id = ?");
    return update.Bind(1, int64_t(result.Released)).Bind(2, result.StartSkewUs).Bind(3, result.ReturnSkewUs)
        .Bind(4, group)
        .Done();
}

std::optional<CJournalReleaseGroup> CJournalStore::ReleaseGroup(int64_t id)
{
    CStatement select = Prepare("SELECT id, time_ms, file_index, cameras, released, start_skew_us, return_skew_us "
                                "FROM release_groups WHERE id = ?");
    if (select.Bind(1, id).Step() != SQLITE_ROW)
        return std::nullopt;
    CJournalReleaseGroup group;
    group.Id = select.Int(0);
    group.TimeMs = select.Int(1);
    group.Index = int32_t(select.Int(2));
    group.Cameras = uint32_t(select.Int(3));
    group.Released = uint32_t(select.Int(4));
    group.StartSkewUs = select.Int(5);
    group.ReturnSkewUs = select.Int(6);
    return group;
}

// Adds one file; the triggers raise the file count and revision of its release in the same
// statement. It starts no transaction, because AddFiles calls it inside one.
int64_t CJournalStore::AddFile(const CJournalFile& file)
{
    CStatement insert = Prepare("INSERT INTO files(release_id, camera_path, camera_size, on_card, state, reason, path, "
                                "size, sha256, sidecars, announced_ms, stored_ms) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.Bind(1, file.ReleaseId).Bind(2, file.CameraPath).Bind(3, file.CameraSize).Bind(4, file.OnCard ? 1 : 0);
    insert.Bind(5, FileStateText(file.State)).Bind(6, file.Reason).Bind(7, file.Path).Bind(8, file.Size);
    insert.Bind(9, file.Sha256).Bind(10, file.Sidecars.join(QLatin1Char('\n'))).Bind(11, file.AnnouncedMs);
    insert.Bind(12, file.StoredMs);
    return insert.Done() ? sqlite3_last_insert_rowid(Db) : 0;
}

// Returns the ids in the order of the files, or an empty list if one insert or the commit failed.
// The first ids of a failed batch are dropped, as their rows have been rolled back.
std::vector<int64_t> CJournalStore::AddFiles(const std::vector<CJournalFile>& files)
{
    std::vector<int64_t> ids;
    if (!Begin())
        return ids;
    for (const CJournalFile& file : files) {
        const int64_t id = AddFile(file);
        if (!id) {
            Rollback();
            return {};
        }
        ids.push_back(id);
    }
    if (!Commit())
        ids.clear();
    return ids;
}

bool CJournalStore::SetFileStored(int64_t file, const QString& path, int64_t size, int64_t storedMs)
{
    // Clears the reason of an earlier failure. The trigger raises files_stored when the state was
    // something else before: with one of two files stored, the second takes the count from 1 to 2,
    // and storing it again leaves it at 2.
    CStatement update =
        Prepare("UPDATE files SET state = 'stored', reason = '', path = ?, size = ?, stored_ms = ? WHERE id = ?");
    return update.Bind(1, path).Bind(2, size).Bind(3, storedMs).Bind(4, file).Done();
}

bool CJournalStore::SetFileSha(int64_t file, const QByteArray& sha256)
{
    // A stored file leaves the files_unhashed index with this, and UnhashedFiles no longer lists
    // it.
    CStatement update = Prepare("UPDATE files SET sha256 = ? WHERE id = ?");
    return update.Bind(1, QString::fromLatin1(sha256)).Bind(2, file).Done();
}

bool CJournalStore::SetPublished(int64_t release, int64_t revision)
{
    // Records the revision that was handed on, not the current one. If revision 3 was sent and the
    // release has reached 4 meanwhile, the two still differ and it is listed again.
    CStatement update = Prepare("UPDATE releases SET published_revision = ? WHERE id = ?");
    return update.Bind(1, revision).Bind(2, release).Done();
}

bool CJournalStore::SetFileSidecars(int64_t file, const QStringList& sidecars)
{
    CStatement update = Prepare("UPDATE files SET sidecars = ? WHERE id = ?");
    return update.Bind(1, sidecars.join(QLatin1Char('\n'))).Bind(2, file).Done();
}

bool CJournalStore::SetFileState(int64_t file, EFileState state, const QString& reason)
{
    // Path, size and stored time keep their values. Leaving 'stored' lowers the count of the
    // release by one through the trigger.
    CStatement update = Prepare("UPDATE files SET state = ?, reason = ? WHERE id = ?");
    return update.Bind(1, FileStateText(state)).Bind(2, reason).Bind(3, file).Done();
}

// Works like AddRelease: the camera and the series are added together or not at all. The end time
// is left at 0.
int64_t CJournalStore::AddSeries(const CJournalSeries& series, int64_t run)
{
    if (!Begin())
        return 0;
    const int64_t camera = CameraId(series.Camera, true);
    CStatement insert = Prepare(
        "INSERT INTO series(run_id, camera_id, started_ms, image_count, interval_s, start_mode, start_delay_s, "
        "first_shot_s, ticks_done, ticks_missed, next_index, folder, prefix, index_digits, trigger, state) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.BindId(1, run).BindId(2, camera).Bind(3, series.StartedMs).Bind(4, series.ImageCount);
    insert.Bind(5, series.IntervalSeconds).Bind(6, series.StartMode).Bind(7, series.StartDelaySeconds);
    insert.Bind(8, series.FirstShotSecs).Bind(9, series.TicksDone).Bind(10, series.TicksMissed);
    insert.Bind(11, series.NextIndex).Bind(12, series.Folder).Bind(13, series.Prefix).Bind(14, series.IndexDigits);
    insert.Bind(15, series.Trigger ? 1 : 0).Bind(16, SeriesStateText(series.State));
    return EndInsert(camera != 0 && insert.Done());
}

bool CJournalStore::SetSeriesProgress(int64_t series, uint32_t ticksDone, uint32_t ticksMissed, int32_t nextIndex)
{
    // The numbers are totals, not increments, so a write that was lost is made good by the next
    // one.
    CStatement update = Prepare("UPDATE series SET ticks_done = ?, ticks_missed = ?, next_index = ? WHERE id = ?");
    return update.Bind(1, ticksDone).Bind(2, ticksMissed).Bind(3, nextIndex).Bind(4, series).Done();
}

bool CJournalStore::SetSeriesState(int64_t series, ESeriesState state, int64_t endedMs)
{
    CStatement update = Prepare("UPDATE series SET state = ?, ended_ms = ? WHERE id = ?");
    return update.Bind(1, SeriesStateText(state)).Bind(2, endedMs).Bind(3, series).Done();
}

bool CJournalStore::TakeSeries(int64_t series, int64_t run)
{
    // The run has to change along with the state: RunningSeries joins the series to its run, and
    // under the old run it would soon be marked as interrupted again.
    CStatement update = Prepare("UPDATE series SET run_id = ?, state = 'running', ended_ms = 0 WHERE id = ?");
    return update.BindId(1, run).Bind(2, series).Done();
}

// ---------------------------------------------------------------------------
// Readings

CJournalSummary CJournalStore::Summary(int64_t sinceMs)
{
    CJournalSummary summary;
    // total() gives 0 where sum() would give NULL for no rows. Three releases with 2 of 2, 1 of 2
    // and 0 of 0 files stored count as 3 shots, 1 stored, 4 files and 3 stored files; a release
    // without files is a shot but not a stored one.
    CStatement sum = Prepare("SELECT count(*), total(files_total > 0 AND files_stored = files_total), "
                             "total(files_total), total(files_stored) FROM releases "
                             "WHERE outcome <> 'failed' AND time_ms >= ?");
    if (sum.Bind(1, sinceMs).Step() != SQLITE_ROW)
        return summary;
    summary.Shots = sum.Int(0);
    summary.Stored = sum.Int(1);
    summary.Files = sum.Int(2);
    summary.StoredFiles = sum.Int(3);
    return summary;
}

namespace {

// ReleaseOfRow reads these by position, so the order here and the numbers there change together.
// coalesce turns a missing camera, series or group into an empty text or 0.
constexpr const char* kReleaseColumns =
    "r.id, r.time_ms, coalesce(c.model, ''), coalesce(c.serial, ''), r.source, coalesce(r.series_id, 0), r.tick, "
    "r.settings, r.outcome, r.detail, coalesce(r.group_id, 0)";
// Read by position in FileOfRow, which has to change with this list.
constexpr const char* kFileColumns = "f.id, f.release_id, f.camera_path, f.camera_size, f.on_card, f.state, f.reason, "
                                     "f.path, f.size, f.sha256, f.sidecars, f.announced_ms, f.stored_ms";

// Builds a release from the columns above and leaves Files empty; ReadFiles adds them. An unknown
// source reads as Button and an unknown outcome as Pending, so a strange word does not hide the
// row.
template <typename Statement> CJournalRelease ReleaseOfRow(const Statement& row)
{
    CJournalRelease release;
    release.Id = row.Int(0);
    release.TimeMs = row.Int(1);
    release.Camera = {row.Text(2), row.Text(3)};
    release.Source = SourceFromText(row.Text(4)).value_or(EReleaseSource::Button);
    release.SeriesId = row.Int(5);
    release.Tick = row.Int(6);
    release.Settings = SettingsOfText(row.Text(7));
    release.Outcome = OutcomeFromText(row.Text(8)).value_or(EReleaseOutcome::Pending);
    release.Detail = row.Text(9);
    release.GroupId = row.Int(10);
    return release;
}

template <typename Statement> CJournalFile FileOfRow(const Statement& row)
{
    CJournalFile file;
    file.Id = row.Int(0);
    file.ReleaseId = row.Int(1);
    file.CameraPath = row.Text(2);
    file.CameraSize = row.Int(3);
    file.OnCard = row.Int(4) != 0;
    // An unknown state reads as Announced, which keeps the file from passing for stored.
    file.State = FileStateFromText(row.Text(5)).value_or(EFileState::Announced);
    file.Reason = row.Text(6);
    file.Path = row.Text(7);
    file.Size = row.Int(8);
    file.Sha256 = row.Text(9);
    file.Sidecars = row.Text(10).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    file.AnnouncedMs = row.Int(11);
    file.StoredMs = row.Int(12);
    return file;
}

} // namespace

// The LEFT JOIN keeps a release whose camera is not known, with empty names.
#define JOURNAL_RELEASE_QUERY(tail) \
    (std::string("SELECT ") + kReleaseColumns + " FROM releases r LEFT JOIN cameras c ON c.id = r.camera_id " + tail)
// Plain joins here: a file whose release has no camera row is not found by these queries.
#define JOURNAL_FILE_QUERY(tail)                                                                           \
    (std::string("SELECT ") + kFileColumns + " FROM files f JOIN releases r ON r.id = f.release_id " \
                                             "JOIN cameras c ON c.id = r.camera_id " + tail)

std::vector<CJournalRelease> CJournalStore::Releases(int64_t sinceMs, int64_t limit)
{
    // Sorted newest first so that the limit keeps the latest releases; the list is turned round
    // afterwards. Of releases 1 to 5 in order of time, a limit of 2 selects 5 and 4 and returns 4,
    // 5. A negative limit means none.
    static const std::string sql = JOURNAL_RELEASE_QUERY("WHERE r.time_ms >= ? ORDER BY r.time_ms DESC, r.id DESC LIMIT ?");
    std::vector<CJournalRelease> releases;
    CStatement select = Prepare(sql.c_str());
    select.Bind(1, sinceMs).Bind(2, limit);
    while (select.Step() == SQLITE_ROW)
        releases.push_back(ReleaseOfRow(select));
    std::reverse(releases.begin(), releases.end());
    ReadFiles(releases);
    return releases;
}

std::vector<CJournalRelease> CJournalStore::ShotsNotStored(int64_t sinceMs)
{
    // The first two conditions are those of the releases_open index, so SQLite can use it; they
    // should be changed together. A release with no files yet counts as not stored.
    static const std::string sql = JOURNAL_RELEASE_QUERY(
        "WHERE r.outcome <> 'failed' AND (r.files_total = 0 OR r.files_stored < r.files_total) AND r.time_ms >= ? "
        "ORDER BY r.time_ms, r.id");
    std::vector<CJournalRelease> releases;
    CStatement select = Prepare(sql.c_str());
    select.Bind(1, sinceMs);
    while (select.Step() == SQLITE_ROW)
        releases.push_back(ReleaseOfRow(select));
    // Their files one release at a time: they are few and far apart.
    for (CJournalRelease& release : releases) {
        // ReadFiles reads the whole range of ids between its lowest and highest release. For a few
        // scattered ones that could be most of the table, while a single release makes the range
        // one id.
        std::vector<CJournalRelease> one{release};
        ReadFiles(one);
        release.Files = std::move(one.front().Files);
    }
    return releases;
}

// Pairs each release with the revision to pass to SetPublished once it has been handed on, lowest
// id first.
std::vector<std::pair<CJournalRelease, int64_t>> CJournalStore::UnpublishedReleases(int64_t limit)
{
    // The revision is read before the record. If another program changes the release in between, a
    // newer record goes out under the older number, and the release is listed again instead of
    // being missed.
    std::vector<std::pair<int64_t, int64_t>> rows;
    {
        CStatement select = Prepare("SELECT id, revision FROM releases WHERE revision <> published_revision "
                                    "ORDER BY id LIMIT ?");
        select.Bind(1, limit);
        while (select.Step() == SQLITE_ROW)
            rows.emplace_back(select.Int(0), select.Int(1));
    }
    std::vector<std::pair<CJournalRelease, int64_t>> releases;
    // A release that can no longer be read is left out.
    for (const auto& [id, revision] : rows)
        if (std::optional<CJournalRelease> release = Release(id))
            releases.emplace_back(std::move(*release), revision);
    return releases;
}

int64_t CJournalStore::FirstRunMs()
{
    CStatement select = Prepare("SELECT coalesce(min(started_ms), 0) FROM runs");
    return select && select.Step() == SQLITE_ROW ? select.Int(0) : 0;
}

void CJournalStore::ForEachRelease(int64_t sinceMs, const std::function<void(const CJournalRelease&)>& each)
{
    static const std::string sql = std::string("SELECT ") + kReleaseColumns + ", " + kFileColumns +
                                   " FROM releases r LEFT JOIN cameras c ON c.id = r.camera_id "
                                   "LEFT JOIN files f ON f.release_id = r.id WHERE r.time_ms >= ? "
                                   "ORDER BY r.time_ms, r.id, f.id";
    constexpr int kFirstFileColumn = 10;
    struct CFileColumns
    {
        const CStatement& Row;
        int64_t Int(int column) const { return Row.Int(kFirstFileColumn + column); }
        QString Text(int column) const { return Row.Text(kFirstFileColumn + column); }
    };
    CStatement select = Prepare(sql.c_str());
    select.Bind(1, sinceMs);
    std::optional<CJournalRelease> current;
    while (select.Step() == SQLITE_ROW) {
        const int64_t id = select.Int(0);
        if (!current || current->Id != id) {
            if (current)
                each(*current);
            current = ReleaseOfRow(select);
        }
        if (!select.IsNull(kFirstFileColumn))
            current->Files.push_back(FileOfRow(CFileColumns{select}));
    }
    if (current)
        each(*current);
}

std::optional<CJournalRelease> CJournalStore::Release(int64_t id)
{
    static const std::string sql = JOURNAL_RELEASE_QUERY("WHERE r.id = ?");
    std::vector<CJournalRelease> releases;
    {
        // The block ends the select before ReadFiles runs the next one.
        CStatement select = Prepare(sql.c_str());
        if (select.Bind(1, id).Step() != SQLITE_ROW)
            return std::nullopt;
        releases.push_back(ReleaseOfRow(select));
    }
    ReadFiles(releases);
    return releases.front();
}

// Fills in the files of many releases with one query. The files are appended, so the lists should
// be empty beforehand, and they come out in the order of their ids.
void CJournalStore::ReadFiles(std::vector<CJournalRelease>& releases)
{
    if (releases.empty())
        return;
    std::map<int64_t, size_t> index;
    // The query asks for a range of ids, not for a list: for releases 4, 7 and 9 it reads the
    // files of 4 to 9, and those of 5, 6 and 8 find no entry in the index and are dropped.
    int64_t low = releases.front().Id, high = low;
    for (size_t i = 0; i < releases.size(); ++i) {
        index[releases[i].Id] = i;
        low = std::min(low, releases[i].Id);
        high = std::max(high, releases[i].Id);
    }
    static const std::string sql =
        std::string("SELECT ") + kFileColumns + " FROM files f WHERE f.release_id BETWEEN ? AND ? ORDER BY f.id";
    CStatement select = Prepare(sql.c_str());
    select.Bind(1, low).Bind(2, high);
    while (select.Step() == SQLITE_ROW) {
        CJournalFile file = FileOfRow(select);
        auto owner = index.find(file.ReleaseId);
        if (owner != index.end())
            releases[owner->second].Files.push_back(std::move(file));
    }
}

// Takes in the states other than stored: announced, failed, on camera and missing alike.
std::vector<CJournalFile> CJournalStore::UnstoredFiles(const CJournalCamera& camera)
{
    static const std::string sql =
        JOURNAL_FILE_QUERY("WHERE f.state <> 'stored' AND c.model = ? AND c.serial = ? ORDER BY f.id");
    std::vector<CJournalFile> files;
    CStatement select = Prepare(sql.c_str());
    select.Bind(1, camera.Model).Bind(2, camera.Serial);
    while (select.Step() == SQLITE_ROW)
        files.push_back(FileOfRow(select));
    return files;
}

std::optional<CJournalFile> CJournalStore::CameraFile(const CJournalCamera& camera, const QString& cameraPath,
                                                      int64_t size)
{
    // A negative size matches files of whatever size. A stored file comes before the others, and
    // among equals the newest wins: with row 3 stored and row 8 announced, row 3 is returned.
    static const std::string sql = JOURNAL_FILE_QUERY(
        "WHERE f.camera_path = ? AND (f.camera_size = ? OR ? < 0) AND c.model = ? AND c.serial = ? "
        "ORDER BY f.state = 'stored' DESC, f.id DESC LIMIT 1");
    CStatement select = Prepare(sql.c_str());
    // The size is bound twice, once to compare and once for the test whether it is known.
    select.Bind(1, cameraPath).Bind(2, size).Bind(3, size).Bind(4, camera.Model).Bind(5, camera.Serial);
    if (select.Step() != SQLITE_ROW)
        return std::nullopt;
    return FileOfRow(select);
}

std::optional<CJournalFile> CJournalStore::File(int64_t id)
{
    static const std::string sql = JOURNAL_FILE_QUERY("WHERE f.id = ?");
    CStatement select = Prepare(sql.c_str());
    select.Bind(1, id);
    if (select.Step() != SQLITE_ROW)
        return std::nullopt;
    return FileOfRow(select);
}

QString CJournalStore::NewestCardPath(const CJournalCamera& camera)
{
    // The paths are compared as text, where 0100 comes after 0099 because both have the same
    // width. max() returns a row even when nothing matches; its value is then NULL and reads as an
    // empty text.
    CStatement select = Prepare("SELECT max(f.camera_path) FROM files f JOIN releases r ON r.id = f.release_id "
                                "JOIN cameras c ON c.id = r.camera_id WHERE f.on_card = 1 AND c.model = ? AND c.serial = ?");
    select.Bind(1, camera.Model).Bind(2, camera.Serial);
    return select.Step() == SQLITE_ROW ? select.Text(0) : QString();
}

// Finds the releases of other runs that came after the camera's last release with files and have
// none themselves. If 10 has files and 8, 11 and 12 have none, it returns 11 and 12. Their Files
// stay empty, since there are none to read.
std::vector<CJournalRelease> CJournalStore::ReleasesWithoutFiles(const CJournalCamera& camera, int64_t exceptRun)
{
    const int64_t id = CameraId(camera, false);
    if (!id)
        return {};
    // A release without a run has NULL there, and NULL <> ?2 would not be true; coalesce makes it
    // 0 so that the comparison works. Likewise, without a release that has files the lower bound
    // becomes 0.
    static const std::string sql = JOURNAL_RELEASE_QUERY(
        "WHERE r.camera_id = ?1 AND r.outcome <> 'failed' AND r.files_total = 0 AND r.source <> 'camera' "
        "AND coalesce(r.run_id, 0) <> ?2 AND r.id > coalesce((SELECT max(id) FROM releases WHERE camera_id = ?1 "
        "AND files_total > 0), 0) ORDER BY r.id");
    CStatement select = Prepare(sql.c_str());
    select.Bind(1, id).Bind(2, exceptRun);
    std::vector<CJournalRelease> releases;
    while (select.Step() == SQLITE_ROW)
        releases.push_back(ReleaseOfRow(select));
    return releases;
}

std::vector<CJournalFile> CJournalStore::UnhashedFiles()
{
    // The conditions are those of the files_unhashed index, which holds just the rows still
    // waiting for a hash.
    static const std::string sql = std::string("SELECT ") + kFileColumns +
                                   " FROM files f WHERE f.state = 'stored' AND f.sha256 = '' ORDER BY f.id";
    std::vector<CJournalFile> files;
    CStatement select = Prepare(sql.c_str());
    while (select.Step() == SQLITE_ROW)
        files.push_back(FileOfRow(select));
    return files;
}

std::vector<CJournalFile> CJournalStore::StoredFilesIn(const QString& folder)
{
    // Compares the start of the path literally. LIKE would treat % and _ in a folder name as
    // wildcards and ignore the case of ASCII letters.
    static const std::string sql = std::string("SELECT ") + kFileColumns +
                                   " FROM files f WHERE f.state = 'stored' AND substr(f.path, 1, length(?1)) = ?1 "
                                   "ORDER BY f.id";
    std::vector<CJournalFile> files;
    CStatement select = Prepare(sql.c_str());
    // The slash keeps /photos/a from matching /photos/ab/x.jpg; files in folders below are
    // included. The folder is expected without a slash of its own at the end.
    select.Bind(1, folder + QLatin1Char('/'));
    while (select.Step() == SQLITE_ROW)
        files.push_back(FileOfRow(select));
    return files;
}

namespace {

// SeriesOfRow reads these by position, 0 to 19. The last two are worked out from the releases: the
// number that did not fail, and the highest tick, which counts failed ones too and is -1 when
// there is none.
constexpr const char* kSeriesColumns =
    "s.id, coalesce(c.model, ''), coalesce(c.serial, ''), s.started_ms, s.image_count, s.interval_s, s.start_mode, "
    "s.start_delay_s, s.first_shot_s, s.ticks_done, s.ticks_missed, s.next_index, s.folder, s.prefix, "
    "s.index_digits, s.trigger, s.state, s.ended_ms, "
    "(SELECT count(*) FROM releases WHERE series_id = s.id AND outcome <> 'failed'), "
    "(SELECT coalesce(max(tick), -1) FROM releases WHERE series_id = s.id)";

template <typename Statement> CJournalSeries SeriesOfRow(const Statement& row)
{
    CJournalSeries series;
    series.Id = row.Int(0);
    series.Camera = {row.Text(1), row.Text(2)};
    series.StartedMs = row.Int(3);
    series.ImageCount = uint32_t(row.Int(4));
    series.IntervalSeconds = uint32_t(row.Int(5));
    series.StartMode = row.Text(6);
    series.StartDelaySeconds = int32_t(row.Int(7));
    series.FirstShotSecs = row.Int(8);
    series.TicksDone = uint32_t(row.Int(9));
    series.TicksMissed = uint32_t(row.Int(10));
    series.NextIndex = int32_t(row.Int(11));
    series.Folder = row.Text(12);
    series.Prefix = row.Text(13);
    series.IndexDigits = uint32_t(row.Int(14));
    series.Trigger = row.Int(15) != 0;
    // An unknown state reads as Running.
    series.State = SeriesStateFromText(row.Text(16)).value_or(ESeriesState::Running);
    series.EndedMs = row.Int(17);
    series.Taken = uint32_t(row.Int(18));
    series.LastTick = row.Int(19);
    return series;
}

} // namespace

// The first argument adds columns behind the twenty above, so that their positions stay as
// SeriesOfRow expects; the second holds further joins and conditions.
#define JOURNAL_SERIES_QUERY(more, tail) \
    (std::string("SELECT ") + kSeriesColumns + more + " FROM series s LEFT JOIN cameras c ON c.id = s.camera_id " + tail)

std::optional<CJournalSeries> CJournalStore::Series(int64_t id)
{
    static const std::string sql = JOURNAL_SERIES_QUERY("", "WHERE s.id = ?");
    CStatement select = Prepare(sql.c_str());
    if (select.Bind(1, id).Step() != SQLITE_ROW)
        return std::nullopt;
    return SeriesOfRow(select);
}

// Returns each running series with the run that owns it, so that the caller can ask IsRunAlive
// about it. The series is kept when its run is missing; the run's fields are then 0 or empty.
std::vector<std::pair<CJournalSeries, CJournalRun>> CJournalStore::RunningSeries()
{
    static const std::string sql = JOURNAL_SERIES_QUERY(
        ", coalesce(u.id, 0), coalesce(u.program, ''), coalesce(u.host, ''), coalesce(u.boot_id, ''), "
        "coalesce(u.pid, 0), coalesce(u.pid_start, 0), coalesce(u.started_ms, 0), coalesce(u.ended_ms, 0)",
        "LEFT JOIN runs u ON u.id = s.run_id WHERE s.state = 'running' ORDER BY s.id");
    std::vector<std::pair<CJournalSeries, CJournalRun>> found;
    CStatement select = Prepare(sql.c_str());
    while (select.Step() == SQLITE_ROW) {
        CJournalRun run;
        // The series takes columns 0 to 19, so the run begins at 20.
        run.Id = select.Int(20);
        run.Program = select.Text(21);
        run.Host = select.Text(22);
        run.BootId = select.Text(23);
        run.Pid = select.Int(24);
        run.PidStart = select.Int(25);
        run.StartedMs = select.Int(26);
        run.EndedMs = select.Int(27);
        found.emplace_back(SeriesOfRow(select), run);
    }
    return found;
}

std::vector<CJournalSeries> CJournalStore::SeriesInState(ESeriesState state)
{
    // Sorted by id, so the series added last comes last.
    static const std::string sql = JOURNAL_SERIES_QUERY("", "WHERE s.state = ? ORDER BY s.id");
    std::vector<CJournalSeries> found;
    CStatement select = Prepare(sql.c_str());
    select.Bind(1, SeriesStateText(state));
    while (select.Step() == SQLITE_ROW)
        found.push_back(SeriesOfRow(select));
    return found;
}
