#pragma once
#include <QString>

// What a capture folder is fit for, checked before a shot.
enum class ECaptureFolderState {
    Ready,       // there, a folder
    Created,     // the default folder was missing and has been made
    NotSelected, // empty
    Missing,     // not there (or cannot be examined)
    NotAFolder,  // there, but not a folder
    CreateFailed // the default folder was missing and could not be made (errno)
};

// Checks the capture folder. The default folder (the user's Pictures folder,
// where a new user's settings point) is made, with any missing parents, when
// it is missing: a new user's first shot must not fail because their desktop
// never made it. Any other folder is only checked: one the user entered and
// that has gone is refused, never made anew in a place they did not mean.
// error receives errno when the default folder could not be made.
ECaptureFolderState PrepareCaptureFolder(const QString& folder, const QString& defaultFolder, int* error = nullptr);
// The same against DefaultCaptureFolder().
ECaptureFolderState PrepareCaptureFolder(const QString& folder, int* error = nullptr);

// Whether a shot can go into a folder in that state.
inline bool IsCaptureFolderUsable(ECaptureFolderState state)
{
    return state == ECaptureFolderState::Ready || state == ECaptureFolderState::Created;
}
