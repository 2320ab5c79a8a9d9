/*
 * Records pushed frames into numbered AVI files through a GStreamer pipeline of the source
 * element, avimux and filesink. StartRecording chooses the file name, has CreateGraph build and
 * start a pipeline, and opens the way for PushFrame last, by setting RecordingState. PushFrame
 * then hands each frame to the source element, with its arrival time if the recording asks for
 * that. StopRecording shuts that gate first and then lets StopGraph end the stream, so that the
 * AVI file is completed. The one source element outlives the pipelines: CreateGraph puts it into a
 * new one and StopGraph takes it out again.
 */
#include "recorder/DShowRecorder.h"

#include "base/AppContext.h"
#include "base/Clock.h"

#include <QFile>

namespace {

// The element names a pipeline needs for the AVI file.
constexpr const char* kMuxerFactory = "avimux";
constexpr const char* kWriterFactory = "filesink";

} // namespace

CDShowRecorder::CDShowRecorder(const char* sourceFactory)
{
    GstElement* source = gst_is_initialized() ? gst_element_factory_make(sourceFactory, "Source Filter") : nullptr;
    if (source == nullptr) {
        // The factory is not in GStreamer's registry: "class not registered".
        App().Log.Write("\t\t CDShowRecorder::CDShowRecorder() error create first source filter 0x%X",
                        REGDB_E_CLASSNOTREG);
        return;
    }
    // A new element has a floating reference, which the first bin would take over. Sinking it here
    // makes the reference ours, so Source survives its removal from each pipeline until the
    // destructor releases it.
    Source = GST_ELEMENT(gst_object_ref_sink(source));
}

CDShowRecorder::~CDShowRecorder()
{
    RecordingState = 0;
    StopGraph();
    if (Source)
        gst_object_unref(Source);
}

HRESULT CDShowRecorder::StartRecording(int32_t width, int32_t height, int32_t bitDepth, double framesPerSecond,
                                      ERecordTiming timing)
{
    App().Log.Write("--> CDShowRecorder::StartRecording() %d x %d, depth %d, %0.1f fps, path %s", width, height,
                    bitDepth, framesPerSecond, qPrintable(OutputPath));
    HRESULT hr = S_OK;
    // The steps run in a lambda so that an early return still reaches the closing log line with hr
    // set.
    [&] {
        if (OutputPath.isEmpty()) {
            App().Log.Write("<-- CDShowRecorder::StartRecording() error no output path is available");
            hr = E_INVALIDARG;
            return;
        }

        // The format has to be in place before CreateGraph starts the pipeline. PushFrame may
        // still replace the size when the first frame states another one.
        if (const IFrameSourceInterface* frameSource = QueryFrameSource(Source)) {
            App().Log.Write("\t\tCDShowRecorder::StartRecording() setup video format 1: %d x %d, depth %d, %0.1f fps",
                            width, height, bitDepth, framesPerSecond);
            frameSource->SetVideoFormat(reinterpret_cast<IFrameSource*>(Source), width, height, bitDepth,
                                        framesPerSecond);
        } else {
            App().Log.Write("\t\tCDShowRecorder::StartRecording() error can't get source filter 1 interface.");
        }

        if (Source == nullptr) {
            App().Log.Write("\t\tCDShowRecorder::StartRecording() source %d is not available.", 0);
            hr = E_INVALIDARG;
            return;
        }

        FileName = NextFileName();
        if (FileName.isEmpty()) {
            App().Log.Write("\t\tCDShowRecorder::StartRecording() nest output path is empty.");
            hr = E_INVALIDARG;
            return;
        }

        App().Log.Write("\t\tCDShowRecorder::StartRecording() create graph index %d, path %s", 0,
                        qPrintable(FileName));
        hr = CreateGraph(FileName);
        if (FAILED(hr)) {
            App().Log.Write("\t\tCDShowRecorder::StartRecording() create graph failed 0x%X", hr);
            return;
        }

        Timing = timing;
        // -1 stands for no push yet. PushFrame stores tick values widened from 32 unsigned bits,
        // which are never negative, so a real tick cannot be mistaken for it.
        FirstPushTick = -1;
        if (timing == ERecordTiming::ArrivalTime)
            App().Log.Write("\t\tCDShowRecorder::StartRecording() frames keep their arrival times");
        App().Log.Write("\t\tCDShowRecorder::StartRecording() call CBaseRecorder::StartRecording()");
        RecordingBitDepth = bitDepth;
        RecordingFramesPerSecond = framesPerSecond;
        SizeFromFirstFrame = true;
        // This sets RecordingState to 1 and so comes last: a PushFrame on the live view thread is
        // turned away until the graph runs and the timing fields above are set.
        hr = CBaseRecorder::StartRecording(width, height, bitDepth, framesPerSecond, timing);
    }();
    App().Log.Write("<-- CDShowRecorder::StartRecording() returns 0x%X", hr);
    return hr;
}

