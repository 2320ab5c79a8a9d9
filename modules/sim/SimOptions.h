#pragma once
// Settings and faults of the simulated camera (the keys are documented in
// SimCameraControl.h). One record per loaded module; every access holds
// maidfw::MaidModuleLock().

#include <cstddef>
#include <cstdint>
#include <string>

namespace simcam {

struct CSimOptions
{
    // Camera
    std::string name = "Simulated D800";
    int32_t battery = 80;  // -1 mains, 0 no reading, 1 empty, else percent
    uint32_t batteryDrainSeconds = 120;
    uint32_t shootingMode = 0;
    uint32_t liveViewMode = 1;
    uint32_t sourceId = 1;
    std::string serialNumber = "6000001";
    // Settings as they are on the body (display texts; modules/sim/SimSettings.h
    // has the values each one takes and the rules of the exposure modes).
    std::string exposureMode = "P";
    std::string shutterSpeed = "1/125";
    std::string aperture = "f/5.6";
    std::string iso = "100";
    std::string exposureCompensation = "0.0";
    std::string whiteBalance = "Auto";
    std::string imageQuality = "RAW";
    std::string focusMode = "AF-S";
    // The light of the scene as an exposure value at ISO 100.
    double sceneEv = 12.0;
    // Lens position 0 (nearest) .. 1000 (infinity) and the position at which
    // the subject is sharp.
    int32_t focusPosition = 600;
    int32_t focusTarget = 600;
    // AF area position in live view frame pixels.
    int32_t afPointX = 320;
    int32_t afPointY = 213;
    // Counts every change of the settings above made through the steering
    // keys, so that the camera announces them at its next step.
    uint32_t settingsChanges = 0;
    // The file that keeps the settings above between runs, as a body keeps
    // them while it is switched off; empty for none.
    std::string settingsFile;
    // Pictures
    uint32_t pictureWidth = 1200;
    uint32_t pictureHeight = 800;
    uint32_t captureDelayMs = 100;
    uint32_t blockSize = 262144;
    uint32_t transferDelayMs = 0;
    bool removable = true;
    bool rasterData = false;
    // The memory card's folder on disk (SimCard.h); empty: no card, the
    // pictures live in the camera's memory only.
    std::string cardFolder;
    // The running number the camera's next file gets (DSC_0001 ...).
    uint32_t nextFileNumber = 1;
    // Live view
    uint32_t liveViewHeader = 384;
    uint32_t liveViewFps = 30;
    // The camera leaves live view by itself this long after it was switched
    // on (a body's live view timeout); 0 for never.
    uint32_t liveViewTimeoutMs = 0;
    std::string frameFault = "none";
    bool frameFaultRepeat = false;
    // Faults
    bool refuseRelease = false;
    int32_t answerPending = 0;
    uint32_t capListRetry = 0;
    bool hang = false;
    std::string removeSource = "none";
    uint32_t toggleCapability = 0;
    bool noSource = false;
    int32_t askUser = -1;
    uint32_t failTransfer = 0;
    bool pressShutter = false;
    // Counters
    uint32_t shotCount = 0;
    uint32_t framesServed = 0;
    int32_t lastAnswer = -1;
    uint32_t clientReady = 0;
};

// The most cameras the module lists (key Cameras).
inline constexpr size_t kMaxSimCameras = 16;

// The options of one camera (0 is the first); the module lists the first
// CameraCount() of them.
CSimOptions& Options(size_t camera = 0);
size_t CameraCount();

// 0 set, -1 unknown key, -2 bad value.
int SetOption(const std::string& key, const std::string& value);
// The value as a number >= 0, or -1.
int GetOption(const std::string& key);
// Applies the file named by SHUTTERLANE_SIM_CONFIG, when there is one.
void ApplyConfigFile();
// Writes the camera settings to the settings file, when one is named (not
// while it is being read).
void SaveBodySettings(const CSimOptions& options);

// Live state of the open module objects, for the read-only keys.
int LiveViewOnCount();
int ItemCount();

} // namespace simcam
