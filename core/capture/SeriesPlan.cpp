/*
 * Turns the typed fields of a timer series into a checked plan, and a refusal into the message
 * shown to the user. The text is checked field by field, and the first refusal is returned with
 * its kind and, for a range error, its limits. PlanErrorMessage later puts those limits into the
 * text.
 */
#include "capture/SeriesPlan.h"

#include <climits>

namespace {

// Reads an unsigned field: digits with optional surrounding blanks.
CPlanError ReadUnsignedField(const QString& text, unsigned long long low, unsigned long long high, uint32_t& value)
{
    bool ok = false;
    const QString trimmed = text.trimmed();
    const qulonglong number = trimmed.toULongLong(&ok, 10);
    // toULongLong accepts a leading plus, so that is refused separately. A number beyond 32 bits,
    // such as 4294967296, counts as not a positive integer, whereas 0 parses and fails the range
    // check below.
    if (!ok || trimmed.startsWith(QLatin1Char('+')) || number > UINT32_MAX)
        return {CPlanError::EKind::NotPositiveInteger};
    if (number < low || number > high)
        return {CPlanError::EKind::OutOfRange, low, high};
    value = uint32_t(number);
    return {};
}

} // namespace

CPlanError ReadSeriesFields(const CSeriesFields& fields, CSeriesPlan& plan, uint32_t& triggerDurationMs)
{
    // The values are gathered in locals, so a refused field leaves the caller's plan and duration
    // untouched.
    uint32_t count = 0, interval = 0, duration = 0;
    if (CPlanError error = ReadUnsignedField(fields.ImageCount, 1, UINT32_MAX, count))
        return error;
    if (CPlanError error = ReadUnsignedField(fields.Interval, 1, kMaxIntervalSeconds, interval))
        return error;

    // The delay is a signed field checked as unsigned: a negative value is out of range.
    bool ok = false;
    const qlonglong delay = fields.StartDelay.trimmed().toLongLong(&ok, 10);
    if (!ok || delay < INT32_MIN || delay > INT32_MAX)
        return {CPlanError::EKind::NotInteger};
    // As unsigned, -1 becomes 4294967295, which is above the maximum of 300, so it is reported as
    // out of range like 1 or 301.
    if (uint32_t(int32_t(delay)) < uint32_t(kMinStartDelaySeconds) ||
        uint32_t(int32_t(delay)) > uint32_t(kMaxStartDelaySeconds))
        return {CPlanError::EKind::OutOfRange, uint64_t(kMinStartDelaySeconds), uint64_t(kMaxStartDelaySeconds)};
    if (CPlanError error = ReadUnsignedField(fields.TriggerDuration, kMinTriggerDurationMs, kMaxTriggerDurationMs, duration))
        return error;

    plan.ImageCount = count;
    plan.IntervalSeconds = interval;
    plan.StartDelaySeconds = int32_t(delay);
    plan.Start = fields.Start;
    plan.StartDate = fields.StartDate;
    plan.StartTime = fields.StartTime;
    triggerDurationMs = duration;
    return {};
}

CUserMessage PlanErrorMessage(const CPlanError& error)
{
    const QString warning = QStringLiteral("Shutterlane");
    switch (error.Kind) {
    case CPlanError::EKind::None:
        break;
    case CPlanError::EKind::NotPositiveInteger:
        return {QStringLiteral("Please enter a positive integer."), warning, PromptIcon::Warning};
    case CPlanError::EKind::NotInteger:
        return {QStringLiteral("Please enter an integer."), warning, PromptIcon::Warning};
    case CPlanError::EKind::OutOfRange:
        return {QStringLiteral("Please enter an integer between %1 and %2.").arg(error.Low).arg(error.High), warning,
                PromptIcon::Warning};
    case CPlanError::EKind::InvalidArgument:
        return ErrorMessage(QStringLiteral("Invalid argument."));
    case CPlanError::EKind::InvalidStartTime:
        return ErrorMessage(QStringLiteral("Invalid start time!"));
    }
    // Reached for None, which yields a default message.
    return {};
}
