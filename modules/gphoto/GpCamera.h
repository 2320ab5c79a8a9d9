#pragma once
// The camera backend over libgphoto2 (or a scripted stand-in of its calls).

#include "framework/MaidModule.h"
#include "gphoto/GpPort.h"
#include "gphoto/GpRows.h"

#include <memory>

namespace gpcam {

// A backend that lists the cameras of row (none when row is null) that the
// port finds, and drives them through the port.
std::unique_ptr<maidfw::ICameraBackend> CreateGphotoCamera(IGpPort& port, const CGpRow* row);

// While a release's announcements are due, each asynchronous step waits for
// the camera's next event until it comes, at most this long (milliseconds),
// looking every kEventLookMs.
inline constexpr int kEventWaitMs = 50;
inline constexpr int kEventLookMs = 5;
// An idle camera (no release on its way) is asked for events at steps at
// least this far apart: for a turned dial, a picture taken at the body, a
// camera unplugged.
inline constexpr int kIdleEventLookMs = 500;
// Events taken from one camera in one step, at most.
inline constexpr int kEventsPerStep = 16;
// The files of a release are handed on together, when the camera says the
// release is complete, or once no further file came for this long (for
// cameras that never say so).
inline constexpr int kShotSettleMs = 300;
// ... and the camera was asked for events this many times in that time and
// had none.
inline constexpr int kShotSettleLooks = 3;
// A release whose camera announces no file at all completes after this long.
inline constexpr int kReleaseFilesWaitMs = 10000;

} // namespace gpcam
