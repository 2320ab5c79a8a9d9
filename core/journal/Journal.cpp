/*
 * Turns journal changes and readings into tasks that one worker thread runs against the store in
 * the order they were posted. A method that adds something draws a handle and posts a task; the
 * task writes the row, notes its id in Rows and hands the result to Wrote, which raises the
 * signals. Later changes look the id up inside their own tasks, so they rely on the adding task
 * having run first. Readings block their caller until the worker has answered. Close drains the
 * queue and joins the worker before it closes the store.
 */
#include "journal/Journal.h"

#include "base/Messages.h"
#include "camera/Sha256.h"

#include <QDateTime>
#include <QFile>
#include <QMetaObject>
#include <QStandardPaths>

#include <algorithm>

namespace {

int64_t NowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

CJournal::CJournal(QObject* parent) : QObject(parent) {}

CJournal::~CJournal()
{
    Close();
}

QString CJournal::DefaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/shutterlane/journal.sqlite");
}

// The store is opened and the run's row added on the caller's thread, before the worker exists.
// From then until Close has joined the worker, the store is used by that thread alone. Without a
// usable store no worker starts, and Post and Read turn back at their Opened check.
CJournalOpenResult CJournal::Open(const QString& path, const QString& program)
{
    Close();
    FilePath = path.isEmpty() ? DefaultPath() : path;
    StartedMs = NowMs();
    const CJournalOpenResult result = Store.Open(FilePath);
    Opened = result.Usable();
    if (!Opened)
        return result;
    // A failed insert leaves RunId at 0; releases and series are then stored without a reference
    // to a run.
    RunId = Store.AddRun(ThisRun(program, StartedMs));
    // An earlier Close left this true, and the new worker would return as soon as it found the
    // queue empty.
    Stopping = false;
    Worker = std::thread([this] { Run(); });
    return result;
}

void CJournal::Close()
{
    if (!Opened)
        return;
    // Has to be posted before Opened goes false, since Post refuses tasks from then on. The worker
    // reads RunId when the task runs, because a damaged journal may have given the run a new row
    // meanwhile.
    Post([this](CJournalStore& store) {
        if (RunId)
            store.EndRun(RunId, NowMs());
    });
    {
        // Set under the lock, so the worker cannot test Stopping, miss the notification and then
        // sleep on while join waits for it.
        std::lock_guard lock(Lock);
        Stopping = true;
    }
    Wake.notify_all();
    // Tasks still queued run first, as the worker leaves on an empty queue. After the join no
    // other thread touches Store, Rows or RunId, so they need no lock below.
    Worker.join();
    Opened = false;
    Store.Close();
    Rows.clear();
    RunId = 0;
}

void CJournal::Post(Task task)
{
    if (!Opened)
        return;
    {
        std::lock_guard lock(Lock);
        Tasks.push_back(std::move(task));
    }
    Wake.notify_one();
}

void CJournal::Run()
{
    std::unique_lock lock(Lock);
    for (;;) {
        // The queue is looked at before Stopping, so a stop request does not cut off queued tasks.
        // Busy goes false in the same locked stretch that finds the queue empty, which is the
        // condition Flush waits for.
        if (Tasks.empty()) {
            Busy = false;
            Drained.notify_all();
            if (Stopping)
                return;
            // May return without a notification, so the loop looks at the queue again.
            Wake.wait(lock);
            continue;
        }
        Task task = std::move(Tasks.front());
        Tasks.pop_front();
        // Set before the lock is released: the task has left the queue but has not run, and Flush
        // would take the empty queue for finished work.
        Busy = true;
        lock.unlock();
        task(Store);
        lock.lock();
    }
}

void CJournal::Flush()
{
    if (!Opened)
        return;
    std::unique_lock lock(Lock);
    // Must not be reached from a task: Busy is true while a task runs, so the worker would wait
    // for itself. Read has the same limit.
    Drained.wait(lock, [this] { return Tasks.empty() && !Busy; });
}

int64_t CJournal::Row(Handle handle) const
{
    const auto found = Rows.find(handle);
    return found == Rows.end() ? 0 : found->second;
}

int64_t CJournal::RowOf(Handle handle)
{
    // Asked through the queue, because Rows belongs to the worker and the task that fills in the
    // row may still be waiting.
    return Read<int64_t>([this, handle](CJournalStore&) { return Row(handle); }, 0);
}

