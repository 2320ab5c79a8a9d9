#pragma once
// The session journal: a durable record of every release of the shutter and
// every file the camera announced for it, so that no shot is lost unnoticed.
// The capture session writes it on the road of each shot; the window, the
// command line and later front ends read the same record through the
// session.
//
// Writing never holds up a shot: each change is queued and committed (one
// transaction each, synchronous=FULL) on the journal's own thread, in the
// order given. Things written are referred to by handles, given at once; the
// thread maps them to the rows it made. A reading waits for the changes
// queued before it. When the journal cannot be written (a read-only folder,
// a full disk) the changes are dropped with one warning (Problem) and
// shooting goes on: the pictures matter more than their record.

#include "journal/JournalStore.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

// The text for the user about a journal that could not be opened as it was
// (moved aside, newer, not writable); empty when it opened.
QString JournalOpenMessage(const CJournalOpenResult& result);

class CJournal : public QObject
{
    Q_OBJECT
public:
    using Handle = uint64_t;

    explicit CJournal(QObject* parent = nullptr);
    // Writes what is queued and records the end of the run.
    ~CJournal() override;

    // $XDG_DATA_HOME/shutterlane/journal.sqlite (~/.local/share/... without it).
    static QString DefaultPath();

    // Opens the journal (empty path: the default) for this run of the
    // program ("window", "command line"); an open journal is closed first.
    CJournalOpenResult Open(const QString& path, const QString& program);
    // Writes what is queued and closes the journal.
    void Close();
    bool IsOpen() const { return Opened; }
    QString Path() const { return FilePath; }
    // When this run began (milliseconds since 1970-01-01 UTC).
    int64_t RunStartedMs() const { return StartedMs; }

    // Changes, in order. A handle of a change that failed (or of a closed
    // journal) is still a handle; what refers to it is dropped.
    Handle AddRelease(const CJournalRelease& release, Handle series = 0, Handle group = 0);
    // A release of several cameras at once (its releases name it in
    // AddRelease), then what was measured of it.
    Handle AddReleaseGroup(const CJournalReleaseGroup& group);
    void SetReleaseGroupResult(Handle group, const CJournalReleaseGroup& result);
    void SetOutcome(Handle release, EReleaseOutcome outcome, const QString& detail = QString());
    // A release or file already in the journal, to record more of it.
    Handle Adopt(int64_t rowId);
    Handle AddFile(Handle release, const CJournalFile& file);
    // The files a camera item announced, all in one change: a file of it is
    // never known without the others.
    std::vector<Handle> AddFiles(Handle release, const std::vector<CJournalFile>& files);
    void FileStored(Handle file, const QString& path, int64_t size);
    void FileHashed(Handle file, const QByteArray& sha256);
    void FileSidecars(Handle file, const QStringList& sidecars);
    void FileState(Handle file, EFileState state, const QString& reason = QString());
    Handle AddSeries(const CJournalSeries& series);
    // A series of an earlier run goes on in this one.
    Handle TakeSeries(int64_t seriesId);
    void SeriesProgress(Handle series, uint32_t ticksDone, uint32_t ticksMissed, int32_t nextIndex);
    void EndSeries(Handle series, ESeriesState state);
    // A release's record, as it was at that revision, has been handed on
    // (JournalStore.h). Not a change the journal's readers see: no Changed.
    void SetPublished(int64_t releaseId, int64_t revision);

    // Waits until every change queued so far is written (or dropped).
    void Flush();
    // The row a handle stands for once written; 0 when its change failed.
    int64_t RowOf(Handle handle);

    // Readings, after the changes queued before them. Empty without a journal.
    CJournalSummary Summary(int64_t sinceMs = 0);
    std::vector<CJournalRelease> Releases(int64_t sinceMs, int64_t limit = -1);
    std::optional<CJournalRelease> Release(int64_t id);
    std::vector<std::pair<CJournalRelease, int64_t>> UnpublishedReleases(int64_t limit);
    std::optional<CJournalReleaseGroup> ReleaseGroup(int64_t id);
    std::vector<CJournalFile> UnstoredFiles(const CJournalCamera& camera);
    std::optional<CJournalFile> CameraFile(const CJournalCamera& camera, const QString& cameraPath, int64_t size);
    std::optional<CJournalFile> File(int64_t id);
    QString NewestCardPath(const CJournalCamera& camera);
    // Releases of earlier runs still waiting for their files (JournalStore.h).
    std::vector<CJournalRelease> OrphanReleases(const CJournalCamera& camera);
    // Hashes the stored files whose hash an earlier run did not live to record,
    // from the files as they are now (on the journal's thread).
    void HashUnhashedFiles();
    std::optional<CJournalSeries> Series(int64_t id);
    // The series whose program went away while they ran (marked interrupted
    // now) and those marked so before; newest last.
    std::vector<CJournalSeries> InterruptedSeries();

    // Runs a reading of the store on the journal's thread.
    template <typename Result> Result Read(std::function<Result(CJournalStore&)> reading, Result none = Result());

Q_SIGNALS:
    // Changes were written (coalesced; on the journal's owner thread).
    void Changed();
    // A change could not be written, or the file had to be moved aside: the
    // text for the user. Once per spell of failures.
    void Problem(const QString& text);

private:
    using Task = std::function<void(CJournalStore&)>;
    void Post(Task task);
    void Run();
    Handle NewHandle() { return NextHandle.fetch_add(1); }
    // The row of a handle, on the journal's thread.
    int64_t Row(Handle handle) const;
    void Wrote(bool ok, CJournalStore& store);
    void Report(const QString& text);

    CJournalStore Store;
    QString FilePath;
    bool Opened = false;
    int64_t StartedMs = 0;
    int64_t RunId = 0;
    std::atomic<Handle> NextHandle{1};

    std::mutex Lock;
    std::condition_variable Wake;
    std::condition_variable Drained;
    std::deque<Task> Tasks;
    bool Busy = false;
    bool Stopping = false;
    std::thread Worker;

    // The journal's thread only.
    std::unordered_map<Handle, int64_t> Rows;
    bool Failing = false;
    std::atomic<bool> ChangedPosted{false};
};

template <typename Result>
Result CJournal::Read(std::function<Result(CJournalStore&)> reading, Result none)
{
    if (!Opened)
        return none;
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> future = promise->get_future();
    Post([promise, reading](CJournalStore& store) { promise->set_value(reading(store)); });
    return future.get();
}
