// The frame source element on its own, driven through IFrameSource exactly as
// the recorder drives it, with a GstHarness downstream.
#include "FrameSource.h"
#include "FrameSourceHeaderCheck.h"
#include "TestGst.h"

#include <gst/check/gstharness.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

namespace {

::testing::Environment* const gstEnvironment = ::testing::AddGlobalTestEnvironment(new CGstEnvironment);

// At 15 fps a frame lasts 10,000,000 / 15 = 666,666.67 units of 100 ns. The fraction is dropped,
// so the tests expect 66,666,600 ns, not the 66,666,667 that plain nanosecond rounding would give.
constexpr GstClockTime kFrameNs = 66666600; // 666,666 x 100 ns at 15 fps

// Without the shifted term the bytes would repeat every 256, and a block copied from the wrong
// place could pass unseen. The shift adds one more for each 2048 bytes: with seed 1, byte 0 is 1,
// byte 1 is 8 and byte 2048 is 2.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(seed + i * 7 + (i >> 11));
    return bytes;
}

// Copies the bytes out and leaves the reference with the caller, who must still unref the buffer.
std::vector<uint8_t> Contents(GstBuffer* buffer)
{
    std::vector<uint8_t> bytes(gst_buffer_get_size(buffer));
    gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
    return bytes;
}

// The element, its interface, and a harness on its "Output" pad.
class CSourceHarness
{
public:
    // When the plugin is missing, the members stay null and Ready() gives false, so each test
    // asserts Ready() before it uses them. With play false the element is left unstarted.
    explicit CSourceHarness(int width = 640, int height = 426, double fps = 15.0, bool play = true)
    {
        Element = gst_element_factory_make(FRAME_SOURCE_FACTORY_NAME, nullptr);
        if (Element == nullptr)
            return;
        // The factory returns a floating reference. Sinking it gives this object a reference of
        // its own, which the destructor gives back.
        gst_object_ref_sink(Element);
        Interface = QueryFrameSource(Element);
        // The format is set before the harness starts the element, because the caps sent ahead of
        // the first frame carry this size and rate.
        if (Interface)
            Interface->SetVideoFormat(Self(), width, height, 24, fps);
        // The sink pad name is null because the element has no input; frames come in through
        // DeliverFrame instead.
        Harness = gst_harness_new_with_element(Element, nullptr, FRAME_SOURCE_PIN_NAME);
        if (play)
            gst_harness_play(Harness);
    }
    ~CSourceHarness()
    {
        // The harness goes first, as it still works with the element while it is torn down.
        if (Harness)
            gst_harness_teardown(Harness);
        if (Element)
            gst_object_unref(Element);
    }
    bool Ready() const { return Element && Interface && Harness; }
    // The interface is a table of functions that take the object as their first argument. A
    // GObject instance and its interface share one pointer, so the cast needs no adjustment.
    IFrameSource* Self() const { return reinterpret_cast<IFrameSource*>(Element); }
    HRESULT Deliver(const std::vector<uint8_t>& bytes) const
    {
        return Interface->DeliverFrame(Self(), bytes.data(), int32_t(bytes.size()));
    }
    // The types of the events that reached the harness so far.
    std::vector<GstEventType> TakeEvents() const
    {
        std::vector<GstEventType> types;
        // The pull does not wait and returns null once the queue is empty. It also removes what it
        // returns, so a later call sees just the events that came since.
        while (GstEvent* event = gst_harness_try_pull_event(Harness)) {
            types.push_back(GST_EVENT_TYPE(event));
            gst_event_unref(event);
        }
        return types;
    }
    // A failed ASSERT returns from this helper alone; the test that called it runs on.
    void SetState(GstState state) const { ASSERT_NE(gst_element_set_state(Element, state), GST_STATE_CHANGE_FAILURE); }

    GstElement* Element = nullptr;
    const IFrameSourceInterface* Interface = nullptr;
    GstHarness* Harness = nullptr;
};

// What the element writes on a buffer, compared as a whole. Frame n is expected to carry offsets n
// to n+1 and to start at n times the frame duration.
struct Stamp
{
    GstClockTime Pts, Duration;
    guint64 Offset, OffsetEnd;
    bool operator==(const Stamp&) const = default;
};
// Lets googletest print both stamps in readable form when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Stamp& s)
{
    return out << "pts " << s.Pts << " duration " << s.Duration << " offsets " << s.Offset << "-" << s.OffsetEnd;
}

Stamp StampOf(GstBuffer* buffer)
{
    return {GST_BUFFER_PTS(buffer), GST_BUFFER_DURATION(buffer), GST_BUFFER_OFFSET(buffer),
            GST_BUFFER_OFFSET_END(buffer)};
}

} // namespace

