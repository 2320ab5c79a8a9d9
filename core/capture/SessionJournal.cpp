// The capture session's road through the journal: releases, the files the
// camera announces for them, the series, fetching what the journal misses
// from the camera's card, and resuming an interrupted series.
#include "capture/CaptureSession.h"

#include "base/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <map>

namespace {

int64_t NowMs()
{
    return Clock().Now().toMSecsSinceEpoch();
}

// The card files of one shot share their name but for the extension
// (DSC_0001.NEF and DSC_0001.JPG).
QString ShotOf(const QString& cameraPath)
{
    const int dot = cameraPath.lastIndexOf(QLatin1Char('.'));
    return dot > cameraPath.lastIndexOf(QLatin1Char('/')) ? cameraPath.left(dot) : cameraPath;
}

// The files of a shot in the order a camera delivers them: the raw file first.
void RawFirst(QStringList& paths)
{
    std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
        const bool rawA = StoredFileKind(a) == EStoredFileKind::Raw, rawB = StoredFileKind(b) == EStoredFileKind::Raw;
        return rawA != rawB ? rawA : a < b;
    });
}

QString StartModeText(ESeriesStart start)
{
    switch (start) {
    case ESeriesStart::AfterDelay: return QStringLiteral("after delay");
    case ESeriesStart::AtTime: return QStringLiteral("at time");
    case ESeriesStart::Immediately: break;
    }
    return QStringLiteral("immediately");
}

} // namespace

// ---------------------------------------------------------------------------
// The camera

void CCaptureSession::JournalCameraConnected()
{
    Camera = {DeviceName(), CamControl.GetSerialNumber()};
    SettingsStale = true;
    ReadSettingsForJournal();
    // What the journal misses of this camera: files not stored, and releases
    // of ours whose files never came (the program went away first).
    KnownFiles.clear();
    Orphans.clear();
    for (const CJournalFile& file : Journal.UnstoredFiles(Camera)) {
        if (file.CameraPath.isEmpty())
            continue;
        CKnownFile known;
        known.File = Journal.Adopt(file.Id);
        known.Release = Journal.Adopt(file.ReleaseId);
        known.OnCard = file.OnCard;
        KnownFiles.insert(file.CameraPath, known);
    }
    for (const CJournalRelease& release : Journal.OrphanReleases(Camera))
        Orphans.push_back({Journal.Adopt(release.Id), release.Outcome == EReleaseOutcome::Released});
    Journal.HashUnhashedFiles();
    RemoveAbandonedTempFiles(CamControl.GetCaptureFolder());
    if (FetchOnConnect)
        FetchFromCard(EFetch::Missing);
}

void CCaptureSession::ReadSettingsForJournal()
{
    SettingsNow.clear();
    for (const CCameraSetting& setting : Settings.ReadAll())
        SettingsNow.append({setting.Name, setting.Value});
    SettingsReadAt = CamControl.SettingChanges;
    SettingsStale = false;
}

// ---------------------------------------------------------------------------
// Items and files

CJournal::Handle CCaptureSession::TakePendingRelease()
{
    CJournal::Handle release = 0;
    if (!PendingReleases.empty()) {
        release = PendingReleases.front();
        PendingReleases.pop_front();
    } else if (!Orphans.empty()) {
        release = Orphans.front().Release;
        Orphans.pop_front();
    }
    return release;
}

CJournal::Handle CCaptureSession::AddCameraRelease(int64_t timeMs)
{
    // Files without a release of ours: the body's own shutter button.
    CJournalRelease release;
    release.TimeMs = timeMs;
    release.Camera = Camera;
    release.Source = EReleaseSource::Camera;
    release.Settings = SettingsNow;
    release.Outcome = EReleaseOutcome::Released;
    const CJournal::Handle entry = Journal.AddRelease(release);
    Q_EMIT Released(release);
    return entry;
}

