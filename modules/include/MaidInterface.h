/*
 * MaidInterface.h: the contract between the program and a camera module.
 *
 * A camera module is a shared library (file extension ".md3") that exports one
 * function, "MAIDEntryPoint". Every call into the module goes through it; the
 * module answers through the callbacks the program registers with it. This
 * header is plain C (C11 or C++), uses fixed-width types only and relies on the
 * natural alignment of the platform; the sizes below are those of a 64-bit
 * build and are checked at compile time.
 *
 * Results of MAIDEntryPoint: 0 done, 1 accepted with the completion to follow
 * (commands 6, 7, 9 and 13 count only 0 as success), -124 while reading a
 * capability list asks for the list to be read again; anything else is a
 * failure.
 *
 * Completion convention: a command sent with a completion function gets
 * exactly one call of it. When the module accepts the command (0 or 1) the
 * call comes from a later asynchronous step (command 0). When the module
 * refuses it (any other result) the call is made before MAIDEntryPoint
 * returns, with the same result, so that a caller who waits for the
 * completion is never left waiting for one that cannot come.
 *
 * Callbacks run on the thread that is inside the module at that moment,
 * nested inside the program's own call, and may call into the module again.
 */
#ifndef SHUTTERLANE_MAID_INTERFACE_H
#define SHUTTERLANE_MAID_INTERFACE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The name of the one export of every module. */
#define MAID_ENTRY_POINT_NAME "MAIDEntryPoint"

/* ---- Commands (the second argument of MAIDEntryPoint) ---- */
enum
{
    kNkMAIDCommand_Async = 0,          /* asynchronous step; no data */
    kNkMAIDCommand_Open = 1,           /* open a child: parameter = identifier (0 opens the module object), data type 17 */
    kNkMAIDCommand_Close = 2,          /* close the target object */
    kNkMAIDCommand_GetCapCount = 3,    /* number of capabilities: data type 6 */
    kNkMAIDCommand_GetCapInfo = 4,     /* capability descriptions: parameter = count, data type 18 */
    kNkMAIDCommand_CapStart = 5,       /* start a capability's action: parameter = capability */
    kNkMAIDCommand_CapSet = 6,         /* set a capability value */
    kNkMAIDCommand_CapGet = 7,         /* read a capability value */
    kNkMAIDCommand_CapGetArray = 9,    /* read a capability's elements */
    kNkMAIDCommand_Acknowledge = 13    /* no data; sent to a source or item the module announced, right after opening it */
};

/* ---- Data types (the fourth argument) ---- */
enum
{
    kNkMAIDDataType_Null = 0,          /* no data */
    kNkMAIDDataType_Boolean = 3,       /* the value itself, 0 or 1, in place of the data pointer */
    kNkMAIDDataType_IntegerPtr = 5,    /* int32_t* */
    kNkMAIDDataType_UnsignedPtr = 6,   /* uint32_t* */
    kNkMAIDDataType_StringPtr = 11,    /* char[kNkMAIDStringLength] */
    kNkMAIDDataType_CallbackPtr = 13,  /* MaidCallback* */
    kNkMAIDDataType_ArrayPtr = 15,     /* MaidArray* */
    kNkMAIDDataType_EnumPtr = 16,      /* MaidEnum* */
    kNkMAIDDataType_ObjectPtr = 17,    /* MaidObject* */
    kNkMAIDDataType_CapInfoPtr = 18    /* MaidCapInfo[count] */
};

/* Length of a text buffer (data type 11), terminating zero included. */
#define kNkMAIDStringLength 256

/* A boolean passed by value (data type 3) travels in the data pointer. */
#define MAID_BOOLEAN_DATA(value) ((void*)(uintptr_t)((value) ? 1u : 0u))
#define MAID_DATA_BOOLEAN(data) ((uint32_t)((uintptr_t)(data) != 0))

