/*
 * Runs a GStreamer pipeline from test picture to JPEG encoder to a sink that hands each encoded
 * buffer to a callback, which appends a copy to the caller's vector. The callback runs on a
 * streaming thread, so the vector is read only after the pipeline has been stopped.
 */
#include "JpegFrames.h"

#include <gst/gst.h>
#include <string>

namespace {

void KeepFrame(GstElement*, GstBuffer* buffer, GstPad*, gpointer data)
{
    auto* frames = static_cast<std::vector<JpegFrame>*>(data);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // Copies the bytes, as the mapped memory may not be used after the unmap.
        frames->emplace_back(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
    }
}

} // namespace

std::vector<JpegFrame> MakeJpegFrames(int count, int width, int height, const char* pattern)
{
    std::vector<JpegFrame> frames;
    const std::string description = std::string("videotestsrc pattern=") + pattern + " num-buffers=" + std::to_string(count) +
                                    " ! video/x-raw,format=I420,width=" + std::to_string(width) +
                                    ",height=" + std::to_string(height) +
                                    ",framerate=15/1 ! jpegenc ! fakesink name=out signal-handoffs=true";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    // Parsing can return a pipeline and an error together, so both are checked and both released.
    if (pipeline == nullptr || error != nullptr) {
        g_clear_error(&error);
        if (pipeline)
            gst_object_unref(pipeline);
        return frames;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    g_signal_connect(sink, "handoff", G_CALLBACK(KeepFrame), &frames);
    gst_object_unref(sink);

    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // Null after 60 seconds without either message, which counts as incomplete.
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                     GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool complete = message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    // All or nothing: a caller never gets fewer frames than it asked for, except none.
    if (!complete || int(frames.size()) != count)
        frames.clear();
    return frames;
}
