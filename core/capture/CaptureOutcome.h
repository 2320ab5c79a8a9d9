#pragma once
#include "capture/SessionMessages.h"

#include <vector>

// How a release of the shutter ended.
struct CCaptureOutcome
{
    enum class EError {
        None,
        NoCaptureFolder,
        CaptureFolderMissing,
        CaptureFolderNotAFolder,
        NoFilePrefix,
        // The camera is in mirror-up mode: nothing was released.
        MirrorUp,
        // A camera command failed, or the shooting mode allows no capture.
        CameraFailed,
    };
    EError Error = EError::None;
    // The failing command's error number (CameraFailed and MirrorUp).
    int ErrorNumber = 0;

    bool Succeeded() const { return Error == EError::None; }
};

// The messages of a failed release, in the order they are shown.
std::vector<CUserMessage> CaptureMessages(const CCaptureOutcome& outcome);