/* ---- Results ---- */
enum
{
    kNkMAIDResult_NoError = 0,
    kNkMAIDResult_Pending = 1,               /* accepted; the completion follows */
    kNkMAIDResult_NotSupported = -127,       /* unknown command, capability or data type */
    kNkMAIDResult_UnexpectedError = -126,
    kNkMAIDResult_InvalidParameter = -125,   /* bad object, buffer or value */
    kNkMAIDResult_CapListChanged = -124,     /* read the capability list again from its count */
    kNkMAIDResult_NotConnected = -123,       /* the camera behind the object is gone */
    kNkMAIDResult_Refused = -122,            /* the camera refused the action (e.g. the release) */
    kNkMAIDResult_NotReady = -121,           /* the action is not possible in the current state */
    kNkMAIDResult_BufferTooSmall = -120,
    kNkMAIDResult_FileNotCreated = -117,     /* data callback: the file could not be created */
    kNkMAIDResult_OutOfMemory = -118         /* data callback: no memory for the data */
};

/* ---- Object types (word 0 of a MaidObject) ---- */
enum
{
    kNkMAIDObjectType_Module = 1,
    kNkMAIDObjectType_Source = 2,
    kNkMAIDObjectType_Item = 3,
    kNkMAIDObjectType_DataObj = 4
};

/* ---- Events (second argument of the event callback) ---- */
enum
{
    kNkMAIDEvent_AddChild = 0,     /* data: identifier of the new child */
    kNkMAIDEvent_RemoveChild = 1,  /* data: identifier of the child that went away */
    kNkMAIDEvent_CapChange = 4     /* the object's capability set changed; read the list again. data: 0,
                                      or (this program's extension, below) the one capability whose
                                      value, allowed values or operations changed */
};

/* ---- Capability types (MaidCapInfo.ulType) ---- */
enum
{
    kNkMAIDCapType_Process = 0,    /* an action, started with command 5 */
    kNkMAIDCapType_Callback = 1,   /* set with data type 13, cleared with data type 0 */
    kNkMAIDCapType_Integer = 2,    /* int32_t, data type 5 */
    kNkMAIDCapType_Boolean = 3,    /* read with data type 6, set with data type 3 */
    kNkMAIDCapType_Unsigned = 4,   /* uint32_t, data type 6 */
    kNkMAIDCapType_String = 8,     /* text, data type 11 */
    kNkMAIDCapType_Array = 11,     /* MaidArray, data type 15 */
    kNkMAIDCapType_Enum = 12       /* MaidEnum, data type 16 */
};

/* ---- Operation bits (MaidCapInfo.ulOperations) ---- */
enum
{
    kNkMAIDCapOperation_Start = 0x1,
    kNkMAIDCapOperation_Get = 0x2,
    kNkMAIDCapOperation_Set = 0x4,
    kNkMAIDCapOperation_GetArray = 0x8
};

/* ---- Element types (MaidEnum.ulElementType, MaidArray.ulType) ---- */
enum
{
    kNkMAIDArrayType_Byte = 1,       /* 1-byte elements */
    kNkMAIDArrayType_Unsigned = 2    /* 4-byte unsigned elements */
};

/* ---- Capabilities ---- */
enum
{
    kNkMAIDCapability_ProgressProc = 0x2,      /* every object: progress callback */
    kNkMAIDCapability_EventProc = 0x3,         /* every object: event callback */
    kNkMAIDCapability_DataProc = 0x4,          /* data object: data callback */
    kNkMAIDCapability_UIRequestProc = 0x5,     /* module: user-question callback */
    kNkMAIDCapability_Children = 0x7,          /* module, source: enumeration of child identifiers */
    kNkMAIDCapability_Name = 0x9,              /* source: camera name, text */
    kNkMAIDCapability_DataObjects = 0xC,       /* item: readable before the data object is opened */
    kNkMAIDCapability_Capture = 0x11,          /* source: release the shutter */
    kNkMAIDCapability_Acquire = 0x14,          /* data object: deliver the data */
    kNkMAIDCapability_AutoFocus = 0x1E,        /* source: autofocus */
    kNkMAIDCapability_BatteryLevel = 0x31,     /* source: integer; <0 mains, 0 no reading, 1 empty, else percent */
    kNkMAIDCapability_ClientReady = 0x8101,    /* module: boolean, set to 1 once the module object is open */
    kNkMAIDCapability_ShootingMode = 0x818D,   /* source: enumeration; 0-2 capture and live view, 4 mirror-up */
    kNkMAIDCapability_AFCapture = 0x8225,      /* source: autofocus and release in one action */
    kNkMAIDCapability_LiveViewMode = 0x823C,   /* source: boolean; 1 tripod, 0 hand-held */
    kNkMAIDCapability_LiveViewState = 0x823E,  /* source: boolean; live view on or off */
    kNkMAIDCapability_LiveViewImage = 0x8247   /* source: byte array; a header, then a complete JPEG */
};

