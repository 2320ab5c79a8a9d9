/*
 * Reelfeed: the frame source element ("Zod Oridod Odadad").
 *
 * SECTION:element-reelfeedsrc
 *
 * A push source without a thread of its own. Its client hands it one complete
 * JPEG frame at a time through the IFrameSource interface (FrameSource.h); the
 * element copies the bytes into its single 1 MiB buffer, stamps it at one
 * frame duration per frame and pushes it downstream on the caller's thread,
 * inside the call. The stream is image/jpeg with the width, height and frame
 * rate set by IFrameSource::SetVideoFormat, so avimux writes it as MJPG.
 *
 * Frames delivered with their arrival times (DeliverFrameAt) are put on the
 * same grid of frame durations by time instead of by count: each slot shows
 * the last frame that arrived by its middle, so a slower or unsteady camera's
 * frames are repeated and a faster one's thinned out, and the stream lasts as
 * long as the frames took to come (an AVI has no time stamps of its own: its
 * length is its frame count over its rate).
 *
 * Example launch line (the frames come from the application that holds the
 * element; an end-of-stream sent to the pipeline finishes the file):
 * |[
 * gst-launch-1.0 reelfeedsrc ! avimux ! filesink location=liveview-record-000000.avi buffer-mode=unbuffered enable-last-sample=false async=false
 * ]|
 *
 * Rules its clients can rely on:
 * - every start (READY to PAUSED) begins again at time 0 and frame 0;
 * - a frame delivered while the element is not started is refused with
 *   VFW_E_WRONG_STATE and dropped;
 * - a delivery never waits for ever: when the one buffer has not come back
 *   from downstream within FRAME_SOURCE_BUFFER_WAIT_MS the frame is dropped
 *   with VFW_E_TIMEOUT, and a stop wakes a waiting delivery at once;
 * - an end-of-stream sent to the element (or to the pipeline holding it) is
 *   pushed on its source pad, after any frame that is being delivered.
 */
#include "FrameSource.h"

#include <gst/gst.h>
#include <string.h>

GST_DEBUG_CATEGORY_STATIC(reelfeed_src_debug);
#define GST_CAT_DEFAULT reelfeed_src_debug

/* ---- The IFrameSource interface type, registered by this plugin ---- */

GType iframe_source_get_type(void);
G_DEFINE_INTERFACE(IFrameSource, iframe_source, G_TYPE_OBJECT)

static void iframe_source_default_init(IFrameSourceInterface* iface)
{
    (void)iface;
}

/* ---- A pool that tells a waiting delivery when its buffer comes back ---- */

typedef struct ReelfeedPool {
    GstBufferPool parent;
    GMutex lock;
    GCond changed;
    gint waiters; /* deliveries waiting on changed (lock) */
} ReelfeedPool;

typedef struct ReelfeedPoolClass {
    GstBufferPoolClass parent_class;
} ReelfeedPoolClass;

static GType reelfeed_pool_get_type(void);
G_DEFINE_TYPE(ReelfeedPool, reelfeed_pool, GST_TYPE_BUFFER_POOL)

static void reelfeed_pool_wake(ReelfeedPool* pool)
{
    /* A broadcast costs a system call even when nobody waits. */
    g_mutex_lock(&pool->lock);
    if (pool->waiters > 0)
        g_cond_broadcast(&pool->changed);
    g_mutex_unlock(&pool->lock);
}

static void reelfeed_pool_release_buffer(GstBufferPool* pool, GstBuffer* buffer)
{
    GST_BUFFER_POOL_CLASS(reelfeed_pool_parent_class)->release_buffer(pool, buffer);
    reelfeed_pool_wake((ReelfeedPool*)pool);
}

/* Stops the pool; a delivery waiting for the buffer returns at once. */
static void reelfeed_pool_stop(ReelfeedPool* pool)
{
    gst_buffer_pool_set_flushing(GST_BUFFER_POOL(pool), TRUE);
    reelfeed_pool_wake(pool);
}

