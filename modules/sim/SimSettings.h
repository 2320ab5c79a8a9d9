#pragma once
// The camera settings of the simulated camera: the values each one takes,
// which of them the exposure mode leaves to the photographer, and the
// exposure the camera meters for a shot. The settings themselves live in
// CSimOptions, as the photographer left them on the body.

#include "sim/SimOptions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace simcam {

// One setting as the program sees it now.
struct CSettingState
{
    std::vector<std::string> values;
    uint32_t current = 0;
    bool settable = false;
};

// The setting capabilities, in the order the camera lists them.
const std::vector<uint32_t>& SettingCapabilities();
// False for a capability that is not a setting.
bool DescribeSetting(uint32_t capability, const CSimOptions& options, CSettingState& state);
// A change asked for by the program: kNkMAIDResult_NoError, or the module's
// result with the camera's reason.
int32_t ChangeSetting(uint32_t capability, const std::string& text, CSimOptions& options, std::string& reason);

// A change made on the body through a steering key ("Iso", "ExposureMode",
// "AfPoint", ...; see SimCameraControl.h): 0 set, -1 not such a key, -2 a
// value the key does not take. Any mode's values are taken: a dial that
// does not count in the current mode still turns.
int SteerSetting(const std::string& key, const std::string& value, CSimOptions& options);
// The numeric value of such a key (the lens position, say), or -1.
int SteeredValue(const std::string& key, const CSimOptions& options);

// The exposure of a shot as the camera chose it in its mode.
struct CExposure
{
    uint32_t timeNumerator = 1;    // exposure time in seconds, as a fraction
    uint32_t timeDenominator = 125;
    uint32_t fNumberTenths = 56;
    uint32_t iso = 100;
    int32_t compensationThirds = 0;
    uint16_t exifProgram = 2;      // EXIF ExposureProgram
    // How much brighter (+) or darker (-) than a correct exposure, in stops.
    double offsetStops = 0;
    bool bulb = false;
};
CExposure MeterExposure(const CSimOptions& options);

// What a shot delivers in the image quality.
bool QualityHasRaw(const std::string& quality);
// The JPEG quality factor, 0 when the quality makes no JPEG.
int QualityJpegFactor(const std::string& quality);

// The tint the white balance gives a picture of the daylight scene, and its
// EXIF values.
struct CWhiteBalance
{
    float red = 1, green = 1, blue = 1;
    uint16_t exifWhiteBalance = 0;  // 0 auto, 1 manual
    uint16_t exifLightSource = 0;
};
CWhiteBalance WhiteBalanceOf(const std::string& name);

// Lens steps of the manual focus drive.
int32_t FocusDriveStep(uint32_t size);

} // namespace simcam