/* Live view frame header sizes: the JPEG's start-of-image marker (0xFF 0xD8)
   sits right behind the header. */
enum
{
    kNkMAIDLiveViewHeader_Small = 64,
    kNkMAIDLiveViewHeader_Medium = 128,
    kNkMAIDLiveViewHeader_Large = 384
};

/* ---- Records ---- */

/* One open module object. The program allocates it, sets pClientObject and
   passes it with command 1; the module fills ulType, ulID and pModuleObject
   and keeps them until the object is closed. */
typedef struct MaidObject
{
    uint32_t ulType;          /* object type, written by the module */
    uint32_t ulID;            /* the module's identifier of the object */
    void* pClientObject;      /* the program's wrapper */
    void* pModuleObject;      /* the module's own reference */
} MaidObject;

/* One capability in the list read with command 4. */
typedef struct MaidCapInfo
{
    uint32_t ulCapability;
    uint32_t ulType;          /* kNkMAIDCapType_... */
    uint32_t ulVisibility;    /* not read by the program */
    uint32_t ulOperations;    /* kNkMAIDCapOperation_... bits */
    char szDescription[256];
} MaidCapInfo;

/* An enumeration. Command 7 fills everything but pData; command 9 fills the
   caller's pData buffer of ulElements x wPhysicalBytes bytes and may lower
   ulElements to the number actually written. */
typedef struct MaidEnum
{
    uint32_t ulElementType;   /* kNkMAIDArrayType_... */
    uint32_t ulElements;
    uint32_t ulCurrent;       /* index of the current element */
    uint32_t ulDefault;       /* index of the default element; not read by the program */
    uint16_t wPhysicalBytes;  /* bytes per element */
    void* pData;              /* element buffer, supplied by the program */
} MaidEnum;

/* An array. Command 7 fills everything but pData; command 9 fills the
   caller's pData buffer of ulElements x wPhysicalBytes bytes. */
typedef struct MaidArray
{
    uint32_t ulType;          /* kNkMAIDArrayType_...; not read by the program */
    uint32_t ulElements;
    uint32_t ulDimSize1;      /* not read by the program */
    uint32_t ulDimSize2;      /* not read by the program */
    uint32_t ulDimSize3;      /* not read by the program */
    uint16_t wPhysicalBytes;  /* bytes per element */
    uint16_t wLogicalBits;    /* not read by the program */
    void* pData;              /* element buffer, supplied by the program */
} MaidArray;

/* A generic function pointer as stored in a MaidCallback; cast it to the
   callback type of the capability it is registered with. */
typedef void (*MaidProc)(void);

/* Registers a callback: capability 2, 3, 4 or 5 set with data type 13. */
typedef struct MaidCallback
{
    MaidProc pProc;
    void* refProc;            /* handed back as the first reference argument */
} MaidCallback;

/* ---- Callback types ---- */

/* Completion of one command, called once (see the completion convention). */
typedef void (*MaidCompletionProc)(MaidObject* pObject, uint32_t ulCommand, uint32_t ulParam,
                                   uint32_t ulDataType, void* pData, void* refComplete,
                                   int32_t nResult);

/* Progress of a running command (capability 2): ulDone of ulTotal. */
typedef void (*MaidProgressProc)(uint32_t ulCommand, uint32_t ulParam, void* refProc,
                                 uint32_t ulDone, uint32_t ulTotal);

/* An event of the object (capability 3): kNkMAIDEvent_..., data as the event says. */
typedef void (*MaidEventProc)(void* refProc, uint32_t ulEvent, uintptr_t data);

/* One block of a data object's delivery (capability 4). pDataInfo points to a
   MaidFileInfo (kind bit 0x10) or a MaidRasterInfo. Returns 0 to go on,
   kNkMAIDResult_FileNotCreated or kNkMAIDResult_OutOfMemory to stop. */
typedef int32_t (*MaidDataProc)(void* refProc, void* pDataInfo, void* pData);