static void reelfeed_pool_finalize(GObject* object)
{
    ReelfeedPool* pool = (ReelfeedPool*)object;
    g_mutex_clear(&pool->lock);
    g_cond_clear(&pool->changed);
    G_OBJECT_CLASS(reelfeed_pool_parent_class)->finalize(object);
}

static void reelfeed_pool_class_init(ReelfeedPoolClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = reelfeed_pool_finalize;
    GST_BUFFER_POOL_CLASS(klass)->release_buffer = reelfeed_pool_release_buffer;
}

static void reelfeed_pool_init(ReelfeedPool* pool)
{
    g_mutex_init(&pool->lock);
    g_cond_init(&pool->changed);
}

/* Returned by the bounded acquire when the wait runs out. */
#define REELFEED_FLOW_TIMEOUT GST_FLOW_CUSTOM_ERROR

/* Takes the one buffer, waiting at most waitMs for downstream to give it back.
 * A deactivated (stopping) pool answers GST_FLOW_FLUSHING at once. */
static GstFlowReturn reelfeed_pool_acquire(ReelfeedPool* pool, GstBuffer** buffer, gint waitMs)
{
    GstBufferPoolAcquireParams params = {0};
    const gint64 deadline = g_get_monotonic_time() + (gint64)waitMs * G_TIME_SPAN_MILLISECOND;
    GstFlowReturn ret;

    params.flags = GST_BUFFER_POOL_ACQUIRE_FLAG_DONTWAIT;
    g_mutex_lock(&pool->lock);
    for (;;) {
        /* With DONTWAIT, EOS means "all buffers are out". */
        ret = gst_buffer_pool_acquire_buffer(GST_BUFFER_POOL(pool), buffer, &params);
        if (ret != GST_FLOW_EOS)
            break;
        pool->waiters++;
        const gboolean woken = g_cond_wait_until(&pool->changed, &pool->lock, deadline);
        pool->waiters--;
        if (!woken) {
            ret = gst_buffer_pool_acquire_buffer(GST_BUFFER_POOL(pool), buffer, &params);
            if (ret == GST_FLOW_EOS)
                ret = REELFEED_FLOW_TIMEOUT;
            break;
        }
    }
    g_mutex_unlock(&pool->lock);
    return ret;
}

/* ---- The element ---- */

typedef struct ReelfeedSrc {
    GstElement parent;
    GstPad* srcpad;

    /* The format (object lock). */
    gint32 width;
    gint32 height;
    gint32 bit_depth;
    gdouble frame_rate;

    /* 1 between start and stop; read without a lock at the start of a delivery. */
    gint active;

    /* Stream state, guarded by the source pad's stream lock. */
    gint64 stream_time; /* 100-ns units, start of the next buffer */
    gint64 frame_number;
    gboolean events_sent; /* stream-start, caps and segment are out */
    ReelfeedPool* pool;   /* also read under the object lock by the stop */

    /* Frames with arrival times (stream lock): the last frame, waiting for
     * the slots it fills to be known, and the times in 100-ns units. */
    guint8* held;        /* FRAME_SOURCE_BUFFER_BYTES, made at the first use */
    gsize held_size;
    gboolean have_held;
    gint64 origin;       /* arrival of the stream's first frame */
    gint64 last_arrival; /* relative to origin, never decreasing */
} ReelfeedSrc;

typedef struct ReelfeedSrcClass {
    GstElementClass parent_class;
} ReelfeedSrcClass;

static GType reelfeed_src_get_type(void);
static void reelfeed_src_frame_source_init(IFrameSourceInterface* iface);

G_DEFINE_TYPE_WITH_CODE(ReelfeedSrc, reelfeed_src, GST_TYPE_ELEMENT,
                        G_IMPLEMENT_INTERFACE(iframe_source_get_type(), reelfeed_src_frame_source_init);
                        GST_DEBUG_CATEGORY_INIT(reelfeed_src_debug, FRAME_SOURCE_FACTORY_NAME, 0,
                                                "Reelfeed frame source"))

GST_ELEMENT_REGISTER_DEFINE(reelfeedsrc, FRAME_SOURCE_FACTORY_NAME, GST_RANK_NONE, reelfeed_src_get_type())

