/*
 * Keeps a camera's picture files in a folder on disk: turns a running number into a card path and
 * back, and writes, lists and reads the files. Nothing is held in memory between calls, so the
 * directory tree is the sole record of what the card contains. Paths handed in for writing or
 * reading pass IsDcimPath before they are used. A write fills a dot-named temporary file and
 * renames it, and Entries skips dot names, so listing and numbering do not see half-written files.
 */
#include "sim/SimCard.h"

#include "MaidInterface.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace simcam {

namespace {

constexpr uint32_t kFilesPerFolder = 9999;
constexpr const char* kFolderSuffix = "ND800";

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        // Hidden entries are the camera's files still being written.
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    // readdir gives names in no set order; sorting here is what puts the lines of ListCard in
    // order.
    std::sort(names.begin(), names.end());
    return names;
}

bool IsRegularFile(const std::string& path, struct stat& st)
{
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "DSC_0042.NEF" -> 42; 0 for other names.
uint32_t NumberOfName(const std::string& name)
{
    unsigned number = 0;
    char extension[8] = {};
    // The length check is needed because sscanf stops after three extension letters and would
    // accept a longer name; 4 + 4 + 1 + 3 makes 12.
    if (name.size() != 12 || std::sscanf(name.c_str(), "DSC_%4u.%3s", &number, extension) != 2)
        return 0;
    return number;
}

// A card path of the DCIM tree: "/DCIM/<folder>/<name>", no empty, "." or
// ".." part, so that it cannot name anything outside the card.
bool IsDcimPath(const std::string& path)
{
    // A NUL would end the path early in the system calls, so the file opened could differ from the
    // one whose extension was checked.
    if (path.rfind("/DCIM/", 0) != 0 || path.find('\0') != std::string::npos)
        return false;
    size_t parts = 0;
    size_t start = 1;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part(path.data() + start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        ++parts;
        // After the last part start exceeds the size and the loop ends; a trailing slash leaves
        // start equal to the size, which yields an empty part and a refusal.
        start = end + 1;
    }
    return parts == 3;
}

} // namespace

std::string ShotFilePath(uint32_t number, uint32_t fileType)
{
    const uint32_t index = number > 0 ? number - 1 : 0;
    const char* extension = fileType == kNkMAIDFileType_JPEG ? "JPG" : fileType == kNkMAIDFileType_TIFF ? "TIF" : "NEF";
    char path[64];
    // Number 9999 gives 100ND800/DSC_9999 and 10000 gives 101ND800/DSC_0001; after folder 999 the
    // modulo starts again at 100.
    std::snprintf(path, sizeof path, "/DCIM/%03u%s/DSC_%04u.%s", unsigned(100 + index / kFilesPerFolder % 900),
                  kFolderSuffix, unsigned(index % kFilesPerFolder + 1), extension);
    return path;
}

uint32_t FileTypeOfPath(const std::string& path)
{
    const size_t dot = path.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    for (char& c : extension)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    if (extension == "NEF")
        return kNkMAIDFileType_NEF;
    if (extension == "JPG")
        return kNkMAIDFileType_JPEG;
    if (extension == "TIF")
        return kNkMAIDFileType_TIFF;
    return 0;
}

uint32_t NextFileNumberOnCard(const std::string& folder)
{
    uint32_t highest = 0;
    const std::string dcim = folder + "/DCIM";
    for (const std::string& sub : Entries(dcim)) {
        unsigned folderNumber = 0;
        if (std::sscanf(sub.c_str(), "%3u", &folderNumber) != 1 || folderNumber < 100)
            continue;
        for (const std::string& name : Entries(dcim + "/" + sub)) {
            const uint32_t number = NumberOfName(name);
            // Undoes ShotFilePath: DSC_0001 in folder 101 is 1 * 9999 + 1 = 10000, so the next
            // number is 10001. Gaps are not refilled.
            if (number > 0)
                highest = std::max(highest, (folderNumber - 100) * kFilesPerFolder + number);
        }
    }
    return highest + 1;
}

bool WriteCardFile(const std::string& folder, const std::string& path, const std::vector<uint8_t>& bytes,
                   std::time_t when)
{
    if (folder.empty() || !IsDcimPath(path))
        return false;
    const std::string target = folder + path;
    const size_t slash = target.rfind('/');
    const std::string dir = target.substr(0, slash);
    ::mkdir(folder.c_str(), 0755);
    ::mkdir((folder + "/DCIM").c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    // In the target's own directory, so the rename stays within one file system and replaces the
    // target in one step.
    const std::string temp = dir + "/." + target.substr(slash + 1);
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!file.good()) {
            ::unlink(temp.c_str());
            return false;
        }
    }
    // Set before the rename, so that the file already carries the shot's time, which ListCard
    // reports, when its final name appears.
    const timeval times[2] = {{when, 0}, {when, 0}};
    ::utimes(temp.c_str(), times);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::string ListCard(const std::string& folder)
{
    std::string lines;
    if (folder.empty())
        return lines;
    const std::string dcim = folder + "/DCIM";
    for (const std::string& sub : Entries(dcim)) {
        for (const std::string& name : Entries(dcim + "/" + sub)) {
            const std::string path = "/DCIM/" + sub + "/" + name;
            struct stat st{};
            if (FileTypeOfPath(name) == 0 || !IsDcimPath(path) || !IsRegularFile(folder + path, st))
                continue;
            lines += std::to_string(uint64_t(st.st_size)) + '\t' + std::to_string(int64_t(st.st_mtime)) + '\t' +
                     path + '\n';
        }
    }
    return lines;
}

bool ReadCardFile(const std::string& folder, const std::string& path, std::vector<uint8_t>& bytes)
{
    struct stat st{};
    if (folder.empty() || !IsDcimPath(path) || FileTypeOfPath(path) == 0 || !IsRegularFile(folder + path, st))
        return false;
    std::ifstream file(folder + path, std::ios::binary);
    bytes.resize(size_t(st.st_size));
    file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    // If the file shrank after stat, gcount falls short and the call fails with bytes still at the
    // full size, so callers must go by the result.
    return file.good() || file.gcount() == std::streamsize(bytes.size());
}

} // namespace simcam
