/*
 * SimCameraControl.h: controls of the simulated camera module (Type0006.md3).
 *
 * The simulated module behaves like a connected camera ("Simulated D800").
 * It is built by the CMake target sim_camera_module into the module folder
 * beside the executables (bin/mod/Type0006.md3); everything that links the
 * core library depends on it.
 * Tests and demos steer it in two ways:
 *
 * 1. A configuration file named by the environment variable
 *    SHUTTERLANE_SIM_CONFIG: plain "key=value" lines; blanks around key and
 *    value are ignored, as are empty lines and lines starting with '#'.
 *    The file is read each time the module object is opened (command 1 with
 *    no target), after the run-time settings, so its lines win.
 *
 * 2. The extra export "SimCameraControl" for in-process tests, looked up with
 *    dlsym on the module's handle:
 *
 *        int SimCameraControl(const char* key, const char* value);
 *
 *    With a value it sets the key and returns 0, -1 for an unknown key or
 *    -2 for a value the key does not take. With a null value it reads the key
 *    and returns its current value as a number (>= 0), or -1 when the key
 *    has no numeric value. The settings live in the loaded module, not in the
 *    module object: they survive closing and reopening the module object,
 *    and "Reset" brings back the defaults. Call "Reset" at the start of each
 *    test. Safe to call from any thread, also while the program is inside
 *    the module.
 *
 * Numbers may be decimal or hexadecimal with "0x". Booleans are 0 or 1.
 *
 * Several cameras: "Cameras=N" lists N sources, each a camera of its own
 * with its own settings, faults, counters and pictures (the pictures' EXIF
 * BodySerialNumber says which camera took them). "CameraK.Key" (K from 1)
 * sets or reads a key of camera K alone. A key without a camera sets it on
 * every camera, except SerialNumber, SourceId, CardFolder and SettingsFile,
 * which are the first camera's; it reads the first camera's value. Camera K
 * has the source identifier SourceId + K - 1 and the serial number
 * 6000000 + K unless set otherwise.
 *
 * ----------------------------------------------------------------------
 * Key                  Default           Meaning
 * ----------------------------------------------------------------------
 * Reset                (any value)       Defaults for every key, faults
 *                                        cleared, shot and frame counters
 *                                        back to 0. Objects that are open
 *                                        stay open.
 *
 * Camera
 * Cameras              1                 Cameras the module lists, 1..16.
 * Name                 Simulated D800    Camera name (capability 0x9).
 * Battery              80                Battery level (0x31): "mains" (-1),
 *                                        "none" (0, no reading), "empty" (1)
 *                                        or a percentage 2..100. Reading it
 *                                        gives the current level as a number
 *                                        (mains reads back as 1000).
 * BatteryDrainSeconds  120               A percentage falls by one every so
 *                                        many seconds while a source is open,
 *                                        never below 2; 0 = no drain.
 * ShootingMode         0                 Current shooting mode (0x818D), 0..4.
 * LiveViewMode         1                 Live view mode (0x823C): 1 tripod,
 *                                        0 hand-held. The program may set it.
 * SourceId             1                 Identifier of the one source the
 *                                        module lists (capability 0x7).
 * SerialNumber         6000001           The body's serial number
 *                                        (capability 0x53480202); empty: the
 *                                        camera lists none.
 *
 * Camera settings (the program reads and sets them through the settings
 * capabilities of camera/MaidInterface.h). Setting one of these keys is a
 * dial turned on the body: while a source is open, the camera announces
 * each setting that changed with it (event 4 with the capability number) at
 * its next asynchronous step. Values are the camera's display texts.
 * ExposureMode         P                 P, A, S, M or Auto. The mode decides
 *                                        what the program may set: shutter
 *                                        speed in S and M, aperture in A and
 *                                        M, exposure compensation in all but
 *                                        Auto; the rest the camera meters
 *                                        (and shows) for the scene.
 * ShutterSpeed         1/125             30 ... 1/8000 in third stops
 *                                        ("2.5", "1/1.3", "1/250"), and Bulb
 *                                        (offered in M; a release in Bulb is
 *                                        refused).
 * Aperture             f/5.6             f/2.8 ... f/22 in third stops.
 * Iso                  100               100 ... 25600 in third stops, or
 *                                        Auto (in M the camera then picks the
 *                                        ISO that exposes correctly; in the
 *                                        other modes 100).
 * ExposureCompensation 0.0               -5.0 ... +5.0 in third stops
 *                                        ("-0.7", "0.0", "+1.3").
 * WhiteBalance         Auto              Auto, Daylight, Cloudy, Shade,
 *                                        Incandescent, Fluorescent, Flash; a
 *                                        setting for another light tints the
 *                                        pictures of the daylight scene.
 * ImageQuality         RAW               RAW, JPEG fine, JPEG normal, JPEG
 *                                        basic, RAW + JPEG fine, RAW + JPEG
 *                                        normal, RAW + JPEG basic: which files
 *                                        a shot delivers (the NEF, file type
 *                                        4, first).
 * FocusMode            AF-S              AF-S, AF-C or MF.
 * SettingsFile         (none)            A file that keeps the eight settings
 *                                        above between runs, as a body keeps
 *                                        them switched off: read when the key
 *                                        is set (lines "Iso=800", the keys
 *                                        above; a missing file changes
 *                                        nothing), written at every change.
 *                                        Lines of the configuration file
 *                                        after this one still win.
 * AfPoint              320,213           AF area position in live view frame
 *                                        pixels, "x,y"; the live view shows
 *                                        the AF area there.
 * SceneEv              12                Light of the scene as an exposure
 *                                        value at ISO 100 (-6..20). Pictures
 *                                        are brighter or darker than the test
 *                                        card by the stops their exposure is
 *                                        off; the JPEG and the NEF carry EXIF
 *                                        ExposureTime, FNumber,
 *                                        ISOSpeedRatings, ExposureBiasValue,
 *                                        WhiteBalance, LightSource,
 *                                        ExposureProgram, Make and Model.
 * FocusPosition        600               Lens position 0 (near) .. 1000
 * FocusTarget          600               (far), and where the subject is
 *                                        sharp. Live view frames and pictures
 *                                        blur with the distance between the
 *                                        two. The manual focus drive moves
 *                                        the lens by 5, 25 or 100 (in live
 *                                        view, not in MF); autofocus brings
 *                                        it to the target (not in MF). Both
 *                                        read back as numbers.
 *
 * Pictures
 * Jpeg                 0                 The older switch for the image
 *                                        quality: 1 sets RAW + JPEG fine (a
 *                                        JPEG, file type 1, after the NEF,
 *                                        file type 4, both of the same item),
 *                                        0 sets RAW. Reads 1 while the quality
 *                                        makes a JPEG.
 * PictureWidth         1200              Size of the test card in pixels
 * PictureHeight        800               (16..8000).
 * CaptureDelayMs       100               Time from a release or autofocus to
 *                                        its completion.
 * BlockSize            262144            Bytes per delivered block (file form)
 *                                        or the rows that fit (raster form);
 *                                        at least 1.
 * TransferDelayMs      0                 Slow transfers: pause before every
 *                                        block after the first.
 * Removable            1                 0: items are not marked removable
 *                                        and stay on the camera after their
 *                                        transfer (no event 1).
 * RasterData           0                 1: the data object delivers raster
 *                                        form instead of files: first a
 *                                        160x120 thumbnail (kind bit 0x08),
 *                                        then the picture (kind bit 0x01),
 *                                        24-bit RGB rows, top row first.
 * CardFolder           (none)            A folder on disk that is the
 *                                        camera's memory card (SimCard.h):
 *                                        each shot's files are also written
 *                                        there while the release runs, as
 *                                        /DCIM/100ND800/DSC_0001.NEF and .JPG,
 *                                        numbered on from the highest number
 *                                        the card holds, and stay there after
 *                                        their transfer. The card lists them
 *                                        (0x53480302) and delivers them again
 *                                        on request (0x53480303). Without a
 *                                        card the files live in the camera's
 *                                        memory only (their item's files say
 *                                        "memory") and go with the module.
 *
 * Live view
 * LiveViewHeader       384               Header in front of each frame's JPEG:
 *                                        64, 128 or 384 bytes.
 * LiveViewFps          30                Frames per second; a read waits for
 *                                        the next frame. 0 = a new frame on
 *                                        every read, at once.
 * LiveViewTimeoutMs    0                 The camera leaves live view by
 *                                        itself this long after it was
 *                                        switched on, as a body's live view
 *                                        timeout does; 0 = never.
 * FrameFault           none              The next live view frame is: "grey"
 *                                        (an 8-bit greyscale JPEG), "corrupt"
 *                                        (starts with 0xFF 0xD8 but cannot be
 *                                        decoded), "huge" (a valid JPEG of
 *                                        more than 2 MiB), or "none".
 * FrameFaultRepeat     0                 1: the FrameFault applies to every
 *                                        frame until it is set to "none".
 *
 * Faults
 * RefuseRelease        0                 1: releases (0x11, 0x8225) are
 *                                        refused with -122.
 * AnswerPending        0                 The next N waited commands (6, 7, 9,
 *                                        13) answer 1 instead of 0 and
 *                                        complete later; -1 = all of them.
 * CapListRetry         0                 3 or 4: the next command 3
 *                                        (count) or 4 (descriptions) answers
 *                                        -124 once.
 * Hang                 0                 1: commands are accepted but nothing
 *                                        completes any more and no callback
 *                                        is made (a hung module). 0 lets the
 *                                        held work run again.
 * RemoveSource         (none)            One-shot source removal (event 1 to
 *                                        the module's event callback):
 *                                        "now" at the next asynchronous step,
 *                                        "transfer" after the first block of
 *                                        the next transfer (which then fails
 *                                        with -123), "liveview" at the next
 *                                        live view frame read (which fails).
 *                                        The removed source is no longer
 *                                        listed; its objects accept only
 *                                        clearing callbacks, steps and close.
 *                                        "none" disarms.
 * ToggleCapability     (none)            A capability number: at the next
 *                                        asynchronous step the source loses
 *                                        it (or gets it back) and its event
 *                                        callback gets event 4.
 * NoSource             0                 1: the module lists no source.
 * AskUser              (none)            0..3: at the next asynchronous step
 *                                        the module asks the user-question
 *                                        callback a question of that type.
 * FailTransfer         0                 N: the next N transfers break off
 *                                        after their first block (-126), as
 *                                        over a bad cable; the item stays on
 *                                        the camera. Counts down.
 * PressShutter         0                 1: at the next asynchronous step the
 *                                        body releases by itself (its own
 *                                        shutter button): a picture the
 *                                        program did not ask for arrives as
 *                                        a new item. One-shot.
 *
 * Read-only (value null)
 * ShotCount                              Releases made since the last Reset.
 * FramesServed                           Live view frames delivered.
 * OpenObjects                            Module objects (module, source,
 *                                        item, data) open right now.
 * LastAnswer                             Answer of the last user question,
 *                                        -1 when none was asked.
 * ClientReady                            Value last set to capability 0x8101.
 * LiveViewState                          1 while live view is on.
 * ItemCount                              Items on the camera (all sources).
 * NextFileNumber                         The running number the next shot's
 *                                        files get (DSC_0001 ...).
 * ----------------------------------------------------------------------
 */
#ifndef SHUTTERLANE_SIM_CAMERA_CONTROL_H
#define SHUTTERLANE_SIM_CAMERA_CONTROL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Name of the environment variable naming the configuration file. */
#define SIM_CAMERA_CONFIG_ENV "SHUTTERLANE_SIM_CONFIG"

/* Name of the control export, for dlsym. */
#define SIM_CAMERA_CONTROL_NAME "SimCameraControl"

typedef int (*SimCameraControlProc)(const char* key, const char* value);

int SimCameraControl(const char* key, const char* value);

#ifdef __cplusplus
}
#endif

#endif /* SHUTTERLANE_SIM_CAMERA_CONTROL_H */
