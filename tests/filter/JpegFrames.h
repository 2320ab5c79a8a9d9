#pragma once
#include <cstdint>
#include <vector>

using JpegFrame = std::vector<uint8_t>;

// Real JPEG frames of width x height, each one different (a moving ball),
// encoded by GStreamer's jpegenc. Empty when the encoder is not available.
std::vector<JpegFrame> MakeJpegFrames(int count, int width = 640, int height = 426);
