// The camera control against a module that answers every command with what
// the bytes choose: results, counts, element sizes, data, events and
// deliveries. The device search finds and opens it, then the getters, live
// view, the releases and the transfer run against it. Afterwards nothing may
// be left open in the module, and no partial picture in the capture folder.
#include "FuzzSupport.h"

#include "camera/DeviceInit.h"
#include "camera/LiveViewFrame.h"
#include "camera/MaidCommands.h"
#include "camera/NKCamControl.h"
#include "display/LiveViewBitmap.h"

#include <QDirIterator>

#include <dlfcn.h>

namespace {

using InputProc = void (*)(const uint8_t*, size_t);
using CountProc = size_t (*)();
InputProc g_setInput = nullptr;
CountProc g_openObjects = nullptr;
CNKCamControl* g_control = nullptr;
QString g_shots;

// Counts what reaches the view; every call must come on this thread.
class CEvents : public ICamControlEvents
{
public:
    void OnTransferBegin() override { ++Calls; }
    void OnTransferEnd(const CTransferResult&) override { ++Calls; }
    void OnTransferProgress(uint32_t, uint32_t) override { ++Calls; }
    void OnSourceRemoved() override { ++Calls; }
    unsigned Calls = 0;
};
CEvents g_events;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::SetUpProcess();
    const QString folder = CAppSettings::GetAppFolder() + "/fuzzmod";
    void* module = ::dlopen(QFile::encodeName(folder + "/Type0006.md3").constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        std::abort();
    }
    g_setInput = reinterpret_cast<InputProc>(::dlsym(module, "ChaosCameraInput"));
    g_openObjects = reinterpret_cast<CountProc>(::dlsym(module, "ChaosCameraOpenObjects"));
    fuzz::Expect(g_setInput && g_openObjects, "chaos module exports");

    CAppSettings& s = App().Settings;
    s.ModuleFolders = QStringList{folder};
    g_shots = fuzz::ScratchFolder() + "/shots";
    QDir().mkpath(g_shots);
    SetCompletionTimeoutMs(20);
    g_control = new CNKCamControl;
    g_control->SetEvents(&g_events);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return -1;
    static CLiveViewFrame frame;
    static CLiveViewBitmap image;
    CNKCamControl& control = *g_control;
    App().Settings.LastModelIndex = 0;
    g_setInput(data, size);

    CDeviceState device;
    if (InitDevice(control, device) == 0) {
        control.SetCaptureFolder(g_shots);
        control.SetFilePrefix(QStringLiteral("img-"));
        control.SetNextFileIndex(1);
        control.GetDeviceName();
        control.GetBatteryLevel();
        control.GetShootingMode();
        if (control.StartLiveView()) {
            control.GetLiveViewState();
            control.GetLiveViewMode();
            frame.Clear();
            if (control.GetLiveViewImage(frame) == 0) {
                std::lock_guard lock(image);
                frame.DecodeInto(image);
            }
            control.StopLiveView();
        }
        control.Capture();
        control.AutoFocus();
        control.AFCapture();
        control.CheckForNewImage();
        control.CheckForNewImage();
    }
    control.CloseModule();
    g_setInput(nullptr, 0);

    fuzz::Expect(g_openObjects() == 0, "every module object is closed");
    QDirIterator files(g_shots, QDir::Files | QDir::Hidden);
    while (files.hasNext()) {
        const QString path = files.next();
        fuzz::Expect(!files.fileName().startsWith(".shutterlane-"), "no partial picture is left");
        QFile::remove(path);
    }
    return 0;
}
