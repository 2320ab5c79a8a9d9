#pragma once
#include <array>
#include <cstddef>

// One camera module of the catalogue. The cameras text only documents which
// models the module serves; no code reads it.
struct CCameraModuleEntry
{
    const char* Cameras;
    const char* ModuleFile;
    bool LiveView;
    bool AfCapture;
};

inline constexpr size_t kCameraModuleCount = 15;

// The fixed catalogue, in search order. The row index is what the setting
// LastModelIndex stores.
inline constexpr std::array<CCameraModuleEntry, kCameraModuleCount> CameraModuleTable{{
    {"D800, D800E", "Type0006.md3", true, true},
    {"D4", "Type0007.md3", true, true},
    {"D7000", "Type0004.md3", true, true},
    {"D90, D5000", "Type0003.md3", true, true},
    {"D5100", "Type0005.md3", true, true},
    {"D300(s), D700, D3(s)", "Type0001.md3", true, true},
    {"D80", "D80_Mod.md3", false, true},
    {"D200", "D200_Mod.md3", false, false},
    {"D40, D40x, D60", "D40_Mod.md3", false, true},
    {"D3x", "Type0002.md3", true, true},
    {"D70", "D70_Mod.md3", false, false},
    {"D50", "D50_Mod.md3", false, false},
    {"D2", "D2_Mod.md3", false, false},
    {"D1", "D1_Mod.md3", false, false},
    {"D100", "D100_Mod.md3", false, false},
}};
