#pragma once
// Pictures of the simulated camera: the test card each shot delivers and the
// live view frames. Everything is drawn into FreeImage bitmaps with a small
// built-in font, so no font library or display is needed.

#include <FreeImage.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace simcam {

// A 24-bit FreeImage bitmap with simple drawing in top-down coordinates.
class CCanvas
{
public:
    CCanvas(uint32_t width, uint32_t height);
    ~CCanvas();
    CCanvas(const CCanvas&) = delete;
    CCanvas& operator=(const CCanvas&) = delete;

    bool IsValid() const { return m_dib != nullptr; }
    FIBITMAP* Bitmap() const { return m_dib; }
    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }

    void FillRect(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b);
    void FillCircle(int cx, int cy, int radius, uint8_t r, uint8_t g, uint8_t b);
    void Ring(int cx, int cy, int radius, int thickness, uint8_t r, uint8_t g, uint8_t b);
    // Text in the 5x7 font, each dot scale x scale pixels; returns the width drawn.
    int Text(int x, int y, int scale, const std::string& text, uint8_t r, uint8_t g, uint8_t b);
    static int TextWidth(int scale, const std::string& text);
    // Copies the pixels of a canvas or 24-bit bitmap of the same size.
    void CopyFrom(const CCanvas& other);
    void CopyFrom(FIBITMAP* other);

private:
    FIBITMAP* m_dib = nullptr;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
};

// The test card of one shot: colour bars, a grey ramp, a target, the camera
// name, the shot number and the time of the shot.
void DrawTestCard(CCanvas& canvas, const std::string& cameraName, uint32_t shot, std::time_t when);

// Scales the light of the picture by 2^stops and each channel by its gain,
// in linear light, as a longer exposure and the white balance do.
void ApplyExposure(CCanvas& canvas, double stops, float redGain, float greenGain, float blueGain);
// Softens the picture as a lens `steps` focus steps away from sharp does.
void Defocus(CCanvas& canvas, int steps);

bool EncodeJpeg(FIBITMAP* dib, int quality, std::vector<uint8_t>& out);
// 24-bit RGB rows, top row first.
void RasterRgb(FIBITMAP* dib, std::vector<uint8_t>& out);

// What the camera's state does to a live view frame: the lens out of focus
// by some steps, and the AF area drawn where it is (x < 0: not drawn).
struct CLiveViewLook
{
    int defocusSteps = 0;
    int afPointX = -1;
    int afPointY = -1;
};

// Live view frames: a still background drawn once, with a moving bar, a
// bouncing ball and the frame counter drawn over it for each frame.
class CLiveViewRenderer
{
public:
    static constexpr uint32_t kWidth = 640;
    static constexpr uint32_t kHeight = 426;

    explicit CLiveViewRenderer(const std::string& cameraName);
    // A colour JPEG of frame number frame.
    bool Render(uint32_t frame, std::vector<uint8_t>& jpeg, const CLiveViewLook& look = {});
    // The same picture as an 8-bit greyscale JPEG.
    bool RenderGrey(uint32_t frame, std::vector<uint8_t>& jpeg, const CLiveViewLook& look = {});

private:
    void Compose(uint32_t frame, const CLiveViewLook& look);

    CCanvas m_background;
    CCanvas m_frame;
};

} // namespace simcam