// Builds and starts the pipeline for one file. On failure the partly built graph stays in the
// members, and the next StopGraph releases it, whether called from here, StopRecording or the
// destructor.
HRESULT CDShowRecorder::CreateGraph(const QString& fileName)
{
    App().Log.Write("--> CDShowRecorder::CreateGraph() index %d, path %s", 0, qPrintable(fileName));
    // An element can have only one parent, so Source must leave an earlier pipeline before it can
    // join the new one.
    StopGraph();

    // Declared outside the lambda so that both references are released below on every way out.
    GstElementFactory* muxerFactory = nullptr;
    GstElementFactory* writerFactory = nullptr;
    HRESULT hr = S_OK;
    [&] {
        Graph = gst_pipeline_new("liveview-record");
        if (Graph == nullptr) {
            App().Log.Write("--> CDShowRecorder::CreateGraph() no filter graph available");
            hr = E_OUTOFMEMORY;
            return;
        }
        gst_object_ref_sink(Graph);

        MediaControl = gst_pipeline_get_bus(GST_PIPELINE(Graph));
        if (MediaControl == nullptr) {
            App().Log.Write("--> CDShowRecorder::CreateGraph() no control interface available");
            hr = E_NOINTERFACE;
            return;
        }

        // What builds the output: the multiplexer's and the file writer's factories.
        muxerFactory = gst_element_factory_find(kMuxerFactory);
        writerFactory = gst_element_factory_find(kWriterFactory);
        if (muxerFactory == nullptr || writerFactory == nullptr) {
            App().Log.Write("--> CDShowRecorder::CreateGraph() no capture graph builder available");
            hr = REGDB_E_CLASSNOTREG;
            return;
        }

        // The AVI multiplexer and a file writer for the file.
        GstElement* muxer = gst_element_factory_create(muxerFactory, "AVI Mux");
        GstElement* writer = gst_element_factory_create(writerFactory, "File writer");
        if (muxer == nullptr || writer == nullptr) {
            // Nothing owns the created element yet. Sinking its floating reference and then
            // dropping it frees the one that was made when the other was not.
            if (muxer)
                gst_object_unref(gst_object_ref_sink(muxer));
            if (writer)
                gst_object_unref(gst_object_ref_sink(writer));
            hr = E_FAIL;
            App().Log.Write("--> CDShowRecorder::CreateGraph() set output path failed 0x%X", hr);
            return;
        }
        // With one buffer in the source, the writer must give each buffer
        // back at once (no buffering, no last sample), and must not wait for
        // a preroll: an end-of-stream before any frame would otherwise hang.
        // No clock sync either: a frame lasts 1/15 s in the file, whatever
        // the time between pushes.
        g_object_set(writer, "location", QFile::encodeName(fileName).constData(), "enable-last-sample", FALSE,
                     "async", FALSE, "sync", FALSE, nullptr);
        gst_util_set_object_arg(G_OBJECT(writer), "buffer-mode", "unbuffered");
        // From here the bin owns both elements, so the later error paths need not release them.
        gst_bin_add_many(GST_BIN(Graph), muxer, writer, nullptr);
        if (!gst_element_link(muxer, writer)) {
            hr = E_FAIL;
            App().Log.Write("--> CDShowRecorder::CreateGraph() set output path failed 0x%X", hr);
            return;
        }

        if (Source == nullptr) {
            App().Log.Write("--> CDShowRecorder::CreateGraph() no source available");
            hr = E_POINTER;
            return;
        }
        // Source is no longer floating, so the bin adds a reference of its own beside ours.
        gst_bin_add(GST_BIN(Graph), Source);
        if (!gst_element_link(Source, muxer)) {
            hr = VFW_E_CANNOT_CONNECT;
            App().Log.Write("--> CDShowRecorder::CreateGraph() render stream failed 0x%X", hr);
            return;
        }

        GstStateChangeReturn change = gst_element_set_state(Graph, GST_STATE_PLAYING);
        // A change still under way gets up to kRunWaitMs to finish; if it is still asynchronous
        // after that, the start counts as failed.
        if (change == GST_STATE_CHANGE_ASYNC)
            change = gst_element_get_state(Graph, nullptr, nullptr, GstClockTime(kRunWaitMs) * GST_MSECOND);
        if (change == GST_STATE_CHANGE_FAILURE || change == GST_STATE_CHANGE_ASYNC) {
            hr = E_FAIL;
            App().Log.Write("--> CDShowRecorder::CreateGraph() run graph failed 0x%X", hr);
            return;
        }
    }();

    if (muxerFactory)
        gst_object_unref(muxerFactory);
    if (writerFactory)
        gst_object_unref(writerFactory);
    App().Log.Write("<-- CDShowRecorder::CreateGraph() returns 0x%X", hr);
    return hr;
}

HRESULT CDShowRecorder::StopRecording()
{
    // Cleared before the graph goes down, so that no new push gets past the check in PushFrame
    // while the stream is ending.
    RecordingState = 0;
    StopGraph();
    return S_OK;
}