void CCaptureSession::OnItemOpened(const CCameraItem& item)
{
    ItemRelease = 0;
    ItemFiles.clear();
    ItemFetched = false;
    const int64_t now = NowMs();
    // A file the journal knows (asked for from the card, or left on the
    // camera before) goes on its own release; a new picture on the oldest
    // release still waiting for one.
    for (const CCameraFile& file : item.Files) {
        const auto known = KnownFiles.constFind(file.Path);
        if (known != KnownFiles.constEnd() && !known->Stored) {
            ItemRelease = known->Release;
            break;
        }
    }
    if (!ItemRelease)
        ItemRelease = TakePendingRelease();
    if (!ItemRelease)
        ItemRelease = AddCameraRelease(now);
    // The item's new files are announced together.
    std::vector<CJournalFile> announced;
    std::vector<size_t> places;
    for (const CCameraFile& file : item.Files) {
        const auto known = KnownFiles.constFind(file.Path);
        if (known != KnownFiles.constEnd() && !known->Stored) {
            ItemFetched = ItemFetched || known->Fetching;
            ItemFiles.push_back(known->File);
            continue;
        }
        CJournalFile entry;
        entry.CameraPath = file.Path;
        entry.CameraSize = file.Size;
        entry.OnCard = file.OnCard;
        entry.AnnouncedMs = now;
        announced.push_back(entry);
        places.push_back(ItemFiles.size());
        ItemFiles.push_back(0);
    }
    const std::vector<CJournal::Handle> handles = Journal.AddFiles(ItemRelease, announced);
    for (size_t i = 0; i < handles.size(); ++i) {
        CKnownFile added;
        added.File = handles[i];
        added.Release = ItemRelease;
        added.OnCard = announced[i].OnCard;
        KnownFiles.insert(announced[i].CameraPath, added);
        ItemFiles[places[i]] = handles[i];
    }
    ItemCameraFiles = item.Files;
    // A picture fetched again may already be in the folder under a name the
    // journal never heard of.
    if (ItemFetched) {
        RecordedPaths.clear();
        for (const CJournalFile& stored : Journal.Read<std::vector<CJournalFile>>([folder = CamControl.GetCaptureFolder()](
                 CJournalStore& store) { return store.StoredFilesIn(folder); }))
            RecordedPaths.insert(stored.Path);
        CamControl.FindStoredCopy = [this](const QString& temp, uint64_t size) { return FindUnrecordedCopy(temp, size); };
    }
}

QString CCaptureSession::FindUnrecordedCopy(const QString& tempPath, uint64_t size)
{
    QFile fetched(tempPath);
    if (!fetched.open(QIODevice::ReadOnly))
        return QString();
    const QFileInfoList candidates = QDir(CamControl.GetCaptureFolder()).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& candidate : candidates) {
        if (uint64_t(candidate.size()) != size || RecordedPaths.contains(candidate.filePath()))
            continue;
        QFile other(candidate.filePath());
        if (!other.open(QIODevice::ReadOnly) || !fetched.seek(0))
            continue;
        bool same = true;
        while (same && !fetched.atEnd()) {
            const QByteArray a = fetched.read(1 << 20);
            same = a == other.read(a.size());
        }
        if (same)
            return candidate.filePath();
    }
    return QString();
}