/* A question to the user (capability 5, module only). Returns a kNkMAIDAnswer_... value. */
typedef uint16_t (*MaidUIRequestProc)(void* refProc, void* pRequest);

/* The entry point. pObject is null to open the module object; pData is a
   pointer or, for data type 3, the value itself (MAID_BOOLEAN_DATA). */
typedef int32_t (*MAIDEntryPointProc)(MaidObject* pObject, uint32_t ulCommand, uint32_t ulParam,
                                      uint32_t ulDataType, void* pData,
                                      MaidCompletionProc pfnComplete, void* refComplete);

/* A module's own source declares the export instead of the pointer type of
   the same name (define MAID_MODULE_IMPLEMENTATION before the include). */
#ifdef MAID_MODULE_IMPLEMENTATION
int32_t MAIDEntryPoint(MaidObject* pObject, uint32_t ulCommand, uint32_t ulParam,
                       uint32_t ulDataType, void* pData, MaidCompletionProc pfnComplete,
                       void* refComplete);
#else
typedef MAIDEntryPointProc MAIDEntryPoint;
#endif

/* ---- Data delivery records ---- */

/* Kind bits, word 0 of every data information record. */
enum
{
    kNkMAIDDataKind_Image = 0x01,
    kNkMAIDDataKind_Thumbnail = 0x08,
    kNkMAIDDataKind_File = 0x10      /* file form; every other block is raster form */
};

/* File types of the file form. */
enum
{
    kNkMAIDFileType_JPEG = 1,
    kNkMAIDFileType_TIFF = 2,
    kNkMAIDFileType_NEF = 4,
    kNkMAIDFileType_NDF = 0x101
};

/* File form: the file arrives in blocks, in order. */
typedef struct MaidFileInfo
{
    uint32_t ulKind;          /* +0  kind bits, kNkMAIDDataKind_File set */
    uint32_t ulFileType;      /* +4  kNkMAIDFileType_... */
    uint32_t ulTotalLength;   /* +8  bytes in the whole file */
    uint32_t ulStart;         /* +12 offset of this block in the file */
    uint32_t ulLength;        /* +16 bytes in this block */
    uint32_t ulReserved;      /* +20 */
    uint32_t fRemoveObject;   /* +24 non-zero: the item may be removed after the transfer */
} MaidFileInfo;

/* Raster form: the picture arrives in bands of whole rows, top first. The
   "remove" word is a 32-bit value at byte offset 46, not on a 4-byte
   boundary; it is split into two 16-bit halves here so that the record keeps
   its natural alignment. Read it with MaidInfoWord(info, 46). */
typedef struct MaidRasterInfo
{
    uint32_t ulKind;          /* +0  kind bits, kNkMAIDDataKind_File clear */
    uint32_t ulBitsPerPixel;  /* +4  */
    uint32_t ulRows;          /* +8  rows in the whole picture */
    uint32_t ulColumns;       /* +12 pixels per row */
    uint32_t ulStartRow;      /* +16 first row of this block */
    uint32_t ulReserved20;    /* +20 */
    uint32_t ulReserved24;    /* +24 */
    uint32_t ulRowsInBlock;   /* +28 */
    uint32_t ulRowBytes;      /* +32 bytes per row */
    uint32_t ulReserved36;    /* +36 */
    uint32_t ulReserved40;    /* +40 */
    uint16_t wReserved44;     /* +44 */
    uint16_t wRemoveObjectLow;  /* +46 low half of the remove word */
    uint16_t wRemoveObjectHigh; /* +48 high half of the remove word */
    uint16_t wReserved50;     /* +50 */
} MaidRasterInfo;

/* Byte offsets the program reads from a data information record. */
enum
{
    kNkMAIDInfoOffset_Kind = 0,
    kNkMAIDInfoOffset_FileType = 4,
    kNkMAIDInfoOffset_FileTotalLength = 8,
    kNkMAIDInfoOffset_RasterRows = 8,
    kNkMAIDInfoOffset_FileBlockLength = 16,
    kNkMAIDInfoOffset_FileRemove = 24,
    kNkMAIDInfoOffset_RasterRowsInBlock = 28,
    kNkMAIDInfoOffset_RasterRowBytes = 32,
    kNkMAIDInfoOffset_RasterRemove = 46
};