void CJournal::Report(const QString& text)
{
    PostQueuedCall(this, [this, text] { Q_EMIT Problem(text); });
}

void CJournal::Wrote(bool ok, CJournalStore& store)
{
    // What the store says of this failure is read here, once.
    struct Cleared { CJournalStore& Store; ~Cleared() { Store.ClearFailure(); } } cleared{store};
    if (ok) {
        Failing = false;
        // Three changes written before the posted call runs give one Changed: the first exchange
        // returns false and posts, the next two return true.
        if (!ChangedPosted.exchange(true))
            PostQueuedCall(this, [this] {
                // Cleared before the signal, so a change written while listeners are still reading
                // posts a new Changed.
                ChangedPosted = false;
                Q_EMIT Changed();
            });
        return;
    }
    if (store.LastFailureIsDamage()) {
        // Found damaged while in use: a new journal goes on from here; what
        // the old one held stays in the file moved aside.
        const QString reason = store.LastError();
        // The reason is copied before this call because reopening can overwrite the store's error
        // text. The change that found the damage is not repeated in the new file.
        const CJournalOpenResult fresh = store.StartAfresh();
        // Ids of the old file could hit unrelated rows in the new one. Handles given out earlier
        // now resolve to 0, and updates through them are skipped.
        Rows.clear();
        RunId = fresh.Usable() ? store.AddRun(ThisRun(QStringLiteral("continued"), StartedMs)) : 0;
        Report(fresh.Usable() ? QStringLiteral("The journal %1 is damaged (%2): it was moved aside to %3 and a new "
                                               "journal was started.")
                                    .arg(FilePath, reason, fresh.MovedTo)
                              : JournalOpenMessage(fresh));
        return;
    }
    // Forty failures in a row give one message; the next success resets Failing, and a failure
    // after it is reported again.
    if (Failing)
        return;
    Failing = true;
    Report(QStringLiteral("The journal %1 could not record a change (%2). Shooting goes on; the pictures are stored "
                          "as usual.")
               .arg(FilePath, store.LastError()));
}

// ---------------------------------------------------------------------------
// Changes

CJournal::Handle CJournal::AddRelease(const CJournalRelease& release, Handle series, Handle group)
{
    const Handle handle = NewHandle();
    Post([this, handle, release, series, group](CJournalStore& store) {
        CJournalRelease row = release;
        // A release is kept even when its series or group failed: Row gives 0 and the reference is
        // stored as empty. AddFile, in contrast, drops a file whose release has no row.
        if (series)
            row.SeriesId = Row(series);
        if (group)
            row.GroupId = Row(group);
        const int64_t id = store.AddRelease(row, RunId);
        if (id)
            Rows[handle] = id;
        Wrote(id != 0, store);
    });
    return handle;
}

CJournal::Handle CJournal::AddReleaseGroup(const CJournalReleaseGroup& group)
{
    const Handle handle = NewHandle();
    Post([this, handle, group](CJournalStore& store) {
        const int64_t id = store.AddReleaseGroup(group);
        if (id)
            Rows[handle] = id;
        Wrote(id != 0, store);
    });
    return handle;
}

void CJournal::SetReleaseGroupResult(Handle group, const CJournalReleaseGroup& result)
{
    Post([this, group, result](CJournalStore& store) {
        // A group whose insert failed has been reported already, so its result is dropped
        // silently. The setters below that take a handle do the same.
        if (const int64_t id = Row(group))
            Wrote(store.SetReleaseGroupResult(id, result), store);
    });
}

void CJournal::SetOutcome(Handle release, EReleaseOutcome outcome, const QString& detail)
{
    Post([this, release, outcome, detail](CJournalStore& store) {
        if (const int64_t id = Row(release))
            Wrote(store.SetOutcome(id, outcome, detail), store);
    });
}

void CJournal::SetPublished(int64_t releaseId, int64_t revision)
{
    Post([this, releaseId, revision](CJournalStore& store) {
        if (!store.SetPublished(releaseId, revision))
            Wrote(false, store);
    });
}

CJournal::Handle CJournal::Adopt(int64_t rowId)
{
    const Handle handle = NewHandle();
    // Writes nothing to the store, but is queued because Rows belongs to the worker.
    Post([this, handle, rowId](CJournalStore&) { Rows[handle] = rowId; });
    return handle;
}

