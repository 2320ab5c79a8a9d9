#pragma once
#include "base/Prompt.h"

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

class CCameraSettings;
struct CSettingResult;

// A camera setting that could not be set or read: the result's own text;
// for a setting the camera's mode decides (also one refused without a reason
// that the mode decides now), the mode too, read from the camera.
CUserMessage SettingMessage(const CSettingResult& result, CCameraSettings& settings);
