#pragma once
#include "recorder/BaseRecorder.h"

#include <gst/gst.h>

// Records the live view into AVI files: a pipeline of Reelfeed's frame source
// (reached through IFrameSource, never linked), avimux and filesink.
//
// Construction, SetOutputPath, StartRecording, StopRecording and destruction
// run on the user interface thread; PushFrame runs on the live view thread,
// concurrently with them. The frame source lives as long as the recorder, so
// a racing push always finds it; the element serialises a push with the stop.
class CDShowRecorder : public CBaseRecorder
{
public:
    // sourceFactory: the frame source's factory; another name only in tests.
    explicit CDShowRecorder(const char* sourceFactory = FRAME_SOURCE_FACTORY_NAME);
    ~CDShowRecorder() override;

    // With ERecordTiming::ArrivalTime the frame source places each frame by
    // the time of its push (Clock's tick) on the grid of framesPerSecond.
    HRESULT StartRecording(int32_t width, int32_t height, int32_t bitDepth, double framesPerSecond,
                           ERecordTiming timing = ERecordTiming::FixedRate) override;
    // Always S_OK. The file is finished (index and header written) on return.
    HRESULT StopRecording() override;
    // The bytes of one JPEG frame; copied before the call returns. The first
    // frame of a recording whose JPEG header gives its size sets the size the
    // file declares (a body's live view need not be the size asked for). With
    // arrival times a frame reaches the file when the next one is pushed (the
    // last one at the stop).
    HRESULT PushFrame(const uint8_t* bytes, int32_t length) override;

    // Full path of the current (or last) recording's file.
    QString GetFileName() const { return FileName; }
    // Frames the frame source took from PushFrame over the recorder's life.
    uint64_t GetFramesDelivered() const { return FramesDelivered.load(); }

    // How long the stop waits for the end of the stream to reach the file.
    static constexpr int kStopWaitMs = 10000;
    // How long the start waits for the pipeline to run, if it goes there
    // asynchronously.
    static constexpr int kRunWaitMs = 5000;

protected:
    HRESULT CreateGraph(const QString& fileName);
    // Ends the stream, waits (bounded) until the file is finished, stops and
    // releases the pipeline. The frame source stays for the next recording.
    void StopGraph();

    GstElement* Source = nullptr; // the frame source; null when it could not be created
    GstElement* Graph = nullptr;  // the pipeline of the current recording
    GstBus* MediaControl = nullptr; // the pipeline's bus
    QString FileName;
    std::atomic<uint64_t> FramesDelivered{0};
    // Set by the start before the recording state; the first push takes it.
    // The depth and rate are written before it and read after it.
    std::atomic<bool> SizeFromFirstFrame{false};
    int32_t RecordingBitDepth = 0;
    double RecordingFramesPerSecond = 0;
    // Set by the start, before the recording state lets pushes in.
    std::atomic<ERecordTiming> Timing{ERecordTiming::FixedRate};
    // The tick of the recording's first push (uint32), -1 before it: the
    // arrival times count from it, across a wrap of the tick counter.
    std::atomic<int64_t> FirstPushTick{-1};
};

// The width and height in the frame header of a JPEG; false when the bytes
// hold no such header before the scan data.
bool JpegFrameSize(const uint8_t* bytes, int32_t length, int32_t& width, int32_t& height);
