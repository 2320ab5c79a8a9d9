// Live view frame costs, in one run on the same frame:
//   bare     FreeImage's own decode of the JPEG from memory (the floor);
//   decode   CLiveViewFrame::DecodeInto: decode and copy into the bitmap;
//   paint    CImageStatic::Render of the bitmap into a 1000 x 700 target;
//   whole    fetch from the simulated camera running unpaced, decode under
//            the image lock, paint.
// Prints the median per frame in microseconds and the ratios to the bare
// decode, then the frames per second of the worker's loop (with its 10 ms
// pause) unpaced, the CPU time per frame with the camera paced at 30 fps, and
// heap allocations per frame counted across 1,000 frames.
#include "SimCameraLoad.h"
#include "TestJpeg.h"
#include "Version.h"
#include "camera/LiveViewFrame.h"
#include "camera/NKCamControl.h"
#include "display/ImageStatic.h"
#include "display/LiveViewBitmap.h"
#include "sim/SimCameraControl.h"

#include <FreeImage.h>
#include <QFile>
#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <functional>
#include <thread>
#include <vector>

// Every heap allocation of the process (glibc's malloc, which operator new
// uses too) is counted while counting is on.
extern "C" void* __libc_malloc(size_t size);
namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}
extern "C" void* malloc(size_t size)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double MicrosecondsOf(const std::function<void()>& run)
{
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

bool BareDecode(const std::vector<uint8_t>& jpeg)
{
    FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(jpeg.data()), DWORD(jpeg.size()));
    FIBITMAP* dib = FreeImage_LoadFromMemory(FIF_JPEG, memory, 0);
    FreeImage_CloseMemory(memory);
    if (!dib)
        return false;
    FreeImage_Unload(dib);
    return true;
}

long AllocationsPerFrame(int frames, const std::function<void()>& run)
{
    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < frames; ++i)
        run();
    g_counting = false;
    return g_allocations.load();
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(11, std::atoi(argv[1])) : 301;

    // The simulated camera, unpaced, with its usual 384-byte header.
    void* handle = nullptr;
    const SimCameraControlProc sim = bench::LoadSimCamera(handle);
    if (!sim)
        return 1;
    const QString modulePath = bench::SimCameraPath();
    sim("Reset", "1");
    sim("LiveViewFps", "0");
    CNKCamControl control;
    if (control.OpenModule(modulePath) != ERROR_SUCCESS || control.SelectSource() != ERROR_SUCCESS ||
        !control.StartLiveView()) {
        std::fprintf(stderr, "cannot start the simulated camera's live view\n");
        return 1;
    }

    CLiveViewFrame frame;
    CLiveViewBitmap bitmap;
    QImage target(1000, 700, QImage::Format_RGB32);
    CImageStatic::CRenderScratch scratch;
    if (control.GetLiveViewImage(frame) != ERROR_SUCCESS || !frame.DecodeInto(bitmap)) {
        std::fprintf(stderr, "no live view frame\n");
        return 1;
    }
    const std::vector<uint8_t> jpeg(frame.GetBuffer(), frame.GetBuffer() + frame.GetLength());
    std::printf("frame: %dx%d, JPEG %zu bytes, %d rounds\n", bitmap.GetWidth(), bitmap.GetHeight(), jpeg.size(),
                rounds);

    auto decode = [&] {
        bitmap.Lock();
        frame.DecodeInto(bitmap);
        bitmap.Unlock();
    };
    auto paint = [&] { CImageStatic::Render(target, &bitmap, scratch); };
    auto whole = [&] {
        frame.Clear();
        if (control.GetLiveViewImage(frame) == ERROR_SUCCESS)
            decode();
        paint();
    };

    // Interleaved, so drift in the machine's load touches all alike.
    auto fetch = [&] {
        frame.Clear();
        control.GetLiveViewImage(frame);
    };
    std::vector<double> bare, ours, painted, fetched, all;
    for (int i = 0; i < 5; ++i) {
        BareDecode(jpeg);
        whole();
    }
    for (int i = 0; i < rounds; ++i) {
        // Each goes first in every other round.
        if (i % 2 == 0) {
            bare.push_back(MicrosecondsOf([&] { BareDecode(jpeg); }));
            ours.push_back(MicrosecondsOf(decode));
        } else {
            ours.push_back(MicrosecondsOf(decode));
            bare.push_back(MicrosecondsOf([&] { BareDecode(jpeg); }));
        }
        painted.push_back(MicrosecondsOf(paint));
        fetched.push_back(MicrosecondsOf(fetch));
        all.push_back(MicrosecondsOf(whole));
    }
    const double mBare = Median(bare), mOurs = Median(ours), mPaint = Median(painted), mFetch = Median(fetched),
                 mAll = Median(all);
    std::printf("median per frame (us): bare decode %.0f | decode+copy %.0f (x%.3f) | paint 1000x700 %.0f | "
                "decode+copy+paint %.0f (x%.3f)\n",
                mBare, mOurs, mOurs / mBare, mPaint, mOurs + mPaint, (mOurs + mPaint) / mBare);
    std::printf("median per frame (us): fetch from the simulated camera (it renders and encodes each frame) %.0f | "
                "fetch+decode+paint %.0f (x%.3f)\n",
                mFetch, mAll, mAll / mBare);

    // The worker's loop, unpaced: fetch, decode, 10 ms pause.
    {
        const int frames = 100;
        const auto start = Clock::now();
        for (int i = 0; i < frames; ++i) {
            whole();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("worker loop unpaced (10 ms pause): %.1f frames/s\n", frames / seconds);
    }
    // CPU time per frame of the fetching thread with the camera at 30 fps.
    {
        sim("LiveViewFps", "30");
        const int frames = 60;
        whole();
        const double cpuStart = ThreadCpuMs();
        for (int i = 0; i < frames; ++i) {
            whole();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::printf("camera at 30 fps: %.2f ms CPU per frame on the worker thread\n",
                    (ThreadCpuMs() - cpuStart) / frames);
        sim("LiveViewFps", "0");
    }

    // Heap allocations per frame, 1,000 frames each.
    const int frames = 1000;
    const long aBare = AllocationsPerFrame(frames, [&] { BareDecode(jpeg); });
    const long aDecode = AllocationsPerFrame(frames, [&] {
        frame.SetData(nullptr, 0, jpeg.data(), uint32_t(jpeg.size()));
        decode();
    });
    const long aPaint = AllocationsPerFrame(frames, paint);
    std::printf("heap allocations per frame over %d frames: bare decode %.2f | decode+copy %.2f | paint %.2f\n",
                frames, double(aBare) / frames, double(aDecode) / frames, double(aPaint) / frames);
    const long aWhole = AllocationsPerFrame(200, whole);
    std::printf("fetch+decode+paint (module included, 200 frames): %.2f per frame\n", double(aWhole) / 200);

    control.StopLiveView();
    control.CloseModule();
    ::dlclose(handle);
    return 0;
}
