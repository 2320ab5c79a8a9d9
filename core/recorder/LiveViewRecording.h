#pragma once
#include "recorder/BaseRecorder.h"

#include <QString>

// The capture view's two recording commands, "Record LiveView" (32796) and
// "Stop Record LiveView" (32797), without widgets: the view's handlers call
// these and nothing else.

// The fixed recording format the view asks for.
constexpr int32_t kRecordWidth = 640;
constexpr int32_t kRecordHeight = 426;
constexpr int32_t kRecordBitDepth = 24;
constexpr double kRecordFramesPerSecond = 15.0;

// Name of the recordings in the capture folder, numbered by the recorder.
inline const QString kRecordFileName = QStringLiteral("liveview-record.avi");

// Record LiveView is enabled while a camera source is open, live view is on
// with a measured frame rate above 0, and no recording runs.
bool IsRecordLiveViewEnabled(bool sourceOpen, bool liveViewOn, double liveViewFrameRate,
                             const CBaseRecorder& recorder);
// Stop Record LiveView is enabled while a recording runs.
bool IsStopRecordLiveViewEnabled(const CBaseRecorder& recorder);

// Record LiveView: checks the capture folder, sets the output path and starts
// a recording of kRecordWidth x kRecordHeight at kRecordFramesPerSecond.
// Every refusal and a failed start are shown through the prompt. Returns the
// start's result, or E_INVALIDARG when the folder was refused.
HRESULT RecordLiveView(CBaseRecorder& recorder, const QString& captureFolder);

// The same with the option "Record at the live view's frame rate" (setting
// RecordAtLiveViewRate). Off, it is the call above. On, the frames keep their
// arrival times (ERecordTiming::ArrivalTime) in a file whose rate is the live
// view's: liveViewFramesPerSecond (the measured rate) rounded to a whole
// number from 1 to kMaxRecordFramesPerSecond, or kRecordFramesPerSecond when
// it is not above 0.
HRESULT RecordLiveView(CBaseRecorder& recorder, const QString& captureFolder, bool atLiveViewRate,
                       double liveViewFramesPerSecond);
constexpr double kMaxRecordFramesPerSecond = 60.0;
// The file's rate for a recording at the live view's rate.
double LiveViewRecordRate(double liveViewFramesPerSecond);
// The same with the capture folder of the settings.
HRESULT RecordLiveView(CBaseRecorder& recorder);

// Stop Record LiveView, and what switching live view off does first: stops a
// running recording (the file is finished on return); nothing is shown.
void StopRecordLiveView(CBaseRecorder& recorder);