TEST(FrameSourceHeader, CompilesAsCWithTheSameValues)
{
    EXPECT_EQ(FrameSourceHeaderWrongStateC(), VFW_E_WRONG_STATE);
    // The code is a negative number as int32_t, so it is cast to compare it with the unsigned hex
    // constant.
    EXPECT_EQ(uint32_t(FrameSourceHeaderWrongStateC()), 0x80040227u);
    EXPECT_EQ(FrameSourceHeaderClsidData1C(), 0x76B1C302u);
    // Equal sizes show that C and C++ agree on the length of the function table; an entry visible
    // to just one of them would fail here.
    EXPECT_EQ(FrameSourceHeaderVtableSizeC(), sizeof(IFrameSourceInterface));
    EXPECT_EQ(uint32_t(E_INVALIDARG), 0x80070057u);
    EXPECT_EQ(uint32_t(VFW_E_NO_ALLOCATOR), 0x8004020Au);
}

TEST(ReelfeedElement, IsRegisteredWithOneOutputAndTheInterface)
{
    GstElementFactory* factory = gst_element_factory_find(FRAME_SOURCE_FACTORY_NAME);
    ASSERT_NE(factory, nullptr) << "the plugin is not in " << GetPluginFolder().toStdString();
    EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME), "Zod Oridod Odadad");
    EXPECT_STREQ(gst_element_factory_get_metadata(factory, FRAME_SOURCE_CLSID_METADATA),
                 "{76B1C302-F2C1-4D34-A7C5-8F248FA1C102}");
    gst_object_unref(factory);

    CSourceHarness source(640, 426, 15.0, false);
    ASSERT_TRUE(source.Ready());
    EXPECT_EQ(source.Element->numsrcpads, 1);
    EXPECT_EQ(source.Element->numsinkpads, 0);
    // The name is spelled out here, while the harness uses the constant, so a change of the
    // constant's value shows up in this test.
    GstPad* pad = gst_element_get_static_pad(source.Element, "Output");
    EXPECT_NE(pad, nullptr);
    if (pad)
        gst_object_unref(pad);
    // The interface is found through the type system by its name alone.
    EXPECT_NE(g_type_from_name(FRAME_SOURCE_INTERFACE_TYPE_NAME), GType(0));
    GstElement* other = gst_element_factory_make("fakesink", nullptr);
    EXPECT_EQ(QueryFrameSource(other), nullptr);
    // The element is still floating; sinking it first makes the unref drop a properly owned
    // reference.
    gst_object_unref(gst_object_ref_sink(other));
}

TEST(ReelfeedElement, StampsFramesAtOneFifteenthAndCountsOffsets)
{
    CSourceHarness source;
    ASSERT_TRUE(source.Ready());
    // The second frame is shorter and of odd length, so bytes or a size left over from the first
    // would show in the comparison.
    const auto first = Pattern(30000, 1), second = Pattern(25001, 2);

    ASSERT_EQ(source.Deliver(first), S_OK);
    // Stream-start, caps and a TIME segment come before the first buffer.
    EXPECT_EQ(source.TakeEvents(),
              (std::vector<GstEventType>{GST_EVENT_STREAM_START, GST_EVENT_CAPS, GST_EVENT_SEGMENT}));
    GstCaps* caps = gst_pad_get_current_caps(source.Harness->sinkpad);
    ASSERT_NE(caps, nullptr);
    GstCaps* expected = gst_caps_from_string("image/jpeg, width=(int)640, height=(int)426, framerate=(fraction)15/1");
    EXPECT_TRUE(gst_caps_is_equal(caps, expected)) << gst_caps_to_string(caps);
    gst_caps_unref(expected);
    gst_caps_unref(caps);

    GstBuffer* buffer = gst_harness_pull(source.Harness);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(StampOf(buffer), (Stamp{0, kFrameNs, 0, 1}));
    EXPECT_EQ(Contents(buffer), first);
    EXPECT_FALSE(GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)); // every JPEG is a key frame
    gst_buffer_unref(buffer);

    ASSERT_EQ(source.Deliver(second), S_OK);
    buffer = gst_harness_pull(source.Harness);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(StampOf(buffer), (Stamp{kFrameNs, kFrameNs, 1, 2}));
    // Two frames end at 2 x 66,666,600 ns, so the dropped fraction is not made up for later.
    EXPECT_EQ(GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer), GstClockTime(133333200));
    EXPECT_EQ(Contents(buffer), second);
    gst_buffer_unref(buffer);
}

