#pragma once
// What the session journal records (core/journal/Journal.h): each release of
// the shutter, each file the camera announced for it, each timer series. The
// texts of the enumerations are the journal's own words: they are stored in
// the file and are the values of the JSON shapes (capture/SessionJson.h).

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// What released the shutter.
enum class EReleaseSource {
    Button,        // the window's capture command
    CommandLine,   // shutterlane-cli capture
    SeriesTick,    // a tick of a timer series
    SerialTrigger, // a tick of a series with the serial trigger pulsing
    Camera,        // the body's own shutter button: files without a release of ours
    Remote,        // a remote front end
};

enum class EReleaseOutcome {
    Pending,  // asked of the camera; the answer not recorded (the program went away)
    Released, // the camera released
    Failed,   // the camera refused or failed
};

enum class EFileState {
    Announced, // the camera said it holds the file; not received yet
    Stored,    // in the capture folder under its name
    Failed,    // could not be stored, and the camera does not keep it
    OnCamera,  // not stored; still on the camera (its card or its memory)
    Missing,   // not stored, and the camera no longer has it
};

enum class ESeriesState {
    Running,     // shooting now (or the program went away: see Interrupted)
    Ended,       // every tick passed
    Stopped,     // stopped by the user or a failed shot
    Interrupted, // the program went away while it ran
    Abandoned,   // interrupted, and the user chose not to resume it
};

QString SourceText(EReleaseSource source);
QString OutcomeText(EReleaseOutcome outcome);
QString FileStateText(EFileState state);
QString SeriesStateText(ESeriesState state);
// The values back from their texts; nullopt for a text of no value.
std::optional<EReleaseSource> SourceFromText(const QString& text);
std::optional<EReleaseOutcome> OutcomeFromText(const QString& text);
std::optional<EFileState> FileStateFromText(const QString& text);
std::optional<ESeriesState> SeriesStateFromText(const QString& text);

// A camera body: its model and, where it gives one, its serial number.
struct CJournalCamera
{
    QString Model;
    QString Serial;
    bool operator==(const CJournalCamera& other) const { return Model == other.Model && Serial == other.Serial; }
};

// The camera settings at a release, as name = display text, in the camera's
// order (camera/CameraSettings.h).
using CSettingValues = QList<QPair<QString, QString>>;

struct CJournalFile
{
    int64_t Id = 0;
    int64_t ReleaseId = 0;
    // The file on the camera: its path there (empty when the camera does not
    // say), its size (-1 unknown), card or camera memory.
    QString CameraPath;
    int64_t CameraSize = -1;
    bool OnCard = false;
    EFileState State = EFileState::Announced;
    // Why it could not be stored.
    QString Reason;
    // The stored file: its full path, size and SHA-256 (hexadecimal; empty
    // until computed), and its sidecars.
    QString Path;
    int64_t Size = -1;
    QString Sha256;
    QStringList Sidecars;
    int64_t AnnouncedMs = 0;
    int64_t StoredMs = 0;
};

struct CJournalRelease
{
    int64_t Id = 0;
    // Milliseconds since 1970-01-01 UTC.
    int64_t TimeMs = 0;
    CJournalCamera Camera;
    EReleaseSource Source = EReleaseSource::Button;
    // The series and its tick (0 based) for a series' release; 0 and -1 otherwise.
    int64_t SeriesId = 0;
    int64_t Tick = -1;
    CSettingValues Settings;
    EReleaseOutcome Outcome = EReleaseOutcome::Pending;
    QString Detail;
    // The release of several cameras at once it was part of (0: none).
    int64_t GroupId = 0;
    std::vector<CJournalFile> Files;

    // A shot is a release the camera did not refuse.
    bool IsShot() const { return Outcome != EReleaseOutcome::Failed; }
    // Stored: every file of the shot is (a raw file and its JPEG count once).
    bool IsStored() const;
};

// A release of several cameras at once: its cameras' releases refer to it.
// The skews are the spread of the moments the cameras' release calls began
// and returned (microseconds; -1 until measured).
struct CJournalReleaseGroup
{
    int64_t Id = 0;
    int64_t TimeMs = 0;
    // The file index the pictures of this moment share.
    int32_t Index = 0;
    uint32_t Cameras = 0;
    uint32_t Released = 0;
    int64_t StartSkewUs = -1;
    int64_t ReturnSkewUs = -1;
};

// A timer series as planned and as far as it came.
struct CJournalSeries
{
    int64_t Id = 0;
    CJournalCamera Camera;
    int64_t StartedMs = 0;
    uint32_t ImageCount = 0;
    uint32_t IntervalSeconds = 0;
    // How it started: "immediately", "after delay", "at time" with its delay.
    QString StartMode;
    int32_t StartDelaySeconds = 0;
    // The grid: tick k is due at FirstShotSecs + k * IntervalSeconds (seconds
    // since 1970-01-01 UTC).
    int64_t FirstShotSecs = 0;
    // Ticks gone by (taken or missed), of them missed, and the file index the
    // next picture gets; the naming of its files.
    uint32_t TicksDone = 0;
    uint32_t TicksMissed = 0;
    int32_t NextIndex = 1;
    QString Folder;
    QString Prefix;
    uint32_t IndexDigits = 4;
    bool Trigger = false;
    ESeriesState State = ESeriesState::Running;
    int64_t EndedMs = 0;
    // Releases recorded for it, and the last tick one was recorded for (-1: none).
    uint32_t Taken = 0;
    int64_t LastTick = -1;
};

// Shots and stored shots, over the whole journal or since a time.
struct CJournalSummary
{
    int64_t Shots = 0;
    int64_t Stored = 0;
    int64_t Files = 0;
    int64_t StoredFiles = 0;
    bool Agrees() const { return Shots == Stored; }
};
