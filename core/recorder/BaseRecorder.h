#pragma once
#include "FrameSource.h"

#include <QString>
#include <atomic>
#include <cstdint>

// How the frames of a recording are timed.
enum class ERecordTiming {
    // One frame duration per frame, whatever the time between pushes.
    FixedRate,
    // Each frame at the time it was pushed (the program's clock), so the file
    // lasts as long as the recording did, whatever rate the frames came at.
    ArrivalTime,
};

// What a recorder is without its media framework: the recording state, the
// output path and the numbering of the output files.
class CBaseRecorder
{
public:
    CBaseRecorder() = default;
    virtual ~CBaseRecorder() = default;
    CBaseRecorder(const CBaseRecorder&) = delete;
    CBaseRecorder& operator=(const CBaseRecorder&) = delete;

    // The base output file name; each recording numbers it (NextFileName).
    virtual void SetOutputPath(const QString& path);
    virtual HRESULT StartRecording(int32_t width, int32_t height, int32_t bitDepth, double framesPerSecond,
                                   ERecordTiming timing = ERecordTiming::FixedRate);
    virtual HRESULT StopRecording();
    virtual HRESULT PushFrame(const uint8_t* bytes, int32_t length);
    // The next free numbered name: "<folder><base>-NNNNNN<ext>"; empty when
    // there is no output path or its folder is not there.
    virtual QString NextFileName();

    bool IsRecording() const { return RecordingState.load() == 1; }
    QString GetOutputPath() const { return OutputPath; }

protected:
    // 1 while a recording runs. Read by the live view thread (PushFrame) while
    // the user interface thread starts and stops, hence atomic.
    std::atomic<int32_t> RecordingState{0};
    QString OutputPath;
    // Next number to try. Never reset: it keeps counting over all recordings
    // of one run, so a deleted file's number is not used again.
    int32_t FileCounter = 0;
};