#define REELFEED_SRC(obj) ((ReelfeedSrc*)(obj))

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    FRAME_SOURCE_PIN_NAME, GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("image/jpeg, width = (int) [ 1, MAX ], height = (int) [ 1, MAX ], "
                    "framerate = (fraction) [ 0/1, MAX ]"));

/* The one offered type: image/jpeg with the configured size and rate, or
 * NULL while no size is set. The bit count has no place in JPEG caps. */
static GstCaps* reelfeed_src_offered_caps(ReelfeedSrc* src)
{
    gint width, height, num = 0, den = 1;
    gdouble rate;

    GST_OBJECT_LOCK(src);
    width = src->width;
    height = ABS(src->height);
    rate = src->frame_rate;
    GST_OBJECT_UNLOCK(src);
    if (width <= 0 || height <= 0)
        return NULL;
    if (rate > 0)
        gst_util_double_to_fraction(rate, &num, &den);
    return gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, width, "height", G_TYPE_INT, height, "framerate",
                               GST_TYPE_FRACTION, num, den, NULL);
}

/* A proposed type is accepted when it is JPEG of the configured size. */
static gboolean reelfeed_src_accepts(ReelfeedSrc* src, GstCaps* caps)
{
    const GstStructure* s;
    gint width = 0, height = 0;
    gboolean ok;

    if (caps == NULL || gst_caps_get_size(caps) != 1)
        return FALSE;
    s = gst_caps_get_structure(caps, 0);
    if (!gst_structure_has_name(s, "image/jpeg") || !gst_structure_get_int(s, "width", &width) ||
        !gst_structure_get_int(s, "height", &height))
        return FALSE;
    GST_OBJECT_LOCK(src);
    ok = width == src->width && height == ABS(src->height);
    GST_OBJECT_UNLOCK(src);
    return ok;
}

static gboolean reelfeed_src_query(GstPad* pad, GstObject* parent, GstQuery* query)
{
    ReelfeedSrc* src = REELFEED_SRC(parent);

    switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_CAPS: {
        GstCaps* filter = NULL;
        GstCaps* caps = reelfeed_src_offered_caps(src);
        if (caps == NULL)
            caps = gst_pad_get_pad_template_caps(pad);
        gst_query_parse_caps(query, &filter);
        if (filter != NULL) {
            GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
            gst_caps_unref(caps);
            caps = both;
        }
        gst_query_set_caps_result(query, caps);
        gst_caps_unref(caps);
        return TRUE;
    }
    case GST_QUERY_ACCEPT_CAPS: {
        GstCaps* caps = NULL;
        gst_query_parse_accept_caps(query, &caps);
        gst_query_set_accept_caps_result(query, reelfeed_src_accepts(src, caps));
        return TRUE;
    }
    default:
        return gst_pad_query_default(pad, parent, query);
    }
}

/* Stream-start, caps, TIME segment: what downstream needs before the first
 * buffer (and before an end-of-stream). Called under the stream lock. */
