#pragma once
#include <QString>
#include <cstdint>

class CNKCamControl;

// What the device search tells the capture view: the module file of the
// camera model found (until one is found, the one tried first) and that
// model's features. The view keeps one of these
// (its ModuleFile, LiveViewSupported, AfCaptureSupported and RestartLiveView).
struct CDeviceState
{
    QString ModuleFile = QStringLiteral("Type0006.md3");
    int32_t LiveViewSupported = 0;
    int32_t AfCaptureSupported = 0;
    int32_t RestartLiveView = 0;
};

// Finds a camera: first the module of the model used last time
// (LastModelIndex) in every module folder, then every catalogue row in every
// folder, until a module opens a source. Returns a Win32 code, 0 when a source
// is selected; on success from the catalogue scan LastModelIndex takes the
// row. Shared by the capture view and the command line front end.
uint32_t InitDevice(CNKCamControl& camControl, CDeviceState& device);
