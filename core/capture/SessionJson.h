#pragma once
// The session's one JSON vocabulary: the shape of a release, a file, a
// series and a series step, and the envelope of the events a front end
// reports (shot, file stored, setting changed on the body, series step,
// camera connected or gone, recording, shots fetched from the camera).
// shutterlane-cli's journal --json and its --json event lines speak it, and
// so do the remote and the rig nodes; docs/ARCHITECTURE.md shows the shapes.
//
// Names are lower case with underscores; times are ISO 8601 local times with
// their offset and milliseconds ("2026-12-17T10:00:00.123+01:00"); a value
// the record does not have (the id of a row not written yet, say) is left
// out rather than given as null.

#include "journal/JournalTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <cstdint>

// One tick of a timer series as it happened.
struct CSeriesStep
{
    int64_t SeriesId = 0;
    // The tick (0 based) and the series' count; of the ticks gone by, how many
    // were taken and missed; seconds to the next tick; the next file index.
    uint32_t Tick = 0;
    uint32_t Count = 0;
    uint32_t Taken = 0;
    uint32_t Missed = 0;
    int64_t SecondsLeft = 0;
    int32_t NextIndex = 0;
};

enum class ESessionEvent {
    Shot,              // data: a release
    FileStored,        // data: a file
    SettingChanged,    // data: {"name", "value"}
    SeriesStep,        // data: a series step
    SeriesEnded,       // data: a series
    CameraConnected,   // data: a camera
    CameraGone,        // data: a camera
    Recording,         // data: {"state": "started" | "stopped", "file"}
    FetchedFromCamera, // data: {"shots": n, "files": n}
    CameraReleased,    // data: a camera (released by a front end, not gone)
    LiveView,          // data: {"state": "on" | "off"}
    Review,            // data: the newest picture as a review shows it (the remote)
    Remote,            // data: {"link", "view"}: the remote serves (shutterlane-cli serve)
};

// A time of the journal as a local date and time with its offset from UTC.
// The offset is looked up once an hour of times: a listing of a year of
// shots would otherwise ask the time zone files for each.
QDateTime JournalTime(int64_t msSinceEpoch);
QString TimeJson(int64_t msSinceEpoch);
QJsonObject CameraJson(const CJournalCamera& camera);
QJsonObject FileJson(const CJournalFile& file);
// With its files and whether it is stored.
QJsonObject ReleaseJson(const CJournalRelease& release);
QJsonObject SeriesJson(const CJournalSeries& series);
QJsonObject SeriesStepJson(const CSeriesStep& step);
// A file as a listing shows it: the file with its name, and its release's
// camera and time.
QJsonObject FileEntryJson(const CJournalRelease& release, const CJournalFile& file);
QJsonObject SummaryJson(const CJournalSummary& summary);

// "shot", "file_stored", ...
QString EventName(ESessionEvent event);
// {"event": name, "time": ..., "data": data}
QJsonObject EventJson(ESessionEvent event, const QJsonObject& data, int64_t timeMs);
// One compact line, with its line feed.
QByteArray JsonLine(const QJsonObject& object);