/* The 32-bit word at a byte offset of a data information record, whatever its
   alignment (native byte order). */
static inline uint32_t MaidInfoWord(const void* pDataInfo, size_t offset)
{
    uint32_t value;
    memcpy(&value, (const unsigned char*)pDataInfo + offset, sizeof value);
    return value;
}

/* Sets the raster form's remove word (native byte order). */
static inline void MaidRasterSetRemove(MaidRasterInfo* pInfo, uint32_t value)
{
    memcpy((unsigned char*)pInfo + kNkMAIDInfoOffset_RasterRemove, &value, sizeof value);
}

/* ---- User questions ---- */

/* Question types (word 0 of the request) and the answers they accept. */
enum
{
    kNkMAIDUIRequestType_Ok = 0,              /* OK */
    kNkMAIDUIRequestType_OkCancel = 1,        /* OK, Cancel */
    kNkMAIDUIRequestType_YesNo = 2,           /* Yes, No */
    kNkMAIDUIRequestType_YesNoCancel = 3      /* Yes, No, Cancel */
};

enum
{
    kNkMAIDAnswer_None = 0,
    kNkMAIDAnswer_Ok = 1,
    kNkMAIDAnswer_Cancel = 2,
    kNkMAIDAnswer_Yes = 3,
    kNkMAIDAnswer_No = 4
};

/* The request handed to the user-question callback. */
typedef struct MaidUIRequest
{
    uint32_t ulType;          /* word 0: kNkMAIDUIRequestType_... */
    uint32_t ulDefault;       /* word 1: suggested answer; not read by the program */
    uint32_t fSync;           /* word 2: not read by the program */
    const char* lpPrompt;     /* word 3: text or null */
    const char* lpDetail;     /* word 4: text or null */
} MaidUIRequest;

/* ---- This program's extension: camera settings ----

   Capabilities, types and values of this program's own, beyond those of the
   camera maker's modules. They sit in one block, 0x53480000 to 0x5348FFFF
   ("SH"), far from every identifier above (all below 0x10000), so they
   cannot collide with them. A module that does not offer a setting simply
   does not list its capability; the program then hides or disables it.

   Settings (source object). Each is an enumeration of texts: capability type
   kNkMAIDCapType_Enum with element type kShutterlaneArrayType_Text.
   - Command 7, data type 16 (MaidEnum): ulElements = the number of allowed
     values, ulCurrent = the index of the current one, wPhysicalBytes =
     kNkMAIDStringLength, ulElementType = kShutterlaneArrayType_Text.
   - Command 9, data type 16: pData receives ulElements texts of
     kNkMAIDStringLength bytes each, zero-terminated: the display texts as the
     camera shows them now ("1/250", "f/8", "Auto"). ulElements may be lowered
     to the number written; ulCurrent is set again, for the list delivered.
   - Command 6, data type 11: the display text of one of the allowed values.
     A text that is not allowed answers kNkMAIDResult_InvalidParameter; a
     camera that refuses the change answers kNkMAIDResult_Refused or
     kNkMAIDResult_NotReady, and kShutterlaneCapability_RefusalReason then
     says why.
   - A setting the camera decides in its current mode (the shutter speed in
     aperture priority, say) is listed with Get and GetArray but without Set:
     it is read-only, and its current value is what the camera chose. The
     exposure mode is always read-only (it is a dial on the body).

   Changes on the camera. When a setting changes other than by the program's
   own set (a dial turned on the body, or one setting moving another, like
   the ISO moving the shutter speed in aperture priority), the module sends
   kNkMAIDEvent_CapChange to the source's event callback with the
   capability's number as data, one event per capability that changed, after
   updating its capability list (operation bits included). The program reads
   the list again and then only that capability.

   Manual focus drive (source, kNkMAIDCapType_Unsigned, Set only): command 6
   with data type 6, the value kShutterlaneFocusDrive_Near or _Far combined
   with one step size. The completion comes when the lens has moved. Refused
   (kNkMAIDResult_NotReady) when the camera cannot drive the lens now (live
   view off, lens in manual focus).

   AF area position (source, kShutterlaneCapType_Point): data type
   kShutterlaneDataType_PointPtr, a ShutterlanePoint in the pixel coordinates
   of the live view frame (origin top left). Get where the camera reports it,
   Set where the body lets the program move it; a point outside the frame
   answers kNkMAIDResult_InvalidParameter. */
