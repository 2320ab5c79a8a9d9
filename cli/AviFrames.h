#pragma once
#include <QString>
#include <cstdint>

// The number of video frames in an AVI file: the compressed ("..dc") and
// uncompressed ("..db") chunks of its "movi" lists, extension parts included.
// -1 when the file cannot be read or is no AVI.
int64_t CountAviFrames(const QString& path);
