#pragma once
// The simulated camera's memory card: a folder on disk that holds the card's
// DCIM tree (the key CardFolder of SimCameraControl.h). Shots are written to
// it as a body writes them to its card, /DCIM/100ND800/DSC_0001.NEF, and stay
// there when the program has taken their item; the card outlives the module
// and the process, as a real card outlives the computer's program.
//
// Card paths are what the camera calls its files: '/'-separated, starting at
// the card's root. Nothing outside the card's DCIM tree is ever read.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace simcam {

// A file of one shot on the camera.
struct SCameraFile
{
    std::string path;      // "/DCIM/100ND800/DSC_0001.NEF"
    uint32_t fileType = 0; // kNkMAIDFileType_...
};

// The card path of a shot's file: the number picks the folder and the name
// as a body's running file number does (9999 files a folder).
std::string ShotFilePath(uint32_t number, uint32_t fileType);

// The file type a card file's extension stands for (NEF, JPG, TIF), 0 for
// others.
uint32_t FileTypeOfPath(const std::string& path);

// The number the next shot gets on a card in folder: one past the highest
// DSC_NNNN of its DCIM tree, 1 on an empty card.
uint32_t NextFileNumberOnCard(const std::string& folder);

// Writes a file to the card whole or not at all (the camera finishes a file
// it has begun, even when the computer goes away), with the shot's time.
bool WriteCardFile(const std::string& folder, const std::string& path, const std::vector<uint8_t>& bytes,
                   std::time_t when);

// Every picture file on the card: "SIZE\tTIME\tPATH\n" lines, in path order.
std::string ListCard(const std::string& folder);

// Reads a card file; false when the path is no picture file of the card's
// DCIM tree.
bool ReadCardFile(const std::string& folder, const std::string& path, std::vector<uint8_t>& bytes);

} // namespace simcam
