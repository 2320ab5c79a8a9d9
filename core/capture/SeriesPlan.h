#pragma once
#include "capture/SessionMessages.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <cstdint>

// A timer series as the user asks for it: how many shots, how far apart, and
// when the first is due.
enum class ESeriesStart { Immediately = 0, AfterDelay = 1, AtTime = 2 };

struct CSeriesPlan
{
    uint32_t ImageCount = 10;
    uint32_t IntervalSeconds = 60;
    ESeriesStart Start = ESeriesStart::Immediately;
    int32_t StartDelaySeconds = 5;
    // The local date and time of the first shot (AtTime).
    QDate StartDate;
    QTime StartTime;
};

// The limits a plan must keep.
inline constexpr uint32_t kMaxIntervalSeconds = 432000;
inline constexpr int32_t kMinStartDelaySeconds = 2;
inline constexpr int32_t kMaxStartDelaySeconds = 300;
inline constexpr uint32_t kMinTriggerDurationMs = 10;
inline constexpr uint32_t kMaxTriggerDurationMs = 100000;

// Why a plan (or the text of one of its fields) was refused.
struct CPlanError
{
    enum class EKind {
        None,
        // A field that is not a plain unsigned number.
        NotPositiveInteger,
        // A field that is not a number at all (the signed delay).
        NotInteger,
        // A number outside [Low, High].
        OutOfRange,
        // The start date and time do not form a valid local time.
        InvalidArgument,
        // The start time lies in the past.
        InvalidStartTime,
    };
    EKind Kind = EKind::None;
    uint64_t Low = 0;
    uint64_t High = 0;

    explicit operator bool() const { return Kind != EKind::None; }
};

// The series fields as typed (the window's fields, the command line's values).
struct CSeriesFields
{
    QString ImageCount;
    QString Interval;
    QString StartDelay;
    // Checked like the others, although the trigger reads its duration from
    // the settings.
    QString TriggerDuration;
    ESeriesStart Start = ESeriesStart::Immediately;
    QDate StartDate;
    QTime StartTime;
};

// Reads the fields with the form's rules into plan (and the trigger duration);
// the error of the first field refused, in the form's order.
CPlanError ReadSeriesFields(const CSeriesFields& fields, CSeriesPlan& plan, uint32_t& triggerDurationMs);

// The message of a refused plan: the field checks warn with the caption
// "Shutterlane", the start time is an error box.
CUserMessage PlanErrorMessage(const CPlanError& error);
