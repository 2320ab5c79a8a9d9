/*
 * The frame source: what the program and the Reelfeed plugin share.
 *
 * Declared once, for both deliverables, in C types only. The program never
 * links the plugin: it creates the element by its factory name and reaches
 * IFrameSource through the GObject type system, by the interface's type name,
 * after GStreamer has loaded the plugin (the plugin registers the type).
 */
#ifndef SHUTTERLANE_FRAME_SOURCE_H
#define SHUTTERLANE_FRAME_SOURCE_H

#include <glib-object.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results keep the numbers of their Windows counterparts. */
typedef int32_t HRESULT;

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

#define S_OK ((HRESULT)0x00000000)
#define S_FALSE ((HRESULT)0x00000001)
#define E_NOTIMPL ((HRESULT)0x80004001u)
#define E_NOINTERFACE ((HRESULT)0x80004002u)
#define E_POINTER ((HRESULT)0x80004003u)
#define E_FAIL ((HRESULT)0x80004005u)
#define E_OUTOFMEMORY ((HRESULT)0x8007000Eu)
#define E_INVALIDARG ((HRESULT)0x80070057u)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154u)
#define VFW_S_NO_MORE_ITEMS ((HRESULT)0x00040103)
#define VFW_E_NO_ALLOCATOR ((HRESULT)0x8004020Au)
#define VFW_E_NOT_CONNECTED ((HRESULT)0x80040209u)
#define VFW_E_NOT_COMMITTED ((HRESULT)0x80040211u)
#define VFW_E_CANNOT_CONNECT ((HRESULT)0x80040217u)
#define VFW_E_WRONG_STATE ((HRESULT)0x80040227u)
#define VFW_E_TYPE_NOT_ACCEPTED ((HRESULT)0x8004022Au)
#define VFW_E_TIMEOUT ((HRESULT)0x8004022Eu)

/* Identifiers in the registry form of a GUID. */
typedef struct FrameSourceGuid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} FrameSourceGuid;

static const FrameSourceGuid CLSID_FrameSourceFilter =
    {0x76B1C302, 0xF2C1, 0x4D34, {0xA7, 0xC5, 0x8F, 0x24, 0x8F, 0xA1, 0xC1, 0x02}};
static const FrameSourceGuid IID_IFrameSource =
    {0x18AD5A62, 0x4CB5, 0x40C8, {0xA6, 0x6A, 0x35, 0x59, 0x29, 0xBE, 0x97, 0x41}};
static const FrameSourceGuid MEDIATYPE_Video =
    {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
static const FrameSourceGuid MEDIASUBTYPE_MJPG =
    {0x47504A4D, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
static const FrameSourceGuid FORMAT_VideoInfo =
    {0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
static const FrameSourceGuid GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

#define CLSID_FrameSourceFilter_String "{76B1C302-F2C1-4D34-A7C5-8F248FA1C102}"
#define IID_IFrameSource_String "{18AD5A62-4CB5-40C8-A66A-355929BE9741}"

/* What the class identifier names here: the element's factory, found in
 * GStreamer's registry ("not registered" = this factory cannot be found). */
#define FRAME_SOURCE_FACTORY_NAME "reelfeedsrc"
/* The element's long name, the filter's registered name. */
#define FRAME_SOURCE_FILTER_NAME "Zod Oridod Odadad"
/* The element's one output pad (the filter's output pin). */
#define FRAME_SOURCE_PIN_NAME "Output"
/* What the interface identifier names here: the GInterface type. */
#define FRAME_SOURCE_INTERFACE_TYPE_NAME "IFrameSource"
/* Element metadata key that carries the class identifier. */
#define FRAME_SOURCE_CLSID_METADATA "clsid"

/* The fixed buffer: one sample of 1 MiB; larger frames are cut to it. */
#define FRAME_SOURCE_BUFFER_BYTES 1048576
/* The longest a delivery waits for the one buffer to come back from
 * downstream before it gives up with VFW_E_TIMEOUT and drops the frame. */
#define FRAME_SOURCE_BUFFER_WAIT_MS 2000
/* The MJPG four-character code an AVI of this stream carries. */
#define FRAME_SOURCE_FOURCC_MJPG 0x47504A4Du

typedef struct IFrameSource IFrameSource; /* the element instance */

/* The interface's function table, in the order of the original methods.
 * Like every GInterface vtable it starts with the type interface header. */
typedef struct IFrameSourceInterface {
    GTypeInterface parent;
    /* Stores the format; call it before the pipeline starts and before the
     * first frame (the caps and the time step come from it). */
    HRESULT (*SetVideoFormat)(IFrameSource* self, int32_t width, int32_t height, int32_t bitDepth,
                              double framesPerSecond);
    /* Copies one JPEG frame into the buffer and pushes it downstream on the
     * caller's thread; the caller keeps its bytes. */
    HRESULT (*DeliverFrame)(IFrameSource* self, const uint8_t* bytes, int32_t length);
    /* The same for a stream whose frames keep their arrival times:
     * arrivalTime is the frame's arrival in 100-ns units on a clock that never
     * goes back; the first frame of a stream is its time 0. Each slot of the
     * format's frame rate shows the last frame that arrived by the slot's
     * middle: a frame that comes early for its slot replaces the one before,
     * a late one is preceded by copies of the one before, so the stream lasts
     * as long as the frames took to come. A frame is pushed when the next one
     * arrives, the last one with the end-of-stream. Not to be mixed with
     * DeliverFrame in one stream. */
    HRESULT (*DeliverFrameAt)(IFrameSource* self, const uint8_t* bytes, int32_t length, int64_t arrivalTime);
} IFrameSourceInterface;

/* The longest gap between two arrivals that DeliverFrameAt fills with copies,
 * in 100-ns units (10 s); the rest of a longer gap is left out of the stream. */
#define FRAME_SOURCE_MAX_GAP 100000000LL

/* The interface of an object, or NULL when the object does not implement it
 * (or the plugin that registers the type has not been loaded). */
static inline const IFrameSourceInterface* QueryFrameSource(gpointer object)
{
    GType type;
    if (object == NULL)
        return NULL;
    type = g_type_from_name(FRAME_SOURCE_INTERFACE_TYPE_NAME);
    if (type == 0 || !G_TYPE_CHECK_INSTANCE_TYPE(object, type))
        return NULL;
    return (const IFrameSourceInterface*)G_TYPE_INSTANCE_GET_INTERFACE(object, type, IFrameSourceInterface);
}

#ifdef __cplusplus
}
#endif

#endif