void CCaptureSession::OnFileStored(const CStoredFile& stored, size_t index)
{
    if (!ItemRelease)
        ItemRelease = AddCameraRelease(NowMs());
    CJournalFile entry;
    if (index >= ItemFiles.size()) {
        // A camera that does not name its files: each is known from here on.
        entry.CameraSize = stored.Size;
        entry.AnnouncedMs = NowMs();
        ItemFiles.resize(index + 1, 0);
        ItemFiles[index] = Journal.AddFile(ItemRelease, entry);
    }
    const CJournal::Handle file = ItemFiles[index];
    Journal.FileStored(file, stored.Path, stored.Size);
    if (index < ItemCameraFiles.size()) {
        const auto known = KnownFiles.find(ItemCameraFiles[index].Path);
        if (known != KnownFiles.end())
            known->Stored = true;
        entry.CameraPath = ItemCameraFiles[index].Path;
        entry.CameraSize = ItemCameraFiles[index].Size;
        entry.OnCard = ItemCameraFiles[index].OnCard;
    }
    const QByteArray early = EarlyHashes.take(stored.Path);
    if (!early.isEmpty())
        Journal.FileHashed(file, early);
    else
        Unhashed.insert(stored.Path, file);
    entry.State = EFileState::Stored;
    entry.Path = stored.Path;
    entry.Size = stored.Size;
    entry.StoredMs = NowMs();
    Q_EMIT FileStored(entry);
}

void CCaptureSession::JournalTransferEnd(CTransferResult& result)
{
    result.Fetched = ItemFetched;
    CamControl.FindStoredCopy = nullptr;
    // Each stored file was recorded as it took its name; its sidecars came after.
    for (size_t i = 0; i < result.Files.size() && i < ItemFiles.size(); ++i)
        if (!result.Files[i].Sidecars.isEmpty())
            Journal.FileSidecars(ItemFiles[i], result.Files[i].Sidecars);
    if (!result.Complete) {
        // The camera keeps the item: what was not stored waits on it.
        for (size_t i = result.Files.size(); i < ItemFiles.size(); ++i)
            Journal.FileState(ItemFiles[i], EFileState::OnCamera, result.Failure);
        for (size_t i = result.Files.size(); i < ItemCameraFiles.size(); ++i) {
            const auto known = KnownFiles.find(ItemCameraFiles[i].Path);
            if (known != KnownFiles.end())
                known->Fetching = false;
        }
    }
    if (ItemFetched && FetchItems > 0) {
        ++(result.Complete ? FetchStored : FetchFailed);
        if (--FetchItems == 0) {
            Q_EMIT FetchedFromCamera(FetchStored, FetchFailed);
            FetchStored = FetchFailed = 0;
        }
    }
    if (SeriesEntry && Series.IsRunning())
        Journal.SeriesProgress(SeriesEntry, Series.Plan.ImageCount - Series.ShotsRemaining, Series.TicksMissed,
                               CamControl.FileNamer.GetNextIndex());
    ItemRelease = 0;
    ItemFiles.clear();
    ItemCameraFiles.clear();
    ItemFetched = false;
}

void CCaptureSession::OnFileHashed(const QString& path, const QByteArray& sha256)
{
    const auto waiting = Unhashed.find(path);
    if (waiting == Unhashed.end()) {
        // The whole of a raster picture is hashed before its transfer ends.
        if (!sha256.isEmpty())
            EarlyHashes.insert(path, sha256);
        return;
    }
    if (!sha256.isEmpty())
        Journal.FileHashed(waiting.value(), sha256);
    Unhashed.erase(waiting);
}

// ---------------------------------------------------------------------------
// Fetching from the card