#define kShutterlaneExtensionFirst 0x53480000u
#define kShutterlaneExtensionLast 0x5348FFFFu

enum
{
    /* Settings: text enumerations (see above). */
    kShutterlaneCapability_ExposureMode = 0x53480001,          /* read-only: "P", "A", "S", "M", "Auto", ... */
    kShutterlaneCapability_ShutterSpeed = 0x53480002,          /* "1/250", "2.5", "Bulb", ... */
    kShutterlaneCapability_Aperture = 0x53480003,              /* "f/8", ... */
    kShutterlaneCapability_Iso = 0x53480004,                   /* "100" ... "25600", "Auto" */
    kShutterlaneCapability_ExposureCompensation = 0x53480005,  /* "-1.3", "0.0", "+0.7", ... */
    kShutterlaneCapability_WhiteBalance = 0x53480006,          /* "Auto", "Daylight", ... */
    kShutterlaneCapability_ImageQuality = 0x53480007,          /* "RAW", "JPEG fine", "RAW + JPEG fine", ... */
    kShutterlaneCapability_FocusMode = 0x53480008,             /* "AF-S", "AF-C", "MF", ... */
    /* Focus. */
    kShutterlaneCapability_ManualFocusDrive = 0x53480101,      /* unsigned, set only: near/far | step */
    kShutterlaneCapability_AfAreaPoint = 0x53480102,           /* point in the live view frame */
    /* Text (data type 11): why the camera refused the last command it
       refused on this source; empty when it gave no reason. */
    kShutterlaneCapability_RefusalReason = 0x53480201,
    /* Text (data type 11), source, read only: the body's serial number, so
       that a record names the camera and not only its model. */
    kShutterlaneCapability_SerialNumber = 0x53480202,
    /* Text (data type 11), source, read only: where the camera is attached
       ("usb:001,007"), for a body that gives no serial number. */
    kShutterlaneCapability_Port = 0x53480203,
    /* Files on the camera (see below). */
    kShutterlaneCapability_ItemFiles = 0x53480301,
    kShutterlaneCapability_CardFiles = 0x53480302,
    kShutterlaneCapability_CardFetch = 0x53480303
};

/* Files on the camera. A picture lives on the camera under a name of the
   camera's own (a folder and a name on the memory card, such as
   /DCIM/100ND800/DSC_0001.NEF, or a name in the camera's memory for a body
   without a card). These capabilities let the program tell which file of the
   camera it received, and fetch from the card what it did not receive.

   - kShutterlaneCapability_ItemFiles (item, byte array, Get and GetArray):
     the files the item's data object delivers, in the order it delivers
     them, as UTF-8 text, one line per file ending in '\n':
         STORAGE '\t' SIZE '\t' PATH
     STORAGE is "card" (the file is also on the memory card and stays there
     when the item is removed) or "memory" (only in the camera's memory);
     SIZE the file's length in bytes as a decimal number; PATH its name on
     the camera, '/'-separated, with no tab or line feed.
   - kShutterlaneCapability_CardFiles (source, byte array, Get and GetArray):
     every picture file on the camera's memory card, as UTF-8 text, one line
     per file ending in '\n':
         SIZE '\t' TIME '\t' PATH
     TIME is the file's time as seconds since 1970-01-01 UTC by the camera's
     clock. A camera without a card lists nothing.
   - kShutterlaneCapability_CardFetch (source, kNkMAIDCapType_String, Set
     only, data type 11): one or more PATHs of card files, separated by
     '\n', of one shot (a raw file and its JPEG, say). The camera announces a
     new item (kNkMAIDEvent_AddChild on the source) whose data object
     delivers those files in the order given, as a picture just taken does;
     its ItemFiles lists them with STORAGE "card". Removing the item after
     its transfer leaves the card files where they are. A path that is not
     a file on the card answers kNkMAIDResult_InvalidParameter and nothing
     is announced.

   The list readings (command 7 then command 9) follow the byte array
   convention of kNkMAIDCapability_LiveViewImage: command 9 delivers the
   bytes the command 7 before it announced. */

