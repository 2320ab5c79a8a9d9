/*
 * Turns journal records, series steps and session events into JSON objects, and any such object
 * into one line of text. Small builders feed larger ones: the camera object goes into releases,
 * series and file entries, and file objects go into releases and file entries. A finished object
 * can be handed to EventJson as its data and then to JsonLine. The times pass through TimeJson to
 * JournalTime, whose per-thread cached offset is the one piece of state kept between calls. No
 * order of calls is needed.
 */
#include "capture/SessionJson.h"

#include <QJsonArray>
#include <QJsonDocument>

QDateTime JournalTime(int64_t msSinceEpoch)
{
    constexpr int64_t kHourMs = 3600 * 1000;
    // No time divided by an hour can give INT64_MIN, so the first call on a thread always looks
    // the offset up. Each thread keeps its own pair of values, so no lock is needed.
    thread_local int64_t hour = INT64_MIN;
    thread_local int offset = 0;
    // Division in C++ rounds towards zero, which would put the hour before 1970 and the hour after
    // it both in hour 0. The second branch rounds down instead: -1 ms gives (-1 - 3600000 + 1) /
    // 3600000 = -1, while 0 to 3599999 ms give 0.
    const int64_t thisHour = msSinceEpoch >= 0 ? msSinceEpoch / kHourMs : (msSinceEpoch - kHourMs + 1) / kHourMs;
    if (thisHour != hour) {
        hour = thisHour;
        // The offset found for the first time asked of an hour serves the following calls too,
        // until a time of another hour comes. Times in ascending or descending order therefore
        // cost the fewest lookups.
        offset = QDateTime::fromMSecsSinceEpoch(msSinceEpoch).offsetFromUtc();
    }
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::OffsetFromUTC, offset);
}

QString TimeJson(int64_t msSinceEpoch)
{
    // The text carries an offset because JournalTime gives its result a fixed one; Qt writes a
    // plain local time in this format without it.
    return JournalTime(msSinceEpoch).toString(Qt::ISODateWithMs);
}

QJsonObject CameraJson(const CJournalCamera& camera)
{
    QJsonObject object{{QStringLiteral("model"), camera.Model}};
    if (!camera.Serial.isEmpty())
        object.insert(QStringLiteral("serial"), camera.Serial);
    return object;
}

// The tests follow how each field marks "not known": ids and times by 0 or less, sizes by a
// negative number, texts and lists by being empty. A size of 0 is thus a real value and is
// written. The state is written in every case.
QJsonObject FileJson(const CJournalFile& file)
{
    QJsonObject object{{QStringLiteral("state"), FileStateText(file.State)}};
    // A file or release on its way to the journal has no row yet.
    if (file.Id > 0)
        object.insert(QStringLiteral("id"), qint64(file.Id));
    if (file.ReleaseId > 0)
        object.insert(QStringLiteral("release"), qint64(file.ReleaseId));
    // Where the camera held the file means something only together with its path there, so both
    // keys come or stay away together.
    if (!file.CameraPath.isEmpty()) {
        object.insert(QStringLiteral("camera_path"), file.CameraPath);
        object.insert(QStringLiteral("storage"), file.OnCard ? QStringLiteral("card") : QStringLiteral("memory"));
    }
    if (file.CameraSize >= 0)
        object.insert(QStringLiteral("camera_size"), qint64(file.CameraSize));
    if (!file.Reason.isEmpty())
        object.insert(QStringLiteral("reason"), file.Reason);
    if (!file.Path.isEmpty())
        object.insert(QStringLiteral("path"), file.Path);
    if (file.Size >= 0)
        object.insert(QStringLiteral("size"), qint64(file.Size));
    if (!file.Sha256.isEmpty())
        object.insert(QStringLiteral("sha256"), file.Sha256);
    if (!file.Sidecars.isEmpty())
        object.insert(QStringLiteral("sidecars"), QJsonArray::fromStringList(file.Sidecars));
    if (file.AnnouncedMs > 0)
        object.insert(QStringLiteral("announced"), TimeJson(file.AnnouncedMs));
    if (file.StoredMs > 0)
        object.insert(QStringLiteral("stored"), TimeJson(file.StoredMs));
    return object;
}

QJsonObject ReleaseJson(const CJournalRelease& release)
{
    // Settings become one object keyed by name, so their order in the record is lost, and of two
    // with the same name the later one wins.
    QJsonObject settings;
    for (const auto& setting : release.Settings)
        settings.insert(setting.first, setting.second);
    QJsonArray files;
    for (const CJournalFile& file : release.Files)
        files.append(FileJson(file));
    // These keys are present in every release: without settings or files the reader finds an empty
    // object or array, and "stored" is written as false too.
    QJsonObject object{{QStringLiteral("time"), TimeJson(release.TimeMs)},
                       {QStringLiteral("camera"), CameraJson(release.Camera)},
                       {QStringLiteral("source"), SourceText(release.Source)},
                       {QStringLiteral("outcome"), OutcomeText(release.Outcome)},
                       {QStringLiteral("settings"), settings},
                       {QStringLiteral("files"), files},
                       {QStringLiteral("stored"), release.IsStored()}};
    if (release.Id > 0)
        object.insert(QStringLiteral("id"), qint64(release.Id));
    // The tick is tied to the series id: a release outside a series gets neither key. The tick
    // counts from 0, as it does in a series step.
    if (release.SeriesId > 0) {
        object.insert(QStringLiteral("series"), qint64(release.SeriesId));
        object.insert(QStringLiteral("tick"), qint64(release.Tick));
    }
    if (!release.Detail.isEmpty())
        object.insert(QStringLiteral("detail"), release.Detail);
    return object;
}