CJournal::Handle CJournal::AddFile(Handle release, const CJournalFile& file)
{
    const Handle handle = NewHandle();
    Post([this, handle, release, file](CJournalStore& store) {
        CJournalFile row = file;
        row.ReleaseId = Row(release);
        if (!row.ReleaseId)
            return;
        const int64_t id = store.AddFile(row);
        if (id)
            Rows[handle] = id;
        Wrote(id != 0, store);
    });
    return handle;
}

std::vector<CJournal::Handle> CJournal::AddFiles(Handle release, const std::vector<CJournalFile>& files)
{
    std::vector<Handle> handles;
    for (size_t i = 0; i < files.size(); ++i)
        handles.push_back(NewHandle());
    Post([this, handles, release, files](CJournalStore& store) {
        std::vector<CJournalFile> rows = files;
        for (CJournalFile& row : rows)
            row.ReleaseId = Row(release);
        // The rows share one release, so looking at the first is enough; the test for an empty
        // list must come before front().
        if (rows.empty() || !rows.front().ReleaseId)
            return;
        const std::vector<int64_t> ids = store.AddFiles(rows);
        // The store returns an id for each file, in order, or none at all; after a failure no
        // handle gets a row.
        for (size_t i = 0; i < ids.size(); ++i)
            Rows[handles[i]] = ids[i];
        Wrote(!ids.empty(), store);
    });
    return handles;
}

void CJournal::FileStored(Handle file, const QString& path, int64_t size)
{
    // Taken at the call, not in the task, so a queue that lags behind does not shift the time.
    const int64_t when = NowMs();
    Post([this, file, path, size, when](CJournalStore& store) {
        if (const int64_t id = Row(file))
            Wrote(store.SetFileStored(id, path, size, when), store);
    });
}

void CJournal::FileHashed(Handle file, const QByteArray& sha256)
{
    Post([this, file, sha256](CJournalStore& store) {
        if (const int64_t id = Row(file))
            Wrote(store.SetFileSha(id, sha256), store);
    });
}

void CJournal::FileSidecars(Handle file, const QStringList& sidecars)
{
    Post([this, file, sidecars](CJournalStore& store) {
        if (const int64_t id = Row(file))
            Wrote(store.SetFileSidecars(id, sidecars), store);
    });
}

void CJournal::FileState(Handle file, EFileState state, const QString& reason)
{
    Post([this, file, state, reason](CJournalStore& store) {
        if (const int64_t id = Row(file))
            Wrote(store.SetFileState(id, state, reason), store);
    });
}

CJournal::Handle CJournal::AddSeries(const CJournalSeries& series)
{
    const Handle handle = NewHandle();
    Post([this, handle, series](CJournalStore& store) {
        const int64_t id = store.AddSeries(series, RunId);
        if (id)
            Rows[handle] = id;
        Wrote(id != 0, store);
    });
    return handle;
}

CJournal::Handle CJournal::TakeSeries(int64_t seriesId)
{
    const Handle handle = NewHandle();
    Post([this, handle, seriesId](CJournalStore& store) {
        const bool taken = store.TakeSeries(seriesId, RunId);
        if (taken)
            Rows[handle] = seriesId;
        Wrote(taken, store);
    });
    return handle;
}

void CJournal::SeriesProgress(Handle series, uint32_t ticksDone, uint32_t ticksMissed, int32_t nextIndex)
{
    Post([this, series, ticksDone, ticksMissed, nextIndex](CJournalStore& store) {
        if (const int64_t id = Row(series))
            Wrote(store.SetSeriesProgress(id, ticksDone, ticksMissed, nextIndex), store);
    });
}

void CJournal::EndSeries(Handle series, ESeriesState state)
{
    const int64_t when = NowMs();
    Post([this, series, state, when](CJournalStore& store) {
        if (const int64_t id = Row(series))
            Wrote(store.SetSeriesState(id, state, when), store);
    });
}

// ---------------------------------------------------------------------------
// Readings

CJournalSummary CJournal::Summary(int64_t sinceMs)
{
    return Read<CJournalSummary>([sinceMs](CJournalStore& store) { return store.Summary(sinceMs); });
}

std::vector<CJournalRelease> CJournal::Releases(int64_t sinceMs, int64_t limit)
{
    return Read<std::vector<CJournalRelease>>(
        [sinceMs, limit](CJournalStore& store) { return store.Releases(sinceMs, limit); });
}

std::optional<CJournalRelease> CJournal::Release(int64_t id)
{
    return Read<std::optional<CJournalRelease>>([id](CJournalStore& store) { return store.Release(id); });
}

