#pragma once
// Which camera models each module file serves, and what the module shows of
// them. The file names are those of the program's module catalogue; one
// library is installed under each of them.

#include <cstdint>
#include <string>
#include <vector>

namespace gpcam {

struct CGpRow
{
    const char* moduleFile;
    // Model names as the camera maker writes them, blank-separated ("D800 D800E").
    const char* models;
    // Header in front of each live view frame's JPEG, 0 for bodies without
    // live view.
    uint32_t liveViewHeader;
    bool afCapture;
};

// Every row the module serves.
const std::vector<CGpRow>& Rows();

// The row of a module file name (compared without case), or null.
const CGpRow* RowForModuleFile(const std::string& fileName);

// The model names in a camera name ("Nikon DSC D3s (PTP mode)" -> "D3S"):
// upper-cased words made of a "D", digits and letters. Empty unless the name
// is a Nikon's.
std::vector<std::string> ModelNames(const std::string& cameraName);

// True when the camera name is one of the row's models.
bool RowServes(const CGpRow& row, const std::string& cameraName);

// The file type the program gives a picture, from its file name's extension:
// 4 NEF, 1 JPEG, 2 TIFF, 0 anything else (the program stores it as ".dat").
uint32_t FileTypeOf(const std::string& fileName);

// The battery level the program shows, from the camera's text ("85%"):
// 1 for an empty battery (the program reads 0 as no reading), 0 when the text
// is no percentage.
int32_t BatteryLevelOf(const std::string& text);

// The shooting mode (0 single, 1 continuous low, 2 continuous high, 3 self
// timer, 4 mirror-up) of the camera's still capture mode, -1 when the mode
// has none of these meanings. The remote modes and timelapse release one
// frame over USB: single.
int32_t ShootingModeOf(const std::string& captureMode);

// Whether each picture stays on the memory card too: the environment variable
// SHUTTERLANE_GPHOTO_KEEP_ON_CARD, else "keep-on-card" in the configuration file.
bool KeepOnCard();

} // namespace gpcam