QJsonObject SeriesJson(const CJournalSeries& series)
{
    // The first shot is kept in whole seconds while TimeJson takes milliseconds, hence the factor:
    // 1700000000 becomes 1700000000000.
    QJsonObject object{{QStringLiteral("id"), qint64(series.Id)},
                       {QStringLiteral("camera"), CameraJson(series.Camera)},
                       {QStringLiteral("started"), TimeJson(series.StartedMs)},
                       {QStringLiteral("count"), qint64(series.ImageCount)},
                       {QStringLiteral("interval"), qint64(series.IntervalSeconds)},
                       {QStringLiteral("start"), series.StartMode},
                       {QStringLiteral("first_shot"), TimeJson(series.FirstShotSecs * 1000)},
                       {QStringLiteral("ticks_done"), qint64(series.TicksDone)},
                       {QStringLiteral("taken"), qint64(series.Taken)},
                       {QStringLiteral("missed"), qint64(series.TicksMissed)},
                       {QStringLiteral("next_index"), series.NextIndex},
                       {QStringLiteral("folder"), series.Folder},
                       {QStringLiteral("prefix"), series.Prefix},
                       {QStringLiteral("digits"), qint64(series.IndexDigits)},
                       {QStringLiteral("trigger"), series.Trigger},
                       {QStringLiteral("state"), SeriesStateText(series.State)}};
    // The start mode is compared as text, so this literal must stay equal to what StartModeText in
    // SessionJournal.cpp writes; if they differed, the delay would silently drop out of the
    // output.
    if (series.StartMode == QLatin1String("after delay"))
        object.insert(QStringLiteral("delay"), series.StartDelaySeconds);
    if (series.EndedMs > 0)
        object.insert(QStringLiteral("ended"), TimeJson(series.EndedMs));
    return object;
}

QJsonObject SeriesStepJson(const CSeriesStep& step)
{
    // The seconds left are passed on as they are. JournalSeriesTick computes them against the
    // clock, so a late tick can make them negative; a display has to clamp them itself.
    return QJsonObject{{QStringLiteral("series"), qint64(step.SeriesId)},
                       {QStringLiteral("tick"), qint64(step.Tick)},
                       {QStringLiteral("count"), qint64(step.Count)},
                       {QStringLiteral("taken"), qint64(step.Taken)},
                       {QStringLiteral("missed"), qint64(step.Missed)},
                       {QStringLiteral("seconds_left"), qint64(step.SecondsLeft)},
                       {QStringLiteral("next_index"), step.NextIndex}};
}

QJsonObject FileEntryJson(const CJournalRelease& release, const CJournalFile& file)
{
    QJsonObject object = FileJson(file);
    // The stored name is preferred, as it can differ from the camera's; a file not stored yet
    // falls back to its camera path.
    const QString path = file.Path.isEmpty() ? file.CameraPath : file.Path;
    // Cuts after the last slash: in "/DCIM/DSC_0001.NEF" it is at 5, so the name starts at 6.
    // Without a slash, lastIndexOf gives -1 and the whole text is kept.
    object.insert(QStringLiteral("name"), path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    object.insert(QStringLiteral("camera"), CameraJson(release.Camera));
    object.insert(QStringLiteral("time"), TimeJson(release.TimeMs));
    return object;
}

QJsonObject SummaryJson(const CJournalSummary& summary)
{
    return QJsonObject{{QStringLiteral("shots"), qint64(summary.Shots)},
                       {QStringLiteral("stored"), qint64(summary.Stored)},
                       {QStringLiteral("files"), qint64(summary.Files)},
                       {QStringLiteral("stored_files"), qint64(summary.StoredFiles)},
                       {QStringLiteral("agrees"), summary.Agrees()}};
}

QString EventName(ESessionEvent event)
{
    // There is no default case, so a compiler can warn when a new event has no name here. A value
    // outside the enum ends in the empty string below.
    switch (event) {
    case ESessionEvent::Shot: return QStringLiteral("shot");
    case ESessionEvent::FileStored: return QStringLiteral("file_stored");
    case ESessionEvent::SettingChanged: return QStringLiteral("setting_changed");
    case ESessionEvent::SeriesStep: return QStringLiteral("series_step");
    case ESessionEvent::SeriesEnded: return QStringLiteral("series_ended");
    case ESessionEvent::CameraConnected: return QStringLiteral("camera_connected");
    case ESessionEvent::CameraGone: return QStringLiteral("camera_gone");
    case ESessionEvent::Recording: return QStringLiteral("recording");
    case ESessionEvent::FetchedFromCamera: return QStringLiteral("fetched_from_camera");
    case ESessionEvent::CameraReleased: return QStringLiteral("camera_released");
    case ESessionEvent::LiveView: return QStringLiteral("live_view");
    case ESessionEvent::Review: return QStringLiteral("review");
    case ESessionEvent::Remote: return QStringLiteral("remote");
    }
    return QString();
}

QJsonObject EventJson(ESessionEvent event, const QJsonObject& data, int64_t timeMs)
{
    // The data stays under its own key, so its fields can't clash with the envelope's: a release
    // has a "time" of its own, beside the time of the event.
    return QJsonObject{{QStringLiteral("event"), EventName(event)},
                       {QStringLiteral("time"), TimeJson(timeMs)},
                       {QStringLiteral("data"), data}};
}

QByteArray JsonLine(const QJsonObject& object)
{
    // Compact output holds no raw line feed, since those inside strings are escaped. The one added
    // here therefore marks the end of a record, and a reader can split the stream on it.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}