TEST(ReelfeedElement, EveryStartBeginsAgainAtTimeAndFrameZero)
{
    CSourceHarness source;
    ASSERT_TRUE(source.Ready());
    const auto frame = Pattern(1000, 3);
    // Three frames move the next stamp on to 199,999,800 ns and number 3, so a restart that failed
    // to reset them would be noticed. Each buffer is released at once, as the next delivery needs
    // it.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(source.Deliver(frame), S_OK);
        gst_buffer_unref(gst_harness_pull(source.Harness));
    }
    source.SetState(GST_STATE_READY);
    // Throws away the first run's events, so that the check at the end sees those of the second
    // run alone.
    source.TakeEvents();
    gst_harness_play(source.Harness);

    ASSERT_EQ(source.Deliver(frame), S_OK);
    GstBuffer* buffer = gst_harness_pull(source.Harness);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(StampOf(buffer), (Stamp{0, kFrameNs, 0, 1}));
    gst_buffer_unref(buffer);
    // A new stream: downstream sees its start, type and segment again.
    EXPECT_EQ(source.TakeEvents(),
              (std::vector<GstEventType>{GST_EVENT_STREAM_START, GST_EVENT_CAPS, GST_EVENT_SEGMENT}));
}

TEST(ReelfeedElement, AcceptsOnlyJpegOfTheConfiguredSize)
{
    CSourceHarness source;
    ASSERT_TRUE(source.Ready());
    GstPad* pad = gst_element_get_static_pad(source.Element, FRAME_SOURCE_PIN_NAME);
    // The size must be present and match, while the frame rate may be left out. Caps that give a
    // rate but no size are refused.
    const struct { const char* caps; bool accepted; } cases[] = {
        {"image/jpeg, width=(int)640, height=(int)426, framerate=(fraction)15/1", true},
        {"image/jpeg, width=(int)640, height=(int)426", true},
        {"image/jpeg, width=(int)640, height=(int)480, framerate=(fraction)15/1", false},
        {"image/jpeg, width=(int)320, height=(int)426, framerate=(fraction)15/1", false},
        {"image/jpeg, framerate=(fraction)15/1", false},
        {"video/x-raw, format=(string)RGB, width=(int)640, height=(int)426", false},
    };
    for (const auto& c : cases) {
        GstCaps* caps = gst_caps_from_string(c.caps);
        EXPECT_EQ(bool(gst_pad_query_accept_caps(pad, caps)), c.accepted) << c.caps;
        gst_caps_unref(caps);
    }
    gst_object_unref(pad);
}