std::vector<std::pair<CJournalRelease, int64_t>> CJournal::UnpublishedReleases(int64_t limit)
{
    return Read<std::vector<std::pair<CJournalRelease, int64_t>>>(
        [limit](CJournalStore& store) { return store.UnpublishedReleases(limit); });
}

std::optional<CJournalReleaseGroup> CJournal::ReleaseGroup(int64_t id)
{
    return Read<std::optional<CJournalReleaseGroup>>([id](CJournalStore& store) { return store.ReleaseGroup(id); });
}

std::vector<CJournalFile> CJournal::UnstoredFiles(const CJournalCamera& camera)
{
    return Read<std::vector<CJournalFile>>([camera](CJournalStore& store) { return store.UnstoredFiles(camera); });
}

std::optional<CJournalFile> CJournal::CameraFile(const CJournalCamera& camera, const QString& cameraPath, int64_t size)
{
    return Read<std::optional<CJournalFile>>(
        [camera, cameraPath, size](CJournalStore& store) { return store.CameraFile(camera, cameraPath, size); });
}

std::optional<CJournalFile> CJournal::File(int64_t id)
{
    return Read<std::optional<CJournalFile>>([id](CJournalStore& store) { return store.File(id); });
}

QString CJournal::NewestCardPath(const CJournalCamera& camera)
{
    return Read<QString>([camera](CJournalStore& store) { return store.NewestCardPath(camera); });
}

std::vector<CJournalRelease> CJournal::OrphanReleases(const CJournalCamera& camera)
{
    return Read<std::vector<CJournalRelease>>(
        [this, camera](CJournalStore& store) { return store.ReleasesWithoutFiles(camera, RunId); });
}

void CJournal::HashUnhashedFiles()
{
    // All files are hashed in one task, so changes and readings posted meanwhile wait for the last
    // of them.
    Post([this](CJournalStore& store) {
        for (const CJournalFile& file : store.UnhashedFiles()) {
            QFile stored(file.Path);
            // A file that is gone or whose length differs from the recorded one keeps its empty
            // hash and is looked at again at the next call.
            if (!stored.open(QIODevice::ReadOnly) || stored.size() != file.Size)
                continue;
            CSha256 hash;
            bool read = true;
            while (read && !stored.atEnd()) {
                const QByteArray chunk = stored.read(1 << 20);
                // An empty chunk before the end is a read error, and a hash over part of the file
                // must not be recorded. A file of zero bytes skips the loop and gets the hash of
                // no data.
                read = !chunk.isEmpty();
                hash.Add(chunk.constData(), size_t(chunk.size()));
            }
            if (read)
                Wrote(store.SetFileSha(file.Id, hash.HexResult()), store);
        }
    });
}

std::optional<CJournalSeries> CJournal::Series(int64_t id)
{
    return Read<std::optional<CJournalSeries>>([id](CJournalStore& store) { return store.Series(id); });
}

std::vector<CJournalSeries> CJournal::InterruptedSeries()
{
    return Read<std::vector<CJournalSeries>>([this](CJournalStore& store) {
        // A series still marked as running whose program is gone was cut
        // short: it is marked so now, once.
        for (auto& [series, run] : store.RunningSeries()) {
            // The end time is passed as 0, since it is not known when the program went away.
            if (run.Id != RunId && !IsRunAlive(run))
                Wrote(store.SetSeriesState(series.Id, ESeriesState::Interrupted, 0), store);
        }
        return store.SeriesInState(ESeriesState::Interrupted);
    });
}

QString JournalOpenMessage(const CJournalOpenResult& result)
{
    using EState = CJournalOpenResult::EState;
    switch (result.State) {
    case EState::Opened:
    case EState::Created:
    case EState::Missing:
        return QString();
    case EState::MovedAside:
        return QStringLiteral("The journal file %1 could not be used (%2). It was moved aside to %3, and a new journal "
                              "was started.")
            .arg(result.Path, result.Error, result.MovedTo);
    case EState::Newer:
        return QStringLiteral("The journal %1 was %2; it is left as it is, and this run keeps no journal.")
            .arg(result.Path, result.Error);
    case EState::Unwritable:
        break;
    }
    return QStringLiteral("The journal %1 cannot be written (%2). Shots are not recorded in a journal; shooting goes "
                          "on and the pictures are stored as usual.")
        .arg(result.Path, result.Error);
}