void CDShowRecorder::StopGraph()
{
    // With no graph there is nothing to end, which lets callers stop twice or before any start.
    if (Graph == nullptr)
        return;

    // Without the end of the stream avimux writes neither its index nor the
    // frame count. The element pushes it after a frame that is on its way,
    // and answers false when it is not running (then nothing would come).
    if (MediaControl && gst_element_send_event(Graph, gst_event_new_eos())) {
        // The bus reports the end of the stream once the file writer has received it. An error
        // ends the wait early, and a timeout gives null; the teardown below follows in all three
        // cases.
        GstMessage* message = gst_bus_timed_pop_filtered(
            MediaControl, GstClockTime(kStopWaitMs) * GST_MSECOND,
            GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (message == nullptr)
            App().Log.Write("\t\tCDShowRecorder::StopRecording() no end of stream within %d ms", kStopWaitMs);
        else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            App().Log.Write("\t\tCDShowRecorder::StopRecording() stream error %s", error ? error->message : "");
            g_clear_error(&error);
        }
        if (message)
            gst_message_unref(message);
    }
    // Elements must be in the NULL state before their last reference goes. This also closes the
    // file and leaves Source stopped, ready for the next pipeline.
    gst_element_set_state(Graph, GST_STATE_NULL);
    // CreateGraph can fail before it adds Source, hence the look at its parent. Removal drops only
    // the bin's reference.
    if (Source && GST_OBJECT_PARENT(Source) == GST_OBJECT(Graph))
        gst_bin_remove(GST_BIN(Graph), Source);

    if (MediaControl)
        gst_object_unref(MediaControl);
    MediaControl = nullptr;
    gst_object_unref(Graph);
    Graph = nullptr;
}

HRESULT CDShowRecorder::PushFrame(const uint8_t* bytes, int32_t length)
{
    if (RecordingState.load() != 1)
        return VFW_E_WRONG_STATE;
    const IFrameSourceInterface* frameSource = QueryFrameSource(Source);
    if (frameSource == nullptr)
        return E_POINTER;
    // The stream's format goes out with its first frame: until then the
    // size can still follow the frames.
    int32_t width = 0, height = 0;
    // The exchange lets just one push per recording look for a size. If that frame yields none,
    // the size given to StartRecording stands.
    if (SizeFromFirstFrame.exchange(false) && JpegFrameSize(bytes, length, width, height)) {
        App().Log.Write("\t\tCDShowRecorder::PushFrame() frames of %d x %d", width, height);
        frameSource->SetVideoFormat(reinterpret_cast<IFrameSource*>(Source), width, height, RecordingBitDepth,
                                    RecordingFramesPerSecond);
    }
    auto* self = reinterpret_cast<IFrameSource*>(Source);
    HRESULT hr;
    if (Timing.load() == ERecordTiming::ArrivalTime) {
        const int64_t now = int64_t(uint32_t(Clock().TickCountMs()));
        // The first push of the recording sets its start; later ones read it.
        int64_t first = -1;
        // On success the start becomes this tick and the first frame arrives at 0. On failure the
        // call loads the stored start into first.
        if (FirstPushTick.compare_exchange_strong(first, now))
            first = now;
        // Milliseconds since the first push (modulo 2^32, so a wrap of the
        // tick counter does not matter), in 100-ns units.
        const int64_t arrival = int64_t(uint32_t(now - first)) * 10000;
        // Across a wrap, a start of 4294967290 and a tick of 10 differ by -4294967280, which is 16
        // as an unsigned 32-bit number: 16 ms, or 160000 units.
        hr = frameSource->DeliverFrameAt(self, bytes, length, arrival);
    } else {
        hr = frameSource->DeliverFrame(self, bytes, length);
    }
    if (SUCCEEDED(hr))
        ++FramesDelivered;
    return hr;
}

// Walks the JPEG segments from the start of the picture to the first frame header and reads the
// size there. A false result can still leave width and height overwritten, when the header holds a
// zero.
bool JpegFrameSize(const uint8_t* bytes, int32_t length, int32_t& width, int32_t& height)
{
    if (bytes == nullptr || length < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return false;
    int32_t at = 2;
    while (at + 4 <= length) {
        if (bytes[at] != 0xFF)
            return false;
        const uint8_t marker = bytes[at + 1];
        // Moving on by one byte makes the second FF the possible start of the marker: in FF FF C0
        // the next round reads FF C0.
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        // Markers without a segment.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) // end of picture, start of the scan
            return false;
        const int32_t segment = (int32_t(bytes[at + 2]) << 8) | bytes[at + 3];
        // The segment length counts its own two bytes but not the marker, so it is at least 2 and
        // at most what remains after the marker.
        if (segment < 2 || segment > length - at - 2)
            return false;
        // Start of frame: every SOFn but DHT (C4), JPG (C8) and DAC (CC).
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // Seven bytes cover the length (2), precision (1), height (2) and width (2), which
            // keeps the reads up to at + 8 inside the segment.
            if (segment < 7)
                return false;
            // Height comes before width, high byte first: 02 D0 05 00 gives 720 lines of 1280
            // pixels.
            height = (int32_t(bytes[at + 5]) << 8) | bytes[at + 6];
            width = (int32_t(bytes[at + 7]) << 8) | bytes[at + 8];
            return width > 0 && height > 0;
        }
        // Skips the marker and its segment: from 2, a segment of length 16 leads to the next
        // marker at 20.
        at += 2 + segment;
    }
    return false;
}
