/*
 * Holds the options of the simulated cameras in one static table and gives access to them by text
 * keys. SetOption and GetOption take the module lock, split off a "CameraN." prefix and pass the
 * rest to SetCameraOption or GetCameraOption, which hand keys they do not know to SteerSetting and
 * SteeredValue. Without a prefix a setting goes to every camera, except for the identity keys,
 * while a read asks the first. The configuration file runs through SetOption line by line; a
 * camera's settings file holds just the keys of kBodyKeys. Options and CameraCount take no lock
 * themselves.
 */
#include "sim/SimOptions.h"

#include "framework/MaidModule.h"
#include "sim/SimCameraControl.h"
#include "sim/SimCard.h"
#include "sim/SimSettings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>

namespace simcam {

namespace {

// A camera's defaults: each further camera has the next source identifier
// and serial number.
CSimOptions DefaultOptions(size_t camera)
{
    CSimOptions o;
    o.sourceId += static_cast<uint32_t>(camera);
    // The index counts from zero, so the first camera gets 6000001 and the second 6000002.
    o.serialNumber = std::to_string(6000001 + camera);
    return o;
}

// Every slot exists from the start and count only says how many cameras are listed, so a camera
// can be set up before Cameras is raised to include it. A fresh object is the state that Reset
// restores.
struct SCameras
{
    SCameras()
    {
        for (size_t i = 0; i < kMaxSimCameras; ++i)
            options[i] = DefaultOptions(i);
    }
    CSimOptions options[kMaxSimCameras];
    size_t count = 1;
};

SCameras& AllCameras()
{
    // Built on first use, so it is ready even for a caller that runs during static initialisation.
    static SCameras cameras;
    return cameras;
}

} // namespace

CSimOptions& Options(size_t camera)
{
    // An index past the end gives the last slot instead of reading beyond the array. The reference
    // stays valid, since the array never moves and Reset overwrites it in place.
    return AllCameras().options[std::min(camera, kMaxSimCameras - 1)];
}

size_t CameraCount()
{
    return AllCameras().count;
}

namespace {

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool ParseLong(const std::string& text, long long& value)
{
    if (text.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    // Base 0 takes the prefixes of C: "0x10" is 16 and "010" is 8.
    value = std::strtoll(text.c_str(), &end, 0);
    // Text left over after the number is refused, as in "12ms"; with no digits at all end stays at
    // the start and the test fails too.
    return errno == 0 && end && *end == '\0';
}

// The value may be overwritten even when the result is false, so callers use it only after
// success.
bool ParseRange(const std::string& text, long long low, long long high, long long& value)
{
    return ParseLong(text, value) && value >= low && value <= high;
}

// Each "key=value" line of a file; blank lines and '#' comments skipped.
void ForEachLine(const std::string& path, const std::function<void(const std::string&, const std::string&)>& apply)
{
    // A file that cannot be opened gives no lines, so apply is not called and the caller gets no
    // error.
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        const std::string text = Trim(line);
        if (text.empty() || text[0] == '#')
            continue;
        // Splits at the first '=', so a value may itself contain one. A '#' counts as a comment
        // only at the start of a line.
        const auto equals = text.find('=');
        if (equals == std::string::npos)
            continue;
        apply(Trim(text.substr(0, equals)), Trim(text.substr(equals + 1)));
    }
}

// The camera settings the settings file keeps, by their steering keys.
struct SBodyKey
{
    const char* key;
    std::string CSimOptions::*field;
};
// Loading and saving both walk this table, so a new row takes part in both, provided SteerSetting
// accepts its key.
const SBodyKey kBodyKeys[] = {
    {"ExposureMode", &CSimOptions::exposureMode},
    {"ShutterSpeed", &CSimOptions::shutterSpeed},
    {"Aperture", &CSimOptions::aperture},
    {"Iso", &CSimOptions::iso},
    {"ExposureCompensation", &CSimOptions::exposureCompensation},
    {"WhiteBalance", &CSimOptions::whiteBalance},
    {"ImageQuality", &CSimOptions::imageQuality},
    {"FocusMode", &CSimOptions::focusMode},
};
// While set, SaveBodySettings returns at once, so a setting applied during loading cannot truncate
// the file that is still being read.
bool g_readingSettingsFile = false;

void LoadBodySettings(CSimOptions& o)
{
    g_readingSettingsFile = true;
    ForEachLine(o.settingsFile, [&](const std::string& key, const std::string& value) {
        for (const SBodyKey& body : kBodyKeys)
            if (key == body.key)
                SteerSetting(key, value, o);
    });
    g_readingSettingsFile = false;
}

} // namespace

namespace {

// Gives 0 when the value is taken and -2 when one of the checks here refuses it, leaving the field
// as it was. The lambdas share n as scratch space.
int SetCameraOption(CSimOptions& o, const std::string& key, const std::string& value)
{
    long long n = 0;

    auto boolean = [&](bool& field) {
        if (!ParseRange(value, 0, 1, n))
            return -2;
        field = n != 0;
        return 0;
    };
    // The limits are compared as long long before the cast, so -1 or 4294967296 is refused instead
    // of wrapping into the range. The high limit must fit 32 bits.
    auto range = [&](uint32_t& field, long long low, long long high) {
        if (!ParseRange(value, low, high, n))
            return -2;
        field = static_cast<uint32_t>(n);
        return 0;
    };

    if (key == "Name") {
        o.name = value;
        return 0;
    }
    if (key == "Battery") {
        // Field values -1, 0 and 1 stand for the three words, so a percentage starts at 2 and the
        // texts "0" and "1" are refused.
        if (value == "mains")
            o.battery = -1;
        else if (value == "none")
            o.battery = 0;
        else if (value == "empty")
            o.battery = 1;
        else if (ParseRange(value, 2, 100, n))
            o.battery = static_cast<int32_t>(n);
        else
            return -2;
        return 0;
    }
    if (key == "BatteryDrainSeconds")
        return range(o.batteryDrainSeconds, 0, 86400);
    if (key == "ShootingMode")
        return range(o.shootingMode, 0, 4);
    if (key == "LiveViewMode")
        return range(o.liveViewMode, 0, 1);
    if (key == "SourceId")
        return range(o.sourceId, 1, UINT32_MAX);
    if (key == "SerialNumber") {
        o.serialNumber = value;
        return 0;
    }
    if (key == "CardFolder") {
        // A card put in: its numbering goes on from the files it holds.
        o.cardFolder = value;
        // The card is scanned once, here; files added to the folder by other means later do not
        // move the number until CardFolder is set again. An empty value takes the card out and
        // restarts at 1.
        o.nextFileNumber = value.empty() ? 1 : NextFileNumberOnCard(value);
        return 0;
    }
    if (key == "FailTransfer")
        return range(o.failTransfer, 0, 1000000);
    if (key == "PressShutter")
        return boolean(o.pressShutter);
    if (key == "PictureWidth")
        return range(o.pictureWidth, 16, 8000);
    if (key == "PictureHeight")
        return range(o.pictureHeight, 16, 8000);
    if (key == "CaptureDelayMs")
        return range(o.captureDelayMs, 0, 60000);
    if (key == "BlockSize")
        return range(o.blockSize, 1, 64 * 1024 * 1024);
    if (key == "TransferDelayMs")
        return range(o.transferDelayMs, 0, 60000);
    if (key == "Removable")
        return boolean(o.removable);
    if (key == "RasterData")
        return boolean(o.rasterData);
    if (key == "LiveViewHeader") {
        if (!ParseLong(value, n) || (n != 64 && n != 128 && n != 384))
            return -2;
        o.liveViewHeader = static_cast<uint32_t>(n);
        return 0;
    }
    if (key == "LiveViewFps")
        return range(o.liveViewFps, 0, 1000);
    if (key == "LiveViewTimeoutMs")
        return range(o.liveViewTimeoutMs, 0, 3600000);
    if (key == "FrameFault") {
        if (value != "none" && value != "grey" && value != "corrupt" && value != "huge")
            return -2;
        o.frameFault = value;
        return 0;
    }
    if (key == "FrameFaultRepeat")
        return boolean(o.frameFaultRepeat);
    if (key == "RefuseRelease")
        return boolean(o.refuseRelease);
    if (key == "AnswerPending") {
        if (!ParseRange(value, -1, INT_MAX, n))
            return -2;
        o.answerPending = static_cast<int32_t>(n);
        return 0;
    }
    if (key == "CapListRetry") {
        if (!ParseLong(value, n) || (n != 0 && n != 3 && n != 4))
            return -2;
        o.capListRetry = static_cast<uint32_t>(n);
        return 0;
    }
    if (key == "Hang")
        return boolean(o.hang);
    if (key == "RemoveSource") {
        if (value != "none" && value != "now" && value != "transfer" && value != "liveview")
            return -2;
        o.removeSource = value;
        return 0;
    }
    if (key == "ToggleCapability")
        return range(o.toggleCapability, 1, UINT32_MAX);
    if (key == "NoSource")
        return boolean(o.noSource);
    if (key == "SettingsFile") {
        o.settingsFile = value;
        // The path must be stored first, because LoadBodySettings reads it from o. A missing file
        // changes nothing and still counts as success.
        LoadBodySettings(o);
        return 0;
    }
    if (key == "AskUser") {
        if (!ParseRange(value, 0, 3, n))
            return -2;
        o.askUser = static_cast<int32_t>(n);
        return 0;
    }
    // Whatever no branch above claimed is left to SteerSetting, whose result becomes the answer.
    return SteerSetting(key, value, o);
}

int GetCameraOption(const CSimOptions& o, const std::string& key)
{
    // Mains power is stored as -1, which would look like GetOption's error code, so it is reported
    // as 1000, well above any percentage.
    if (key == "Battery")
        return o.battery < 0 ? 1000 : o.battery;
    if (key == "BatteryDrainSeconds")
        return static_cast<int>(o.batteryDrainSeconds);
    if (key == "ShootingMode")
        return static_cast<int>(o.shootingMode);
    if (key == "LiveViewMode")
        return static_cast<int>(o.liveViewMode);
    // The identifier may use all 32 bits; clamping to INT_MAX keeps a large one from turning
    // negative in the int result.
    if (key == "SourceId")
        return static_cast<int>(std::min<uint32_t>(o.sourceId, INT_MAX));
    if (key == "PictureWidth")
        return static_cast<int>(o.pictureWidth);
    if (key == "PictureHeight")
        return static_cast<int>(o.pictureHeight);
    if (key == "CaptureDelayMs")
        return static_cast<int>(o.captureDelayMs);
    if (key == "BlockSize")
        return static_cast<int>(o.blockSize);
    if (key == "TransferDelayMs")
        return static_cast<int>(o.transferDelayMs);
    if (key == "Removable")
        return o.removable;
    if (key == "RasterData")
        return o.rasterData;
    if (key == "LiveViewHeader")
        return static_cast<int>(o.liveViewHeader);
    if (key == "LiveViewFps")
        return static_cast<int>(o.liveViewFps);
    if (key == "LiveViewTimeoutMs")
        return static_cast<int>(o.liveViewTimeoutMs);
    if (key == "FrameFaultRepeat")
        return o.frameFaultRepeat;
    if (key == "RefuseRelease")
        return o.refuseRelease;
    // Here -1 is a proper value, although GetOption returns the same number for a bad camera
    // number.
    if (key == "AnswerPending")
        return o.answerPending < 0 ? -1 : o.answerPending;
    if (key == "CapListRetry")
        return static_cast<int>(o.capListRetry);
    if (key == "Hang")
        return o.hang;
    if (key == "NoSource")
        return o.noSource;
    if (key == "FailTransfer")
        return static_cast<int>(o.failTransfer);
    if (key == "NextFileNumber")
        return static_cast<int>(std::min<uint32_t>(o.nextFileNumber, INT_MAX));
    if (key == "ShotCount")
        return static_cast<int>(o.shotCount);
    if (key == "FramesServed")
        return static_cast<int>(std::min<uint32_t>(o.framesServed, INT_MAX));
    // OpenObjects, LiveViewState and ItemCount are asked without passing o, so a camera prefix
    // does not change their answers.
    if (key == "OpenObjects")
        return static_cast<int>(maidfw::CModule::OpenObjectCount());
    if (key == "LastAnswer")
        return o.lastAnswer;
    if (key == "ClientReady")
        return static_cast<int>(o.clientReady);
    if (key == "LiveViewState")
        return LiveViewOnCount() > 0 ? 1 : 0;
    if (key == "ItemCount")
        return ItemCount();
    return SteeredValue(key, o);
}

// "Camera3.RefuseRelease" addresses the third camera alone: its index, or
// -1 for a key without a camera (0 and the key unchanged), -2 for a camera
// number out of range.
int SplitCameraKey(std::string& key)
{
    // "Cameras" also starts this way but has no dot, so it passes on the test below as a key
    // without a camera.
    if (key.rfind("Camera", 0) != 0)
        return -1;
    const auto dot = key.find('.');
    if (dot == std::string::npos)
        return -1;
    long long n = 0;
    // In "Camera3.RefuseRelease" the dot is at 7, so the one character at 6 is parsed; the key
    // becomes "RefuseRelease" and the result is index 2. "Camera.Iso" has no number and gives -2.
    if (!ParseRange(key.substr(6, dot - 6), 1, kMaxSimCameras, n))
        return -2;
    key = key.substr(dot + 1);
    return static_cast<int>(n - 1);
}

// Keys that make one body what it is: without a camera they name the first.
bool IsIdentityKey(const std::string& key)
{
    // Spread over every camera, these would give them one serial number or source identifier, or
    // have them write to the same card and settings file.
    return key == "SerialNumber" || key == "SourceId" || key == "CardFolder" || key == "SettingsFile";
}

} // namespace

int SetOption(const std::string& rawKey, const std::string& rawValue)
{
    // The mutex is recursive, so a thread that already holds the module lock can set an option
    // without blocking itself.
    std::lock_guard<std::recursive_mutex> lock(maidfw::MaidModuleLock());
    std::string key = Trim(rawKey);
    const std::string value = Trim(rawValue);
    SCameras& all = AllCameras();
    if (key == "Reset") {
        // Also brings the count back to 1 and forgets the card and settings paths; the files on
        // disk stay.
        all = SCameras{};
        return 0;
    }
    if (key == "Cameras") {
        long long n = 0;
        if (!ParseRange(value, 1, kMaxSimCameras, n))
            return -2;
        // Only the count changes: a camera dropped from the list keeps its options and has them
        // again when the count is raised.
        all.count = static_cast<size_t>(n);
        return 0;
    }
    const int camera = SplitCameraKey(key);
    // A bad camera number is reported as -1, a fault of the key, while -2 stands for a refused
    // value.
    if (camera == -2)
        return -1;
    if (camera >= 0)
        return SetCameraOption(all.options[camera], key, value);
    if (IsIdentityKey(key))
        return SetCameraOption(all.options[0], key, value);
    // Every camera, also those listed later, takes a key without a camera.
    for (CSimOptions& o : all.options) {
        // The checks in SetCameraOption depend on the value alone, so a value they refuse fails at
        // the first camera, before any has changed.
        const int result = SetCameraOption(o, key, value);
        if (result != 0)
            return result;
    }
    return 0;
}

int GetOption(const std::string& rawKey)
{
    std::lock_guard<std::recursive_mutex> lock(maidfw::MaidModuleLock());
    std::string key = Trim(rawKey);
    if (key == "Cameras")
        return static_cast<int>(CameraCount());
    const int camera = SplitCameraKey(key);
    if (camera == -2)
        return -1;
    // A key without a camera reads the first one, even where cameras were given different values.
    return GetCameraOption(Options(camera < 0 ? 0 : size_t(camera)), key);
}

void ApplyConfigFile()
{
    const char* path = std::getenv(SIM_CAMERA_CONFIG_ENV);
    if (!path || !*path)
        return;
    // Results are ignored, so a refused line does not stop the rest. Order matters: "Iso" after
    // "Camera2.Iso" overwrites the second camera's value as well.
    ForEachLine(path, [](const std::string& key, const std::string& value) { SetOption(key, value); });
}

void SaveBodySettings(const CSimOptions& o)
{
    if (o.settingsFile.empty() || g_readingSettingsFile)
        return;
    // The file is rewritten whole from the table, so lines added by hand are lost with the next
    // save.
    std::ofstream file(o.settingsFile, std::ios::trunc);
    file << "# The simulated camera's settings, kept while it is switched off.\n";
    // The member access binds before .*, so this reads the field of o that the row points to, in
    // the key=value form ForEachLine takes back.
    for (const SBodyKey& body : kBodyKeys)
        file << body.key << '=' << o.*body.field << '\n';
}

} // namespace simcam
