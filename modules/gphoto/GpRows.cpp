/*
 * Ties a module file name to the cameras it serves, and turns the texts libgphoto2 gives into the
 * numbers the module works with. The file name selects a row of a constant table, and a camera
 * belongs to that row when one of the model words in its name is among the row's models. The other
 * functions stand alone and keep no state: text they don't recognise gives a fixed fallback value,
 * not an error.
 */
#include "gphoto/GpRows.h"

#include "gphoto/GphotoModuleControl.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <strings.h>

namespace gpcam {

namespace {

std::string Upper(std::string text)
{
    // The parameter is unsigned char because std::toupper is undefined for negative values, which
    // a plain char outside ASCII can have.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

std::string Trim(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return std::string();
    const size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// "1", "yes", "true" or "on"; anything else is false.
bool IsYes(const std::string& text)
{
    const std::string value = Upper(Trim(text));
    return value == "1" || value == "YES" || value == "TRUE" || value == "ON";
}

} // namespace

// The table lives as long as the module, so the pointers RowForModuleFile returns into it stay
// valid.
const std::vector<CGpRow>& Rows()
{
    // The D1 family (FireWire only) is not served: libgphoto2 reaches no D1.
    // Nor are the D100 and the D2H, which libgphoto2 can read but not release
    // (its camera table gives them no capture).
    static const std::vector<CGpRow> rows = {
        {"Type0006.md3", "D800 D800E", 384, true},
        {"Type0007.md3", "D4", 384, true},
        {"Type0004.md3", "D7000", 128, true},
        {"Type0003.md3", "D90 D5000", 64, true},
        {"Type0005.md3", "D5100", 128, true},
        {"Type0001.md3", "D300 D300S D700 D3 D3S", 64, true},
        {"D80_Mod.md3", "D80", 0, true},
        {"D200_Mod.md3", "D200", 0, false},
        {"D40_Mod.md3", "D40 D40X D60", 0, true},
        {"Type0002.md3", "D3X", 64, true},
        {"D70_Mod.md3", "D70 D70S", 0, false},
        {"D50_Mod.md3", "D50", 0, false},
        {"D2_Mod.md3", "D2HS D2X D2XS", 0, false},
    };
    return rows;
}

const CGpRow* RowForModuleFile(const std::string& fileName)
{
    for (const CGpRow& row : Rows()) {
        // Letter case is ignored, so "type0006.MD3" finds the first row. An unknown name, or an
        // empty one, gives null.
        if (strcasecmp(row.moduleFile, fileName.c_str()) == 0)
            return &row;
    }
    return nullptr;
}

// Picks the words made of a D, digits and optional letters: "Nikon DSC D800" gives only "D800",
// since "DSC" has no digit after its D. A name without "Nikon" gives none.
std::vector<std::string> ModelNames(const std::string& cameraName)
{
    std::vector<std::string> names;
    const std::string upper = Upper(cameraName);
    if (upper.find("NIKON") == std::string::npos)
        return names;
    std::istringstream words(upper);
    std::string word;
    while (words >> word) {
        if (word.size() < 2 || word[0] != 'D' || !std::isdigit(static_cast<unsigned char>(word[1])))
            continue;
        size_t i = 1;
        while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i])))
            ++i;
        while (i < word.size() && std::isalpha(static_cast<unsigned char>(word[i])))
            ++i;
        // A word with anything left over after the letters is dropped whole, not cut short.
        if (i == word.size())
            names.push_back(word);
    }
    return names;
}

bool RowServes(const CGpRow& row, const std::string& cameraName)
{
    std::istringstream models(row.models);
    std::vector<std::string> served;
    std::string model;
    while (models >> model)
        served.push_back(model);
    for (const std::string& name : ModelNames(cameraName)) {
        // Whole words are compared, so a row with "D3" does not take in a D300 or a D3X.
        if (std::find(served.begin(), served.end(), name) != served.end())
            return true;
    }
    return false;
}

uint32_t FileTypeOf(const std::string& fileName)
{
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos)
        return 0;
    // Only the part after the last dot counts, in either case: "a.jpg.nef" gives 4.
    const std::string extension = Upper(fileName.substr(dot + 1));
    if (extension == "NEF")
        return 4;
    if (extension == "JPG" || extension == "JPEG")
        return 1;
    if (extension == "TIF" || extension == "TIFF")
        return 2;
    return 0;
}

int32_t BatteryLevelOf(const std::string& text)
{
    const std::string value = Trim(text);
    if (value.size() < 2 || value.back() != '%')
        return 0;
    int32_t level = 0;
    for (size_t i = 0; i + 1 < value.size(); ++i) {
        // Stopping once level has passed 100 keeps a long row of digits from overflowing. "75%"
        // runs through 7 to 75, while "1000%" reaches 1000 and is refused after the loop.
        if (!std::isdigit(static_cast<unsigned char>(value[i])) || level > 100)
            return 0;
        level = level * 10 + (value[i] - '0');
    }
    if (level > 100)
        return 0;
    // "0%" is raised to 1, because 0 already means that the text was no percentage.
    return std::max(level, 1);
}

int32_t ShootingModeOf(const std::string& captureMode)
{
    const std::string mode = Upper(Trim(captureMode));
    // A release over USB takes one frame in the remote modes (they wait for
    // the infrared remote only) and in timelapse, as libgphoto2's own tools
    // release them.
    if (mode == "SINGLE SHOT" || mode == "SINGLE FRAME" || mode == "QUIET RELEASE" || mode == "REMOTE" ||
        mode == "QUICK RESPONSE REMOTE" || mode == "DELAYED REMOTE" || mode == "TIMELAPSE")
        return 0;
    if (mode == "CONTINUOUS LOW SPEED" || mode == "CONTINUOUS QUIET RELEASE")
        return 1;
    if (mode == "BURST" || mode == "CONTINUOUS HIGH SPEED")
        return 2;
    if (mode == "TIMER" || mode == "SELF-TIMER" || mode == "SELF TIMER")
        return 3;
    if (mode == "MIRROR UP")
        return 4;
    // An unknown mode is kept apart from 0, which stands for the single-frame modes.
    return -1;
}

bool KeepOnCard()
{
    // A variable that is set and not empty decides alone, even when it says no; the settings file
    // is then not opened.
    if (const char* env = std::getenv(GPHOTO_KEEP_ON_CARD_ENV); env && *env)
        return IsYes(env);
    std::string folder;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        folder = config;
    else if (const char* home = std::getenv("HOME"); home && *home)
        folder = std::string(home) + "/.config";
    else
        return false;
    // A file that cannot be opened yields no lines, so the answer stays false.
    std::ifstream file(folder + "/shutterlane/gphoto.conf");
    std::string line;
    bool keep = false;
    while (std::getline(file, line)) {
        const std::string text = Trim(line);
        if (text.empty() || text[0] == '#')
            continue;
        const size_t equals = text.find('=');
        // Case and blanks around the key don't matter, so "Keep-On-Card = yes" counts. When the
        // key appears more than once, the last line wins.
        if (equals != std::string::npos && Upper(Trim(text.substr(0, equals))) == "KEEP-ON-CARD")
            keep = IsYes(text.substr(equals + 1));
    }
    return keep;
}

} // namespace gpcam
