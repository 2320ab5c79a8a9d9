#pragma once
#include <cstdint>
#include <vector>

using JpegFrame = std::vector<uint8_t>;

// Real JPEG frames of width x height, encoded by GStreamer's jpegenc from
// videotestsrc's pattern ("ball": a moving ball, every frame different and
// small; "pinwheel": a detailed picture about the size of a camera's live
// view frame). Empty when the encoder is not available.
std::vector<JpegFrame> MakeJpegFrames(int count, int width = 640, int height = 426, const char* pattern = "ball");
