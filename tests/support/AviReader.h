#pragma once
// An AVI file as the tests read it back, chunk by chunk: the headers' frame
// count and sizes, the index, and every video frame's bytes.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstring>
#include <vector>

struct AviFile
{
    bool Riff = false;
    bool Indexed = false;      // an idx1 chunk after the movie data
    uint32_t IndexEntries = 0;
    uint32_t KeyEntries = 0;
    uint32_t TotalFrames = 0;  // from the main header
    uint32_t MainWidth = 0, MainHeight = 0;  // the main header's size
    uint32_t Compression = 0;  // the video format's four-character code
    uint32_t Width = 0, Height = 0;  // the video format's size
    std::vector<std::vector<uint8_t>> Frames;
};

namespace avireader {

inline uint32_t Le32(const QByteArray& data, qsizetype at)
{
    uint32_t value;
    std::memcpy(&value, data.constData() + at, 4);
    return value;
}

inline void WalkChunks(const QByteArray& data, qsizetype at, qsizetype end, AviFile& avi, bool inMovie)
{
    while (at + 8 <= end) {
        const QByteArray id = data.mid(at, 4);
        const qsizetype size = Le32(data, at + 4);
        const qsizetype body = at + 8;
        if (body + size > end)
            return; // truncated
        if (id == "LIST" && size >= 4) {
            WalkChunks(data, body + 4, body + size, avi, inMovie || data.mid(body, 4) == "movi");
        } else if (id == "avih" && size >= 40) {
            avi.TotalFrames = Le32(data, body + 16);
            avi.MainWidth = Le32(data, body + 32);
            avi.MainHeight = Le32(data, body + 36);
        } else if (id == "strf" && size >= 20) {
            avi.Width = Le32(data, body + 4);
            avi.Height = Le32(data, body + 8);
            avi.Compression = Le32(data, body + 16);
        } else if (id == "idx1") {
            avi.Indexed = true;
            avi.IndexEntries = uint32_t(size / 16);
            for (qsizetype e = 0; e + 16 <= size; e += 16)
                avi.KeyEntries += (Le32(data, body + e + 4) & 0x10) ? 1 : 0; // AVIIF_KEYFRAME
        } else if (inMovie && (id.endsWith("dc") || id.endsWith("db"))) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData() + body);
            avi.Frames.emplace_back(bytes, bytes + size);
        }
        at = body + size + (size & 1);
    }
}

} // namespace avireader

// Riff stays false when the file cannot be read or is no AVI.
inline AviFile ReadAvi(const QString& path)
{
    AviFile avi;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return avi;
    const QByteArray data = file.readAll();
    if (data.size() < 12 || !data.startsWith("RIFF") || data.mid(8, 4) != "AVI ")
        return avi;
    avi.Riff = true;
    avireader::WalkChunks(data, 12, qMin<qsizetype>(data.size(), 8 + avireader::Le32(data, 4)), avi, false);
    return avi;
}