static HRESULT reelfeed_src_send_stream_events(ReelfeedSrc* src)
{
    GstCaps* caps;
    GstCaps* peer;
    gchar* stream_id;
    GstEvent* event;
    GstSegment segment;
    gboolean caps_taken;

    if (src->events_sent)
        return S_OK;
    caps = reelfeed_src_offered_caps(src);
    if (caps == NULL) {
        GST_WARNING_OBJECT(src, "no video format set");
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    peer = gst_pad_peer_query_caps(src->srcpad, caps);
    if (gst_caps_is_empty(peer)) {
        GST_WARNING_OBJECT(src, "downstream refuses %" GST_PTR_FORMAT, caps);
        gst_caps_unref(peer);
        gst_caps_unref(caps);
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    gst_caps_unref(peer);

    stream_id = gst_pad_create_stream_id(src->srcpad, GST_ELEMENT(src), NULL);
    event = gst_event_new_stream_start(stream_id);
    gst_event_set_group_id(event, gst_util_group_id_next());
    g_free(stream_id);
    gst_pad_push_event(src->srcpad, event);

    caps_taken = gst_pad_push_event(src->srcpad, gst_event_new_caps(caps));
    gst_caps_unref(caps);
    if (!caps_taken)
        return VFW_E_TYPE_NOT_ACCEPTED;

    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_pad_push_event(src->srcpad, gst_event_new_segment(&segment));
    src->events_sent = TRUE;
    return S_OK;
}

/* The buffer negotiation: one buffer of FRAME_SOURCE_BUFFER_BYTES, with the
 * allocator and alignment downstream asks for. Called under the stream lock. */
static HRESULT reelfeed_src_decide_buffer(ReelfeedSrc* src)
{
    GstCaps* caps;
    GstQuery* query;
    GstAllocator* allocator = NULL;
    GstAllocationParams params;
    GstStructure* config;
    ReelfeedPool* pool;
    guint size = 0, min = 0, max = 0;

    if (src->pool != NULL)
        return S_OK;
    caps = gst_pad_get_current_caps(src->srcpad);
    query = gst_query_new_allocation(caps, TRUE);
    gst_allocation_params_init(&params);
    if (gst_pad_peer_query(src->srcpad, query) && gst_query_get_n_allocation_params(query) > 0)
        gst_query_parse_nth_allocation_param(query, 0, &allocator, &params);
    gst_query_unref(query);

    pool = g_object_new(reelfeed_pool_get_type(), NULL);
    gst_object_ref_sink(pool);
    config = gst_buffer_pool_get_config(GST_BUFFER_POOL(pool));
    gst_buffer_pool_config_set_params(config, caps, FRAME_SOURCE_BUFFER_BYTES, 1, 1);
    gst_buffer_pool_config_set_allocator(config, allocator, &params);
    if (caps != NULL)
        gst_caps_unref(caps);
    if (allocator != NULL)
        gst_object_unref(allocator);
    if (!gst_buffer_pool_set_config(GST_BUFFER_POOL(pool), config)) {
        GST_WARNING_OBJECT(src, "the pool refuses one buffer of %d bytes", FRAME_SOURCE_BUFFER_BYTES);
        gst_object_unref(pool);
        return E_FAIL;
    }
    config = gst_buffer_pool_get_config(GST_BUFFER_POOL(pool));
    gst_buffer_pool_config_get_params(config, NULL, &size, &min, &max);
    gst_structure_free(config);
    if (size < FRAME_SOURCE_BUFFER_BYTES) {
        gst_object_unref(pool);
        return E_FAIL;
    }
    if (!gst_buffer_pool_set_active(GST_BUFFER_POOL(pool), TRUE)) {
        gst_object_unref(pool);
        return VFW_E_NO_ALLOCATOR;
    }
    GST_OBJECT_LOCK(src);
    src->pool = pool;
    GST_OBJECT_UNLOCK(src);
    return S_OK;
}

static HRESULT reelfeed_src_flow_result(GstFlowReturn flow)
{
    switch (flow) {
    case GST_FLOW_OK:
        return S_OK;
    case GST_FLOW_EOS:
        return S_FALSE; /* the stream has ended: nothing more is taken */
    case GST_FLOW_FLUSHING:
        return VFW_E_WRONG_STATE;
    case GST_FLOW_NOT_LINKED:
        return VFW_E_NOT_CONNECTED;
    case GST_FLOW_NOT_NEGOTIATED:
        return VFW_E_TYPE_NOT_ACCEPTED;
    default:
        return E_FAIL;
    }
}

static HRESULT reelfeed_src_set_video_format(IFrameSource* self, int32_t width, int32_t height, int32_t bitDepth,
                                             double framesPerSecond)
{
    ReelfeedSrc* src = REELFEED_SRC(self);

    GST_OBJECT_LOCK(src);
    src->width = width;
    src->height = height;
    src->bit_depth = bitDepth;
    src->frame_rate = framesPerSecond;
    GST_OBJECT_UNLOCK(src);
    GST_DEBUG_OBJECT(src, "format %d x %d, depth %d, %.3f fps", width, height, bitDepth, framesPerSecond);
    return S_OK;
}

/* Takes the stream lock and readies the stream (events, buffer) for a
 * delivery. On success the lock is held, on failure it is not. */
static HRESULT reelfeed_src_begin_delivery(ReelfeedSrc* src, const uint8_t* bytes, int32_t length)
{
    HRESULT hr;

    if (!g_atomic_int_get(&src->active))
        return VFW_E_WRONG_STATE;
    if (length < 0)
        return E_INVALIDARG;
    if (bytes == NULL && length > 0)
        return E_POINTER;

    GST_PAD_STREAM_LOCK(src->srcpad);
    /* A stop may have finished while this call waited for the lock. */
    if (!g_atomic_int_get(&src->active)) {
        GST_PAD_STREAM_UNLOCK(src->srcpad);
        return VFW_E_WRONG_STATE;
    }
    hr = reelfeed_src_send_stream_events(src);
    if (SUCCEEDED(hr))
        hr = reelfeed_src_decide_buffer(src);
    if (FAILED(hr))
        GST_PAD_STREAM_UNLOCK(src->srcpad);
    return hr;
}

/* One frame duration in 100-ns units, truncated; 0 without a rate. */
static gint64 reelfeed_src_step(ReelfeedSrc* src)
{
    gdouble rate;

    GST_OBJECT_LOCK(src);
    rate = src->frame_rate;
    GST_OBJECT_UNLOCK(src);
    return rate > 0 ? (gint64)(10000000.0 / rate) : 0;
}

/* Copies one frame into the buffer, stamps it at the next frame step and
 * pushes it. Called under the stream lock, after reelfeed_src_begin_delivery. */
static HRESULT reelfeed_src_push_frame(ReelfeedSrc* src, const uint8_t* bytes, gsize length)
{
    GstBuffer* buffer = NULL;
    GstMapInfo map;
    GstFlowReturn flow;
    gsize copied = 0;
    gint64 step, start;

    flow = reelfeed_pool_acquire(src->pool, &buffer, FRAME_SOURCE_BUFFER_WAIT_MS);
    if (flow != GST_FLOW_OK) {
        GST_DEBUG_OBJECT(src, "no buffer: %s", gst_flow_get_name(flow));
        if (flow == REELFEED_FLOW_TIMEOUT)
            return VFW_E_TIMEOUT;
        return flow == GST_FLOW_FLUSHING ? VFW_E_NOT_COMMITTED : E_FAIL;
    }

    if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        copied = MIN(length, map.size);
        if (copied > 0)
            memcpy(map.data, bytes, copied);
        gst_buffer_unmap(buffer, &map);
        gst_buffer_set_size(buffer, (gssize)copied);
    }

    /* One frame lasts 10,000,000 / rate in 100-ns units, truncated, whatever
     * the time between calls; GStreamer's times are those values times 100. */
    step = reelfeed_src_step(src);
    start = src->stream_time;
    src->stream_time = start + step;
    GST_BUFFER_PTS(buffer) = (GstClockTime)start * 100;
    GST_BUFFER_DTS(buffer) = (GstClockTime)start * 100;
    GST_BUFFER_DURATION(buffer) = (GstClockTime)step * 100;
    GST_BUFFER_OFFSET(buffer) = (guint64)src->frame_number;
    GST_BUFFER_OFFSET_END(buffer) = (guint64)src->frame_number + 1;
    src->frame_number++;

    flow = gst_pad_push(src->srcpad, buffer);
    if (flow != GST_FLOW_OK)
        GST_DEBUG_OBJECT(src, "push: %s", gst_flow_get_name(flow));
    return reelfeed_src_flow_result(flow);
}

static HRESULT reelfeed_src_deliver_frame(IFrameSource* self, const uint8_t* bytes, int32_t length)
{
    ReelfeedSrc* src = REELFEED_SRC(self);
    HRESULT hr = reelfeed_src_begin_delivery(src, bytes, length);

    if (FAILED(hr))
        return hr;
    hr = reelfeed_src_push_frame(src, bytes, (gsize)length);
    GST_PAD_STREAM_UNLOCK(src->srcpad);
    return hr;
}

/* Keeps a copy of the frame until the slots it fills are known (stream lock). */
static void reelfeed_src_hold(ReelfeedSrc* src, const uint8_t* bytes, gsize length)
{
    if (src->held == NULL)
        src->held = g_malloc(FRAME_SOURCE_BUFFER_BYTES);
    src->held_size = MIN(length, (gsize)FRAME_SOURCE_BUFFER_BYTES);
    if (src->held_size > 0)
        memcpy(src->held, bytes, src->held_size);
    src->have_held = TRUE;
}

static HRESULT reelfeed_src_deliver_frame_at(IFrameSource* self, const uint8_t* bytes, int32_t length,
                                             int64_t arrivalTime)
{
    ReelfeedSrc* src = REELFEED_SRC(self);
    HRESULT hr = reelfeed_src_begin_delivery(src, bytes, length);
    gint64 step, arrival;

    if (FAILED(hr))
        return hr;
    step = reelfeed_src_step(src);
    if (step <= 0) {
        /* Without a rate there is no grid to place the frame on. */
        hr = reelfeed_src_push_frame(src, bytes, (gsize)length);
        GST_PAD_STREAM_UNLOCK(src->srcpad);
        return hr;
    }

    if (!src->have_held) {
        src->origin = arrivalTime;
        src->last_arrival = 0;
    } else {
        arrival = MAX(arrivalTime - src->origin, src->last_arrival);
        if (arrival - src->last_arrival > FRAME_SOURCE_MAX_GAP) {
            src->origin += arrival - src->last_arrival - FRAME_SOURCE_MAX_GAP;
            arrival = src->last_arrival + FRAME_SOURCE_MAX_GAP;
        }
        src->last_arrival = arrival;
        /* The held frame fills every slot whose middle has passed. */
        while (hr == S_OK && src->stream_time + step / 2 < arrival)
            hr = reelfeed_src_push_frame(src, src->held, src->held_size);
    }
    reelfeed_src_hold(src, bytes, (gsize)length);
    GST_PAD_STREAM_UNLOCK(src->srcpad);
    return hr;
}

static void reelfeed_src_frame_source_init(IFrameSourceInterface* iface)
{
    iface->SetVideoFormat = reelfeed_src_set_video_format;
    iface->DeliverFrame = reelfeed_src_deliver_frame;
    iface->DeliverFrameAt = reelfeed_src_deliver_frame_at;
}

/* GstBin hands downstream events to its sources, and the default handler of
 * an element looks for a sink pad, which a source does not have: the event
 * would be lost. An end-of-stream goes out on the source pad instead, after
 * any frame that is being delivered. */
static gboolean reelfeed_src_send_event(GstElement* element, GstEvent* event)
{
    ReelfeedSrc* src = REELFEED_SRC(element);
    gboolean result;

    if (GST_EVENT_TYPE(event) != GST_EVENT_EOS)
        return GST_ELEMENT_CLASS(reelfeed_src_parent_class)->send_event(element, event);

    GST_PAD_STREAM_LOCK(src->srcpad);
    if (g_atomic_int_get(&src->active)) {
        reelfeed_src_send_stream_events(src);
        /* The last frame delivered with its arrival time gets its slot. */
        if (src->have_held && src->pool != NULL)
            reelfeed_src_push_frame(src, src->held, src->held_size);
    }
    src->have_held = FALSE;
    result = gst_pad_push_event(src->srcpad, event);
    GST_PAD_STREAM_UNLOCK(src->srcpad);
    GST_DEBUG_OBJECT(src, "end-of-stream pushed: %d", result);
    return result;
}

static void reelfeed_src_drop_pool(ReelfeedSrc* src)
{
    ReelfeedPool* pool;

    GST_OBJECT_LOCK(src);
    pool = src->pool;
    src->pool = NULL;
    GST_OBJECT_UNLOCK(src);
    if (pool != NULL) {
        reelfeed_pool_stop(pool);
        gst_buffer_pool_set_active(GST_BUFFER_POOL(pool), FALSE);
        gst_object_unref(pool);
    }
}

static GstStateChangeReturn reelfeed_src_change_state(GstElement* element, GstStateChange transition)
{
    ReelfeedSrc* src = REELFEED_SRC(element);
    GstStateChangeReturn ret;

    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
        g_atomic_int_set(&src->active, 0);
        /* Deactivate the pool before the pad: a delivery waiting for the
         * buffer returns at once, so the pad's deactivation (which waits for
         * the stream lock) cannot hang. */
        ReelfeedPool* pool = NULL;
        GST_OBJECT_LOCK(src);
        if (src->pool != NULL)
            pool = gst_object_ref(src->pool);
        GST_OBJECT_UNLOCK(src);
        if (pool != NULL) {
            reelfeed_pool_stop(pool);
            gst_object_unref(pool);
        }
    }

    ret = GST_ELEMENT_CLASS(reelfeed_src_parent_class)->change_state(element, transition);
    if (ret == GST_STATE_CHANGE_FAILURE)
        return ret;

    switch (transition) {
    case GST_STATE_CHANGE_READY_TO_PAUSED:
        GST_PAD_STREAM_LOCK(src->srcpad);
        src->stream_time = 0;
        src->frame_number = 0;
        src->events_sent = FALSE;
        src->have_held = FALSE;
        GST_PAD_STREAM_UNLOCK(src->srcpad);
        g_atomic_int_set(&src->active, 1);
        break;
    case GST_STATE_CHANGE_PAUSED_TO_READY:
        GST_PAD_STREAM_LOCK(src->srcpad);
        reelfeed_src_drop_pool(src);
        src->events_sent = FALSE;
        src->have_held = FALSE;
        GST_PAD_STREAM_UNLOCK(src->srcpad);
        break;
    default:
        break;
    }
    return ret;
}