/* The element type of a text enumeration (MaidEnum.ulElementType). */
enum
{
    kShutterlaneArrayType_Text = 0x53481001
};

/* The capability type and data type of a point. */
enum
{
    kShutterlaneCapType_Point = 0x53482001,
    kShutterlaneDataType_PointPtr = 0x53483001   /* ShutterlanePoint* */
};

/* Values of the manual focus drive: one direction combined with one step. */
enum
{
    kShutterlaneFocusDrive_Near = 0x000,
    kShutterlaneFocusDrive_Far = 0x100,
    kShutterlaneFocusDrive_Small = 1,
    kShutterlaneFocusDrive_Medium = 2,
    kShutterlaneFocusDrive_Large = 3,
    kShutterlaneFocusDrive_DirectionMask = 0x100,
    kShutterlaneFocusDrive_StepMask = 0xFF
};

/* A point in the pixel coordinates of the live view frame. */
typedef struct ShutterlanePoint
{
    int32_t x;
    int32_t y;
} ShutterlanePoint;

/* ---- Layout checks ---- */
#ifdef __cplusplus
#define MAID_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define MAID_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

MAID_STATIC_ASSERT(sizeof(MaidCapInfo) == 272, "MaidCapInfo is 272 bytes");
MAID_STATIC_ASSERT(offsetof(MaidCapInfo, ulOperations) == 12, "MaidCapInfo.ulOperations at 12");
MAID_STATIC_ASSERT(sizeof(MaidFileInfo) == 28, "MaidFileInfo is 28 bytes");
MAID_STATIC_ASSERT(offsetof(MaidFileInfo, ulLength) == kNkMAIDInfoOffset_FileBlockLength, "file block length");
MAID_STATIC_ASSERT(offsetof(MaidFileInfo, fRemoveObject) == kNkMAIDInfoOffset_FileRemove, "file remove word");
MAID_STATIC_ASSERT(offsetof(MaidRasterInfo, ulRowsInBlock) == kNkMAIDInfoOffset_RasterRowsInBlock, "raster rows in block");
MAID_STATIC_ASSERT(offsetof(MaidRasterInfo, ulRowBytes) == kNkMAIDInfoOffset_RasterRowBytes, "raster row bytes");
MAID_STATIC_ASSERT(offsetof(MaidRasterInfo, wRemoveObjectLow) == kNkMAIDInfoOffset_RasterRemove, "raster remove word");
MAID_STATIC_ASSERT(sizeof(MaidRasterInfo) == 52, "MaidRasterInfo is 52 bytes");
MAID_STATIC_ASSERT(sizeof(ShutterlanePoint) == 8, "ShutterlanePoint is 8 bytes");
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
MAID_STATIC_ASSERT(sizeof(MaidObject) == 24, "MaidObject is 24 bytes on 64-bit");
MAID_STATIC_ASSERT(offsetof(MaidObject, pClientObject) == 8, "MaidObject.pClientObject at 8");
MAID_STATIC_ASSERT(sizeof(MaidEnum) == 32, "MaidEnum is 32 bytes on 64-bit");
MAID_STATIC_ASSERT(offsetof(MaidEnum, wPhysicalBytes) == 16, "MaidEnum.wPhysicalBytes at 16");
MAID_STATIC_ASSERT(offsetof(MaidEnum, pData) == 24, "MaidEnum.pData at 24");
MAID_STATIC_ASSERT(sizeof(MaidArray) == 32, "MaidArray is 32 bytes on 64-bit");
MAID_STATIC_ASSERT(offsetof(MaidArray, wPhysicalBytes) == 20, "MaidArray.wPhysicalBytes at 20");
MAID_STATIC_ASSERT(offsetof(MaidArray, pData) == 24, "MaidArray.pData at 24");
MAID_STATIC_ASSERT(sizeof(MaidCallback) == 16, "MaidCallback is 16 bytes on 64-bit");
MAID_STATIC_ASSERT(sizeof(MaidUIRequest) == 32, "MaidUIRequest is 32 bytes on 64-bit");
MAID_STATIC_ASSERT(offsetof(MaidUIRequest, lpPrompt) == 16, "MaidUIRequest word 3 at 16");
#endif

#ifdef __cplusplus
}
#endif

#endif /* SHUTTERLANE_MAID_INTERFACE_H */
