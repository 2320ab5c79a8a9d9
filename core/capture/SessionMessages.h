#pragma once
#include "base/Prompt.h"
#include "journal/JournalTypes.h"

#include <QString>
#include <vector>

// The texts the user sees for the capture session's results. Both front ends
// show them: the window in message boxes, the command line on standard error
// as "caption: text".
struct CUserMessage
{
    QString Text;
    QString Caption;
    PromptIcon Icon = PromptIcon::Error;
};

// An error box: caption "Error", error icon.
CUserMessage ErrorMessage(const QString& text);

// The battery display's text for a level as the camera control reads it:
// below 0 mains power, 0 no reading, 1 empty, otherwise per cent.
QString BatteryText(int32_t level);

// "Next image in 12 sec. 2 of 5 images"
QString SeriesStatusText(int64_t secondsLeft, uint32_t taken, uint32_t count);

// Live view could not be switched on because of the camera's shooting mode.
CUserMessage LiveViewMessage();

// "23 shots, 23 stored"; when they differ, "23 shots, 21 stored: 2 not stored".
QString ShotCountText(const CJournalSummary& summary);
// "2 shots fetched from the camera", "1 shot fetched from the camera", with
// "; 1 could not be stored" when some failed.
QString FetchedText(uint32_t shots, uint32_t failed);
// A release on one line: "2026-12-17 10:00:00  series tick 8  Simulated D800
// 6000001  released" (its settings left out), and one of its files:
// "stored  /DCIM/100ND800/DSC_0008.NEF  ->  /home/me/Pictures/img-0008.nef",
// with the reason of a file not stored.
QString ReleaseLineText(const CJournalRelease& release);
QString FileLineText(const CJournalFile& file);
// The offer to resume an interrupted series (a question, Yes resumes).
CUserMessage ResumeOfferMessage(const CJournalSeries& series);
// After a resume: "Series resumed: 12 of 30 ticks gone by (2 missed while it
// was interrupted), 18 to go."
QString ResumedText(const CJournalSeries& series, uint32_t missedNow, uint32_t remaining);

class CCameraSettings;
struct CSettingResult;

// A camera setting that could not be set or read: the result's own text;
// for a setting the camera's mode decides (also one refused without a reason
// that the mode decides now), the mode too, read from the camera.
CUserMessage SettingMessage(const CSettingResult& result, CCameraSettings& settings);
