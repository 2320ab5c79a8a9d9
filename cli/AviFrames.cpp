/*
 * Counts the video frames of an AVI file by walking its tree of RIFF chunks, reading the chunk
 * headers and skipping the picture data. CountAviFrames checks the signature, then Walk calls
 * itself for each list, and all levels add to the one frames counter.
 */
#include "AviFrames.h"

#include <QFile>

#include <algorithm>

namespace {

uint32_t LittleEndian32(const char* bytes)
{
    // Read as unsigned, because a plain char may be signed and a byte of 0x80 or more would then
    // fill the higher bits.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Walks the chunks between begin and end; counts frames inside "movi".
bool Walk(QFile& file, int64_t begin, int64_t end, bool inMovi, int depth, int64_t& frames)
{
    if (depth > 8)
        return false;
    int64_t position = begin;
    while (position + 8 <= end) {
        char header[12];
        if (!file.seek(position) || file.read(header, 8) != 8)
            return false;
        const QByteArray id(header, 4);
        const int64_t size = LittleEndian32(header + 4);
        // Chunks are padded to an even length that size leaves out: size 5 at position 100 puts
        // the next chunk at 100 + 8 + 5 + 1 = 114.
        const int64_t next = position + 8 + size + (size & 1);
        if (id == "RIFF" || id == "LIST") {
            if (size < 4 || file.read(header + 8, 4) != 4)
                return false;
            const QByteArray type(header + 8, 4);
            // The end is clipped to the parent's, so a list claiming more than its parent holds is
            // not followed beyond it.
            if (!Walk(file, position + 12, std::min(position + 8 + size, end), inMovi || type == "movi", depth + 1,
                      frames))
                return false;
        } else if (inMovi && (id.endsWith("dc") || id.endsWith("db"))) {
            ++frames;
        }
        position = next;
    }
    return true;
}

} // namespace

int64_t CountAviFrames(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    char head[12];
    if (file.read(head, 12) != 12 || QByteArray(head, 4) != "RIFF" || QByteArray(head + 8, 4) != "AVI ")
        return -1;
    int64_t frames = 0;
    if (!Walk(file, 0, file.size(), false, 0, frames))
        return -1;
    return frames;
}