static void reelfeed_src_dispose(GObject* object)
{
    reelfeed_src_drop_pool(REELFEED_SRC(object));
    G_OBJECT_CLASS(reelfeed_src_parent_class)->dispose(object);
}

static void reelfeed_src_finalize(GObject* object)
{
    g_free(REELFEED_SRC(object)->held);
    G_OBJECT_CLASS(reelfeed_src_parent_class)->finalize(object);
}

static void reelfeed_src_class_init(ReelfeedSrcClass* klass)
{
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);

    object_class->dispose = reelfeed_src_dispose;
    object_class->finalize = reelfeed_src_finalize;
    element_class->change_state = GST_DEBUG_FUNCPTR(reelfeed_src_change_state);
    element_class->send_event = GST_DEBUG_FUNCPTR(reelfeed_src_send_event);

    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(element_class, FRAME_SOURCE_FILTER_NAME, "Source/Video",
                                          "Pushes the JPEG frames handed to it through IFrameSource "
                                          "as an MJPG stream, one frame duration per frame",
                                          "Shutterlane developers");
    gst_element_class_add_static_metadata(element_class, FRAME_SOURCE_CLSID_METADATA,
                                          CLSID_FrameSourceFilter_String);
}

static void reelfeed_src_init(ReelfeedSrc* src)
{
    src->srcpad = gst_pad_new_from_static_template(&src_template, FRAME_SOURCE_PIN_NAME);
    gst_pad_set_query_function(src->srcpad, GST_DEBUG_FUNCPTR(reelfeed_src_query));
    gst_element_add_pad(GST_ELEMENT(src), src->srcpad);
    /* So that a bin counts it among its sources (and sends it end-of-stream). */
    GST_OBJECT_FLAG_SET(src, GST_ELEMENT_FLAG_SOURCE);
}

static gboolean plugin_init(GstPlugin* plugin)
{
    return GST_ELEMENT_REGISTER(reelfeedsrc, plugin);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, reelfeed,
                  "Reelfeed: turns JPEG frames pushed by the application into an MJPG stream", plugin_init,
                  REELFEED_VERSION, "Proprietary", "Reelfeed", "Shutterlane")