TEST(ReelfeedElement, RefusesToStreamWhenDownstreamWantsAnotherSize)
{
    CSourceHarness source;
    ASSERT_TRUE(source.Ready());
    gst_harness_set_sink_caps_str(source.Harness, "image/jpeg, width=(int)320, height=(int)240");
    EXPECT_EQ(source.Deliver(Pattern(1000, 4)), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(gst_harness_buffers_in_queue(source.Harness), 0u);
}

TEST(ReelfeedElement, CutsAFrameLargerThanTheBuffer)
{
    CSourceHarness source;
    ASSERT_TRUE(source.Ready());
    // Of these 2,000,000 bytes the first 1,048,576 arrive and the last 951,424 are dropped, yet
    // the delivery still reports S_OK.
    const auto big = Pattern(2000000, 5);
    ASSERT_EQ(source.Deliver(big), S_OK);
    GstBuffer* buffer = gst_harness_pull(source.Harness);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(gst_buffer_get_size(buffer), size_t(1048576));
    EXPECT_EQ(Contents(buffer), std::vector<uint8_t>(big.begin(), big.begin() + 1048576));
    gst_buffer_unref(buffer);

    // The one buffer is whole again for the next, smaller frame.
    const auto small = Pattern(40000, 6);
    ASSERT_EQ(source.Deliver(small), S_OK);
    buffer = gst_harness_pull(source.Harness);
    EXPECT_EQ(Contents(buffer), small);
    gst_buffer_unref(buffer);
}

TEST(ReelfeedElement, RefusesFramesWhileNotStartedAndBadArguments)
{
    CSourceHarness source(640, 426, 15.0, false);
    ASSERT_TRUE(source.Ready());
    const auto frame = Pattern(1000, 7);
    EXPECT_EQ(source.Deliver(frame), VFW_E_WRONG_STATE); // never started
    // READY is not enough to deliver; the element has to be started further by the harness.
    source.SetState(GST_STATE_READY);
    EXPECT_EQ(source.Deliver(frame), VFW_E_WRONG_STATE);

    gst_harness_play(source.Harness);
    // The arguments are tested while the element runs, since a stopped one would answer with the
    // wrong-state code instead.
    EXPECT_EQ(source.Interface->DeliverFrame(source.Self(), nullptr, 10), E_POINTER);
    EXPECT_EQ(source.Interface->DeliverFrame(source.Self(), frame.data(), -1), E_INVALIDARG);
    source.SetState(GST_STATE_NULL);
    EXPECT_EQ(source.Deliver(frame), VFW_E_WRONG_STATE); // stopped again
    EXPECT_EQ(gst_harness_buffers_in_queue(source.Harness), 0u);
}

// Downstream keeps the one buffer (the harness queues it until pulled), as an
// aggregating muxer would: the next delivery gives up instead of hanging.
TEST(ReelfeedElement, GivesUpWhenDownstreamKeepsTheBuffer)
{
    CSourceHarness source;
    ASSERT_TRUE(source.Ready());
    const auto frame = Pattern(1000, 8);
    ASSERT_EQ(source.Deliver(frame), S_OK);
    // The first frame is still in the harness's queue and holds the buffer, so this call waits and
    // then runs into the time limit.
    EXPECT_EQ(source.Deliver(frame), VFW_E_TIMEOUT);

    // Dropping the last reference hands the buffer back to the element, and the next delivery can
    // have it.
    gst_buffer_unref(gst_harness_pull(source.Harness));
    ASSERT_EQ(source.Deliver(frame), S_OK);
    GstBuffer* buffer = gst_harness_pull(source.Harness);
    // The dropped frame took no time and no number.
    EXPECT_EQ(StampOf(buffer), (Stamp{kFrameNs, kFrameNs, 1, 2}));
    gst_buffer_unref(buffer);
}

TEST(ReelfeedElement, StopReleasesADeliveryWaitingForTheBuffer)
{
    CSourceHarness source;
    ASSERT_TRUE(source.Ready());
    const auto frame = Pattern(1000, 9);
    ASSERT_EQ(source.Deliver(frame), S_OK);

    // Written by the pusher thread and read here, hence atomic.
    std::atomic<HRESULT> waiting{S_OK};
    std::thread pusher([&] { waiting = source.Deliver(frame); });
    // The element's own time limit has to be longer than this pause, or the delivery would end
    // with a timeout before the stop. A thread that starts late meets the stopped element and gets
    // the wrong-state code, which is accepted too.
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // let it wait for the buffer
    source.SetState(GST_STATE_READY);
    // The thread uses the harness and the frame, so it must end before either is destroyed.
    pusher.join();
    // Woken by the stop, not by the time limit.
    EXPECT_TRUE(waiting == VFW_E_NOT_COMMITTED || waiting == VFW_E_WRONG_STATE) << std::hex << waiting;
}

TEST(ReelfeedElement, PushesAnEndOfStreamSentToItOrToItsPipeline)
{
    {
        CSourceHarness source;
        ASSERT_TRUE(source.Ready());
        ASSERT_EQ(source.Deliver(Pattern(500, 10)), S_OK);
        gst_buffer_unref(gst_harness_pull(source.Harness));
        EXPECT_TRUE(gst_element_send_event(source.Element, gst_event_new_eos()));
        auto events = source.TakeEvents();
        ASSERT_FALSE(events.empty());
        // The opening events of the stream are in the list as well, so just the last one is
        // compared.
        EXPECT_EQ(events.back(), GST_EVENT_EOS);
        EXPECT_EQ(source.Deliver(Pattern(500, 11)), S_FALSE); // the stream has ended
    }
    {
        // Before any frame the stream is still opened properly, then ended.
        CSourceHarness source;
        ASSERT_TRUE(source.Ready());
        EXPECT_TRUE(gst_element_send_event(source.Element, gst_event_new_eos()));
        EXPECT_EQ(source.TakeEvents(), (std::vector<GstEventType>{GST_EVENT_STREAM_START, GST_EVENT_CAPS,
                                                                  GST_EVENT_SEGMENT, GST_EVENT_EOS}));
    }
    {
        // Sent to a pipeline, the event reaches the file's end through the element.
        GstElement* pipeline = gst_pipeline_new(nullptr);
        GstElement* element = gst_element_factory_make(FRAME_SOURCE_FACTORY_NAME, nullptr);
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        ASSERT_TRUE(pipeline && element && sink);
        QueryFrameSource(element)->SetVideoFormat(reinterpret_cast<IFrameSource*>(element), 640, 426, 24, 15.0);
        // No frame is ever delivered here, so the sink must not wait for a first buffer before it
        // goes to PLAYING.
        g_object_set(sink, "async", FALSE, nullptr);
        // The pipeline takes over the floating references of both elements; releasing the pipeline
        // later releases them too.
        gst_bin_add_many(GST_BIN(pipeline), element, sink, nullptr);
        ASSERT_TRUE(gst_element_link(element, sink));
        ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        EXPECT_TRUE(gst_element_send_event(pipeline, gst_event_new_eos()));
        GstBus* bus = gst_element_get_bus(pipeline);
        // The pipeline posts this message once its sink has received the end of stream. The wait
        // is limited to 10 seconds, so a lost event fails the test instead of hanging it.
        GstMessage* message = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GST_MESSAGE_EOS);
        EXPECT_NE(message, nullptr);
        if (message)
            gst_message_unref(message);
        gst_object_unref(bus);
        // Elements must be back in the NULL state before their last reference is dropped.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
}
