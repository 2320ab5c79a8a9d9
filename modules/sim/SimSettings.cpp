/*
 * Holds the values each camera setting can take and works out what the camera itself picks for
 * shutter speed, aperture and ISO. Settings are stored as display texts in CSimOptions and looked
 * up in fixed lists, whose indexes are what DescribeSetting reports. A change comes in through
 * ChangeSetting, which obeys the exposure mode, or through SteerSetting, which acts as the hand on
 * the body and does not. Meter turns the stored texts and the scene's light into an exposure, and
 * both DescribeSetting and MeterExposure use it, so the values shown match those of the picture.
 * The options are read and written without locking here.
 */
#include "sim/SimSettings.h"

#include "MaidInterface.h"
#include "sim/SimPictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

namespace simcam {

namespace {

// Kept out of Shutters() because it has no duration. ShutterTexts adds it where it may be chosen,
// and Meter marks it with a flag.
constexpr const char* kBulb = "Bulb";

struct SFraction
{
    uint32_t numerator;
    uint32_t denominator;
    double Value() const { return double(numerator) / double(denominator); }
};

// "2.5" as 5/2, "1.3" as 13/10.
SFraction DecimalFraction(const std::string& text)
{
    const size_t dot = text.find('.');
    // Without a dot, find gives npos and substr takes the whole text, so "30" becomes 30/1.
    uint32_t numerator = uint32_t(std::strtoul(text.substr(0, dot).c_str(), nullptr, 10));
    uint32_t denominator = 1;
    if (dot != std::string::npos) {
        // Each decimal digit shifts the numerator by ten and the denominator with it: "1.6" goes
        // from 1/1 to 16/10, which the divisor 2 then brings down to 8/5. The characters are taken
        // to be digits without a check.
        for (char digit : text.substr(dot + 1)) {
            numerator = numerator * 10 + uint32_t(digit - '0');
            denominator *= 10;
        }
    }
    const uint32_t divisor = std::gcd(numerator, denominator);
    return {numerator / divisor, denominator / divisor};
}

struct SShutter
{
    std::string text;
    SFraction seconds;
};

// Shutter speeds in third stops, slowest first; "1/1.3" is 10/13 s.
const std::vector<SShutter>& Shutters()
{
    // Built on first use and unchanged afterwards, so references and indexes into it stay valid
    // for the run.
    static const std::vector<SShutter> shutters = [] {
        const char* texts[] = {"30",    "25",     "20",     "15",     "13",     "10",     "8",      "6",
                               "5",     "4",      "3",      "2.5",    "2",      "1.6",    "1.3",    "1",
                               "1/1.3", "1/1.6",  "1/2",    "1/2.5",  "1/3",    "1/4",    "1/5",    "1/6",
                               "1/8",   "1/10",   "1/13",   "1/15",   "1/20",   "1/25",   "1/30",   "1/40",
                               "1/50",  "1/60",   "1/80",   "1/100",  "1/125",  "1/160",  "1/200",  "1/250",
                               "1/320", "1/400",  "1/500",  "1/640",  "1/800",  "1/1000", "1/1250", "1/1600",
                               "1/2000", "1/2500", "1/3200", "1/4000", "1/5000", "1/6400", "1/8000"};
        std::vector<SShutter> list;
        for (const char* text : texts) {
            const std::string t = text;
            // The part after "1/" is read as a decimal and then turned over: "1/2.5" gives 5/2
            // and, after the swap, 2/5 s.
            SFraction seconds = DecimalFraction(t.rfind("1/", 0) == 0 ? t.substr(2) : t);
            if (t.rfind("1/", 0) == 0)
                std::swap(seconds.numerator, seconds.denominator);
            list.push_back({t, seconds});
        }
        return list;
    }();
    return shutters;
}

// The lens: f/2.8 to f/22 in third stops.
const std::vector<std::string>& Apertures()
{
    static const std::vector<std::string> apertures = {
        "f/2.8", "f/3.2", "f/3.5", "f/4", "f/4.5", "f/5", "f/5.6", "f/6.3", "f/7.1", "f/8",
        "f/9",   "f/10",  "f/11",  "f/13", "f/14", "f/16", "f/18", "f/20", "f/22"};
    return apertures;
}

// Skips the leading "f/", so the text must be at least two characters long, as the entries of
// Apertures() are.
double FNumberOf(const std::string& text)
{
    return std::strtod(text.c_str() + 2, nullptr);
}

const std::vector<std::string>& Isos()
{
    // "Auto" must stay first: NearestIso leaves out index 0 and treats the rest as numbers.
    static const std::vector<std::string> isos = {
        "Auto", "100",  "125",  "160",  "200",  "250",  "320",   "400",   "500",   "640",   "800",   "1000", "1250",
        "1600", "2000", "2500", "3200", "4000", "5000", "6400", "8000", "10000", "12800", "16000", "20000", "25600"};
    return isos;
}

// Zero is handled apart because the format would write it as "+0.0", which would not match the
// stored default "0.0". One third gives "+0.3" and minus two thirds "-0.7".
std::string CompensationText(int thirds)
{
    if (thirds == 0)
        return "0.0";
    char text[16];
    std::snprintf(text, sizeof text, "%+.1f", thirds / 3.0);
    return text;
}

// -5.0 to +5.0 in third stops.
const std::vector<std::string>& Compensations()
{
    static const std::vector<std::string> values = [] {
        std::vector<std::string> list;
        for (int thirds = -15; thirds <= 15; ++thirds)
            list.push_back(CompensationText(thirds));
        return list;
    }();
    return values;
}

// Turns a text back into thirds by its place in the list, which starts at -15. "+0.3" stands at
// index 16 and so means 1. A text that is not in the list counts as no compensation.
int CompensationThirds(const std::string& text)
{
    const std::vector<std::string>& values = Compensations();
    const auto it = std::find(values.begin(), values.end(), text);
    return it == values.end() ? 0 : int(it - values.begin()) - 15;
}

const std::vector<std::string>& ExposureModes()
{
    static const std::vector<std::string> modes = {"P", "A", "S", "M", "Auto"};
    return modes;
}

const std::vector<std::string>& WhiteBalances()
{
    static const std::vector<std::string> values = {"Auto",         "Daylight",    "Cloudy", "Shade",
                                                    "Incandescent", "Fluorescent", "Flash"};
    return values;
}

const std::vector<std::string>& Qualities()
{
    static const std::vector<std::string> values = {"RAW",
                                                    "JPEG fine",
                                                    "JPEG normal",
                                                    "JPEG basic",
                                                    "RAW + JPEG fine",
                                                    "RAW + JPEG normal",
                                                    "RAW + JPEG basic"};
    return values;
}

const std::vector<std::string>& FocusModes()
{
    static const std::vector<std::string> values = {"AF-S", "AF-C", "MF"};
    return values;
}

bool Contains(const std::vector<std::string>& values, const std::string& text)
{
    return std::find(values.begin(), values.end(), text) != values.end();
}

// An unknown text falls back to the first entry, so where the difference matters, test with
// Contains first, as ChangeSetting and SteerSetting do.
uint32_t IndexOf(const std::vector<std::string>& values, const std::string& text)
{
    const auto it = std::find(values.begin(), values.end(), text);
    return it == values.end() ? 0 : uint32_t(it - values.begin());
}

std::vector<std::string> ShutterTexts(bool withBulb)
{
    std::vector<std::string> texts;
    for (const SShutter& shutter : Shutters())
        texts.push_back(shutter.text);
    // Bulb goes at the end so that the other entries keep the indexes they have in Shutters().
    // DescribeSetting depends on this when it reports an index that comes from ShutterIndex or
    // Meter.
    if (withBulb)
        texts.push_back(kBulb);
    return texts;
}

size_t ShutterIndex(const std::string& text)
{
    const std::vector<SShutter>& shutters = Shutters();
    for (size_t i = 0; i < shutters.size(); ++i) {
        if (shutters[i].text == text)
            return i;
    }
    // Bulb outside manual is held at the slowest speed.
    return 0;
}

// Returns the index whose value lies closest to the target. On a tie the earlier entry wins,
// because a later one must be strictly closer.
template <typename Value>
size_t Nearest(size_t count, Value value, double target)
{
    size_t best = 0;
    for (size_t i = 1; i < count; ++i) {
        if (std::fabs(value(i) - target) < std::fabs(value(best) - target))
            best = i;
    }
    return best;
}

// Compares logarithms, so distance is measured in stops. Compared in seconds, the gaps between the
// long times would outweigh those between the short ones.
size_t NearestShutter(double seconds)
{
    return Nearest(Shutters().size(), [](size_t i) { return std::log2(Shutters()[i].seconds.Value()); },
                   std::log2(seconds));
}

size_t NearestAperture(double fNumber)
{
    return Nearest(Apertures().size(), [](size_t i) { return std::log2(FNumberOf(Apertures()[i])); },
                   std::log2(fNumber));
}

// Index 0 of the list is "Auto", hence the shift by one inside the search and again on its result.
// The answer is limited to the range of the list, 100 to 25600.
uint32_t NearestIso(double iso)
{
    const std::vector<std::string>& isos = Isos();
    const size_t index = 1 + Nearest(isos.size() - 1, [&](size_t i) { return std::log2(std::atof(isos[i + 1].c_str())); },
                                     std::log2(iso));
    return uint32_t(std::atoi(isos[index].c_str()));
}

// What the camera chose: the indexes of shutter speed and aperture, and the ISO.
struct SMetered
{
    size_t shutter = 0;
    size_t aperture = 0;
    uint32_t iso = 100;
    int compensationThirds = 0;
    bool bulb = false;
};

// Starts from the stored settings and replaces those the mode leaves to the camera. Exposure
// value, f-number N and time t are tied by 2^EV = N² / t.
SMetered Meter(const CSimOptions& o)
{
    SMetered m;
    const std::string& mode = o.exposureMode;
    m.compensationThirds = mode == "Auto" ? 0 : CompensationThirds(o.exposureCompensation);
    const double compensation = m.compensationThirds / 3.0;
    const bool autoIso = o.iso == "Auto";
    // Automatic ISO counts as 100 here, and manual mode alone goes on to replace it. In the other
    // modes the shutter speed or aperture does the adjusting.
    m.iso = autoIso ? 100 : uint32_t(std::atoi(o.iso.c_str()));
    m.shutter = ShutterIndex(o.shutterSpeed);
    m.aperture = IndexOf(Apertures(), o.aperture);
    // The exposure value the scene needs at this ISO and compensation.
    auto needed = [&]() { return o.sceneEv + std::log2(m.iso / 100.0) - compensation; };
    auto fNumber = [&]() { return FNumberOf(Apertures()[m.aperture]); };

    if (mode == "M") {
        // The index of Bulb falls back to 0, the 30 s entry, so the flag is what tells the two
        // apart.
        m.bulb = o.shutterSpeed == kBulb;
        if (autoIso) {
            const double settingEv = std::log2(fNumber() * fNumber() / Shutters()[m.shutter].seconds.Value());
            // With both other values fixed, the ISO makes up the difference. f/5.6 at 1/500 s is
            // about EV 13.9; in a scene of 12 that asks for ISO 383, and 400 is the nearest.
            m.iso = NearestIso(100.0 * std::exp2(settingEv - o.sceneEv + compensation));
        }
    } else if (mode == "A") {
        // t = N² / 2^EV: f/8 at EV 12 gives 64 / 4096 = 1/64 s, and 1/60 is chosen.
        m.shutter = NearestShutter(fNumber() * fNumber() / std::exp2(needed()));
    } else if (mode == "S") {
        // The same relation solved for the lens, N = sqrt(t * 2^EV). Light beyond the lens's range
        // ends at f/2.8 or f/22, and the picture then comes out darker or brighter.
        m.aperture = NearestAperture(std::sqrt(Shutters()[m.shutter].seconds.Value() * std::exp2(needed())));
    } else {
        // The program line: f/5.6 at 1/125 s in the light of the default
        // scene, opening and closing the lens by half the difference.
        const double ev = needed();
        // apertureValue is 2 * log2(N). At EV 12 it is 5, which gives f/5.6; at EV 14 it is 6,
        // which gives f/8. The clamp keeps the lens within f/2.8 and f/22, and beyond that the
        // shutter speed takes up the rest.
        const double apertureValue = std::clamp((ev - 2.0) / 2.0, 2.0 * std::log2(2.8), 2.0 * std::log2(22.0));
        m.aperture = NearestAperture(std::exp2(apertureValue / 2.0));
        // Uses the aperture after rounding to a real lens step, so the shutter speed also evens
        // out the rounding error.
        m.shutter = NearestShutter(fNumber() * fNumber() / std::exp2(ev));
    }
    return m;
}

const char* SettingNoun(uint32_t capability)
{
    switch (capability) {
    case kShutterlaneCapability_ExposureMode: return "exposure mode";
    case kShutterlaneCapability_ShutterSpeed: return "shutter speed";
    case kShutterlaneCapability_Aperture: return "aperture";
    case kShutterlaneCapability_Iso: return "ISO sensitivity";
    case kShutterlaneCapability_ExposureCompensation: return "exposure compensation";
    case kShutterlaneCapability_WhiteBalance: return "white balance";
    case kShutterlaneCapability_ImageQuality: return "image quality";
    case kShutterlaneCapability_FocusMode: return "focus mode";
    default: return "setting";
    }
}

// The stored field of a setting the photographer can change.
std::string* FieldOf(uint32_t capability, CSimOptions& o)
{
    // The pointer leads into the caller's options and is good for as long as they live. Null tells
    // ChangeSetting that the capability is not one of these settings.
    switch (capability) {
    case kShutterlaneCapability_ExposureMode: return &o.exposureMode;
    case kShutterlaneCapability_ShutterSpeed: return &o.shutterSpeed;
    case kShutterlaneCapability_Aperture: return &o.aperture;
    case kShutterlaneCapability_Iso: return &o.iso;
    case kShutterlaneCapability_ExposureCompensation: return &o.exposureCompensation;
    case kShutterlaneCapability_WhiteBalance: return &o.whiteBalance;
    case kShutterlaneCapability_ImageQuality: return &o.imageQuality;
    case kShutterlaneCapability_FocusMode: return &o.focusMode;
    default: return nullptr;
    }
}

// Accepts the text only if it is a number to its end and lies within low and high, both included,
// so "12x" fails. strtol stops at the limits of long on overflow, which the range check then turns
// down. value may be overwritten even when the result is false.
bool ParseInt(const std::string& text, long low, long high, long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return end && *end == '\0' && value >= low && value <= high;
}

} // namespace

const std::vector<uint32_t>& SettingCapabilities()
{
    static const std::vector<uint32_t> caps = {
        kShutterlaneCapability_ExposureMode, kShutterlaneCapability_ShutterSpeed,
        kShutterlaneCapability_Aperture,     kShutterlaneCapability_Iso,
        kShutterlaneCapability_ExposureCompensation, kShutterlaneCapability_WhiteBalance,
        kShutterlaneCapability_ImageQuality, kShutterlaneCapability_FocusMode};
    return caps;
}

// Fills state with the list on offer, the index of the current entry and whether the client may
// change it. Shutter speed and aperture show the metered choice when the mode leaves them to the
// camera. Returns false, with state untouched, for other capabilities.
bool DescribeSetting(uint32_t capability, const CSimOptions& o, CSettingState& state)
{
    const std::string& mode = o.exposureMode;
    auto fixed = [&](const std::vector<std::string>& values, const std::string& current, bool settable) {
        state.values = values;
        state.current = IndexOf(values, current);
        state.settable = settable;
        return true;
    };
    switch (capability) {
    case kShutterlaneCapability_ExposureMode:
        return fixed(ExposureModes(), mode, false);
    case kShutterlaneCapability_ShutterSpeed: {
        const bool manual = mode == "M";
        const bool chosen = manual || mode == "S";
        // Bulb is on offer in manual mode alone. If it is stored while mode S is set, ShutterIndex
        // reports index 0, "30".
        state.values = ShutterTexts(manual);
        state.settable = chosen;
        state.current = manual ? IndexOf(state.values, o.shutterSpeed)
                               : uint32_t(chosen ? ShutterIndex(o.shutterSpeed) : Meter(o).shutter);
        return true;
    }
    case kShutterlaneCapability_Aperture: {
        const bool chosen = mode == "M" || mode == "A";
        state.values = Apertures();
        state.settable = chosen;
        state.current = chosen ? IndexOf(Apertures(), o.aperture) : uint32_t(Meter(o).aperture);
        return true;
    }
    case kShutterlaneCapability_Iso:
        return fixed(Isos(), o.iso, true);
    case kShutterlaneCapability_ExposureCompensation:
        return fixed(Compensations(), mode == "Auto" ? CompensationText(0) : o.exposureCompensation, mode != "Auto");
    case kShutterlaneCapability_WhiteBalance:
        return fixed(WhiteBalances(), o.whiteBalance, true);
    case kShutterlaneCapability_ImageQuality:
        return fixed(Qualities(), o.imageQuality, true);
    case kShutterlaneCapability_FocusMode:
        return fixed(FocusModes(), o.focusMode, true);
    default:
        return false;
    }
}

// Checks in a fixed order: known capability, then whether the mode allows a change, then whether
// the value is on offer. A locked setting is therefore refused even for a valid value. reason is
// filled for the last two and left alone for an unsupported capability. settingsChanges is not
// raised, unlike in SteerSetting.
int32_t ChangeSetting(uint32_t capability, const std::string& text, CSimOptions& o, std::string& reason)
{
    CSettingState state;
    std::string* field = FieldOf(capability, o);
    if (!field || !DescribeSetting(capability, o, state))
        return kNkMAIDResult_NotSupported;
    if (!state.settable) {
        if (capability == kShutterlaneCapability_ExposureMode)
            reason = "The exposure mode is set with the mode dial on the camera.";
        else
            reason = "The camera chooses the " + std::string(SettingNoun(capability)) + " in mode " +
                     o.exposureMode + ".";
        return kNkMAIDResult_Refused;
    }
    // The list depends on the mode, so Bulb is an invalid value in mode S although it is valid in
    // M.
    if (!Contains(state.values, text)) {
        reason = "\"" + text + "\" is not a " + SettingNoun(capability) + " the camera offers.";
        return kNkMAIDResult_InvalidParameter;
    }
    *field = text;
    SaveBodySettings(o);
    return kNkMAIDResult_NoError;
}

// Returns 0 when set, -2 for a bad value and -1 for a key it does not know. The exposure mode does
// not limit what can be set: Bulb is taken in any mode, and an aperture set in mode S is stored
// until the mode uses it.
int SteerSetting(const std::string& key, const std::string& value, CSimOptions& o)
{
    auto steer = [&](std::string& field, const std::vector<std::string>& values) {
        if (!Contains(values, value))
            return -2;
        field = value;
        ++o.settingsChanges;
        SaveBodySettings(o);
        return 0;
    };
    long number = 0;
    if (key == "ExposureMode")
        return steer(o.exposureMode, ExposureModes());
    if (key == "ShutterSpeed")
        return steer(o.shutterSpeed, ShutterTexts(true));
    if (key == "Aperture")
        return steer(o.aperture, Apertures());
    if (key == "Iso")
        return steer(o.iso, Isos());
    if (key == "ExposureCompensation")
        return steer(o.exposureCompensation, Compensations());
    if (key == "WhiteBalance")
        return steer(o.whiteBalance, WhiteBalances());
    if (key == "ImageQuality")
        return steer(o.imageQuality, Qualities());
    if (key == "FocusMode")
        return steer(o.focusMode, FocusModes());
    // The older switch for a JPEG beside the raw file.
    if (key == "Jpeg") {
        if (value != "0" && value != "1")
            return -2;
        o.imageQuality = value == "1" ? "RAW + JPEG fine" : "RAW";
        ++o.settingsChanges;
        SaveBodySettings(o);
        return 0;
    }
    // Light and lens position are taken over without raising settingsChanges or writing the
    // settings file.
    if (key == "SceneEv") {
        if (!ParseInt(value, -6, 20, number))
            return -2;
        o.sceneEv = double(number);
        return 0;
    }
    if (key == "FocusPosition" || key == "FocusTarget") {
        if (!ParseInt(value, 0, 1000, number))
            return -2;
        (key == "FocusPosition" ? o.focusPosition : o.focusTarget) = int32_t(number);
        return 0;
    }
    if (key == "AfPoint") {
        const size_t comma = value.find(',');
        long x = 0, y = 0;
        // Both halves are parsed before either is stored, so a bad y does not leave a half-changed
        // point. "320,213" is accepted, while "640,0" fails because x ends at 639.
        if (comma == std::string::npos || !ParseInt(value.substr(0, comma), 0, CLiveViewRenderer::kWidth - 1, x) ||
            !ParseInt(value.substr(comma + 1), 0, CLiveViewRenderer::kHeight - 1, y))
            return -2;
        o.afPointX = int32_t(x);
        o.afPointY = int32_t(y);
        ++o.settingsChanges;
        return 0;
    }
    return -1;
}

// -1 stands for no value, so a scene below 0 cannot be told apart from an unknown key. Jpeg is 1
// for any quality with a JPEG part, including those without a raw file.
int SteeredValue(const std::string& key, const CSimOptions& o)
{
    if (key == "Jpeg")
        return QualityJpegFactor(o.imageQuality) > 0 ? 1 : 0;
    if (key == "FocusPosition")
        return o.focusPosition;
    if (key == "FocusTarget")
        return o.focusTarget;
    if (key == "SceneEv")
        return o.sceneEv >= 0 ? int(o.sceneEv) : -1;
    return -1;
}

CExposure MeterExposure(const CSimOptions& o)
{
    const SMetered m = Meter(o);
    const SShutter& shutter = Shutters()[m.shutter];
    CExposure exposure;
    exposure.timeNumerator = shutter.seconds.numerator;
    exposure.timeDenominator = shutter.seconds.denominator;
    const double fNumber = FNumberOf(Apertures()[m.aperture]);
    // Rounded rather than cut off, because 5.6 has no exact binary form and the product could land
    // just below 56.
    exposure.fNumberTenths = uint32_t(std::lround(fNumber * 10));
    exposure.iso = m.iso;
    exposure.compensationThirds = m.compensationThirds;
    exposure.bulb = m.bulb;
    const std::string& mode = o.exposureMode;
    // The EXIF ExposureProgram codes: 1 manual, 2 normal program, 3 aperture priority, 4 shutter
    // priority. P and Auto share code 2.
    exposure.exifProgram = mode == "M" ? 1 : mode == "A" ? 3 : mode == "S" ? 4 : 2;
    // How many stops brighter than the scene's own value the picture gets; negative is darker.
    // Compensation is not taken out, so +1.0 shows up as about one stop. The default settings give
    // 12 - log2(5.6² * 125), about 0.06, which is the rounding to real steps, and manual f/5.6 at
    // 1/60 s gives about 1.1.
    exposure.offsetStops = o.sceneEv + std::log2(m.iso / 100.0) - std::log2(fNumber * fNumber / shutter.seconds.Value());
    return exposure;
}

bool QualityHasRaw(const std::string& quality)
{
    return quality.rfind("RAW", 0) == 0;
}

// Searches the whole text, so "JPEG normal" and "RAW + JPEG normal" both give 75. 0 means there is
// no JPEG part, which SteeredValue relies on.
int QualityJpegFactor(const std::string& quality)
{
    if (quality.find("JPEG fine") != std::string::npos)
        return 90;
    if (quality.find("JPEG normal") != std::string::npos)
        return 75;
    if (quality.find("JPEG basic") != std::string::npos)
        return 50;
    return 0;
}

CWhiteBalance WhiteBalanceOf(const std::string& name)
{
    // The scene is lit by daylight: a setting for warmer light cools the
    // picture, one for cooler light warms it. EXIF LightSource: 1 daylight,
    // 2 fluorescent, 3 tungsten, 4 flash, 10 cloudy, 11 shade.
    if (name == "Daylight")
        return {1.0f, 1.0f, 1.0f, 1, 1};
    if (name == "Cloudy")
        return {1.08f, 1.0f, 0.92f, 1, 10};
    if (name == "Shade")
        return {1.15f, 1.0f, 0.85f, 1, 11};
    if (name == "Incandescent")
        return {0.7f, 0.9f, 1.45f, 1, 3};
    if (name == "Fluorescent")
        return {0.85f, 1.0f, 1.2f, 1, 2};
    if (name == "Flash")
        return {1.02f, 1.0f, 0.98f, 1, 4};
    // "Auto" and unknown names get a default CWhiteBalance.
    return {};
}

// Distances on the lens scale of 0 to 1000, so ten large steps cross the full range. An unknown
// size gives 0, which means no movement.
int32_t FocusDriveStep(uint32_t size)
{
    switch (size) {
    case kShutterlaneFocusDrive_Small: return 5;
    case kShutterlaneFocusDrive_Medium: return 25;
    case kShutterlaneFocusDrive_Large: return 100;
    default: return 0;
    }
}

} // namespace simcam