uint32_t CCaptureSession::FetchFromCard(EFetch what, int64_t sinceSecs)
{
    std::vector<CCardFile> listed;
    if (!IsConnected() || !CamControl.ListCard(listed))
        return 0;
    std::map<QString, CCardFile> card;
    for (const CCardFile& file : listed)
        card.emplace(file.Path, file);

    // Shots to ask for, each the paths of its files, by the shot's name.
    std::map<QString, QStringList> shots;
    // 1. Files the journal knows and has not stored.
    for (auto known = KnownFiles.begin(); known != KnownFiles.end(); ++known) {
        if (known->Stored || known->Fetching)
            continue;
        const auto onCard = card.find(known.key());
        if (onCard == card.end()) {
            // A card file that is gone cannot come back; a file in the
            // camera's memory may still arrive by the poll.
            if (known->OnCard)
                Journal.FileState(known->File, EFileState::Missing, QStringLiteral("no longer on the camera's card"));
            continue;
        }
        if (onCard->second.TimeSecs < sinceSecs)
            continue;
        known->Fetching = true;
        shots[ShotOf(known.key())].append(known.key());
    }

    // 2. Card files the journal does not know, after the newest it knows:
    // the pictures of releases whose files never came, in order; with All,
    // the rest as shots taken on the camera.
    const QString newest = Journal.NewestCardPath(Camera);
    std::map<QString, QStringList> unknown;
    for (const auto& [path, file] : card) {
        if (KnownFiles.contains(path) || file.TimeSecs < sinceSecs)
            continue;
        if (what == EFetch::Missing && path <= newest)
            continue;
        // Stored already (a card file is known by its folder, name and size):
        // skipped without being downloaded.
        const std::optional<CJournalFile> recorded = Journal.CameraFile(Camera, path, file.Size);
        if (recorded && recorded->State == EFileState::Stored)
            continue;
        unknown[ShotOf(path)].append(path);
    }
    for (auto& [shot, paths] : unknown) {
        RawFirst(paths);
        CJournal::Handle release = 0;
        if (!Orphans.empty() && paths.first() > newest) {
            release = Orphans.front().Release;
            Orphans.pop_front();
        } else if (what == EFetch::All)
            release = AddCameraRelease(card.at(paths.first()).TimeSecs * 1000);
        if (!release)
            continue;
        std::vector<CJournalFile> announced;
        for (const QString& path : paths) {
            CJournalFile entry;
            entry.CameraPath = path;
            entry.CameraSize = card.at(path).Size;
            entry.OnCard = true;
            entry.AnnouncedMs = NowMs();
            announced.push_back(entry);
        }
        const std::vector<CJournal::Handle> handles = Journal.AddFiles(release, announced);
        for (size_t i = 0; i < handles.size(); ++i) {
            CKnownFile added;
            added.File = handles[i];
            added.Release = release;
            added.OnCard = true;
            added.Fetching = true;
            KnownFiles.insert(paths.at(int(i)), added);
        }
        shots[shot] = paths;
    }
    // A release of an earlier run the camera never answered, of which the
    // card holds no picture, took none: the program went away while the
    // camera was asked.
    for (auto orphan = Orphans.begin(); orphan != Orphans.end();) {
        if (orphan->Answered) {
            ++orphan;
            continue;
        }
        Journal.SetOutcome(orphan->Release, EReleaseOutcome::Failed,
                           QStringLiteral("no picture of it on the camera: the program went away during the release"));
        orphan = Orphans.erase(orphan);
    }

    uint32_t asked = 0;
    for (auto& [shot, paths] : shots) {
        RawFirst(paths);
        if (CamControl.FetchFromCard(paths)) {
            ++FetchItems;
            ++asked;
            continue;
        }
        for (const QString& path : paths)
            KnownFiles[path].Fetching = false;
    }
    return asked;
}

// ---------------------------------------------------------------------------
// Series

void CCaptureSession::JournalSeriesStarted()
{
    CJournalSeries entry;
    entry.Camera = Camera;
    entry.StartedMs = NowMs();
    entry.ImageCount = Series.Plan.ImageCount;
    entry.IntervalSeconds = Series.Plan.IntervalSeconds;
    entry.StartMode = StartModeText(Series.Plan.Start);
    entry.StartDelaySeconds = Series.Plan.StartDelaySeconds;
    entry.FirstShotSecs = Series.NextShotTime;
    entry.NextIndex = CamControl.FileNamer.GetNextIndex();
    entry.Folder = CamControl.GetCaptureFolder();
    entry.Prefix = CamControl.GetFilePrefix();
    entry.IndexDigits = CamControl.FileNamer.GetIndexDigits();
    entry.Trigger = Series.IsTriggerOpen();
    SeriesEntry = Journal.AddSeries(entry);
    SeriesRow = Journal.RowOf(SeriesEntry);
}

void CCaptureSession::JournalSeriesTick(uint32_t tick)
{
    CSeriesStep step;
    step.SeriesId = SeriesRow;
    step.Tick = tick;
    step.Count = Series.Plan.ImageCount;
    step.Missed = Series.TicksMissed;
    step.Taken = tick + 1 - std::min(tick + 1, step.Missed);
    step.SecondsLeft = Series.NextShotTime + Series.Plan.IntervalSeconds - Clock().Now().toSecsSinceEpoch();
    step.NextIndex = CamControl.FileNamer.GetNextIndex();
    if (SeriesEntry)
        Journal.SeriesProgress(SeriesEntry, tick + 1, step.Missed, step.NextIndex);
    Q_EMIT SeriesStepped(step);
}

void CCaptureSession::JournalSeriesEnded(ESeriesState state)
{
    if (!SeriesEntry)
        return;
    Journal.EndSeries(SeriesEntry, state);
    SeriesEntry = 0;
    SeriesRow = 0;
}

CResumeResult CCaptureSession::ResumeSeries(int64_t seriesId)
{
    using EError = CResumeResult::EError;
    CResumeResult result;
    if (!IsConnected()) {
        result.Error = EError::NoCamera;
        return result;
    }
    if (Series.IsRunning()) {
        result.Error = EError::Running;
        return result;
    }
    // A series whose program went away is marked interrupted first.
    Journal.InterruptedSeries();
    const std::optional<CJournalSeries> found = Journal.Series(seriesId);
    if (!found || found->State != ESeriesState::Interrupted) {
        result.Error = EError::NoSuchSeries;
        return result;
    }
    const CJournalSeries& series = *found;
    const int64_t interval = std::max<int64_t>(1, series.IntervalSeconds);
    // The ticks gone by: as recorded, or as far as its releases came (the
    // program may have gone before it recorded the tick).
    const uint32_t done = std::min(series.ImageCount, std::max(series.TicksDone, uint32_t(series.LastTick + 1)));
    // The grid stays: ticks whose time passed meanwhile are missed, and the
    // series goes on at the next tick not yet due.
    const int64_t now = Clock().Now().toSecsSinceEpoch();
    uint32_t next = done;
    if (now > series.FirstShotSecs + int64_t(done) * interval)
        next = uint32_t(std::min<int64_t>(series.ImageCount, (now - series.FirstShotSecs + interval - 1) / interval));
    result.Missed = next - done;
    const uint32_t missed = series.TicksMissed + result.Missed;

    // The series' own naming; a name taken is never written over.
    CamControl.SetCaptureFolder(series.Folder);
    CamControl.SetFilePrefix(series.Prefix);
    CamControl.SetFileIndexDigits(series.IndexDigits);
    CamControl.SetNextFileIndex(series.NextIndex);
    CamControl.OverwriteFiles = false;
    RemoveAbandonedTempFiles(series.Folder);

    SeriesEntry = Journal.TakeSeries(seriesId);
    SeriesRow = seriesId;
    Journal.SeriesProgress(SeriesEntry, next, missed, series.NextIndex);
    if (next >= series.ImageCount) {
        JournalSeriesEnded(ESeriesState::Ended);
        return result;
    }
    CSeriesPlan plan;
    plan.ImageCount = series.ImageCount;
    plan.IntervalSeconds = series.IntervalSeconds;
    if (Series.Resume(plan, series.FirstShotSecs + int64_t(next) * interval, next, missed)) {
        JournalSeriesEnded(ESeriesState::Interrupted);
        result.Error = EError::Refused;
        return result;
    }
    result.Remaining = series.ImageCount - next;
    return result;
}

void CCaptureSession::AbandonSeries(int64_t seriesId)
{
    Journal.EndSeries(Journal.Adopt(seriesId), ESeriesState::Abandoned);
}
