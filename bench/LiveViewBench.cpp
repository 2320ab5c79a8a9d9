// Live view frame costs, in one run on the same frame:
//   bare     FreeImage's own decode of the JPEG from memory (the yardstick),
//            and libjpeg's alone into a buffer allocated once;
//   path     the displayed path: CLiveViewFrame::DecodeInto into the bitmap,
//            the worker's aids (CFrameAnalysis: histogram, peaking), and
//            CImageStatic::Render of the bitmap into a 1000 x 700 target with
//            the control's aids (grid, histogram, AF area, magnifier), for
//            aids off, histogram + peaking, and more;
//   whole    fetch from the simulated camera running unpaced, decode under
//            the image lock, paint.
// Prints the median per frame in microseconds and the ratios to the bare
// FreeImage decode, then the frames per second of the worker's loop (with
// its 10 ms pause) unpaced, the CPU time per frame with the camera paced at
// 30 fps, and heap allocations per frame counted across 1,000 frames with
// each aid. Last, the review: from a raw file stored to the review pane's
// first paint of it. Arguments: rounds (301), review shots (21).
#include "SimCameraLoad.h"
#include "TestJpeg.h"
#include "Version.h"
#include "base/AppContext.h"
#include "camera/LiveViewFrame.h"
#include "capture/CaptureSession.h"
#include "display/StoredPicture.h"
#include "view/ReviewPane.h"
#include "camera/NKCamControl.h"
#include "display/ImageAnalysis.h"
#include "display/ImageStatic.h"
#include "display/LiveViewAids.h"
#include "display/LiveViewBitmap.h"
#include "sim/SimCameraControl.h"

#include <FreeImage.h>
#include <QFile>
#include <QApplication>
#include <QTemporaryDir>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include <jpeglib.h>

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

// libjpeg's decode of the same frame with FreeImage's choices into a buffer
// allocated once: the least any decode of the frame costs.
bool BareLibjpegDecode(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>& pixels)
{
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGR;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info);
    const size_t pitch = (size_t(info.output_width) * 3 + 3) & ~size_t(3);
    if (pixels.size() < pitch * info.output_height)
        pixels.resize(pitch * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.data() + size_t(info.output_scanline) * pitch;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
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

// The review: shots of the simulated camera as raw files (2.9 MB), each timed
// from the transfer's end (the file is stored) to the review pane's first
// paint of it, with the pane shown beside nothing else. Also the reading of
// the file alone (decode, histogram, display copy, thumbnail, EXIF) on the
// reader thread.
bool ReviewLatency(SimCameraControlProc sim, int shots)
{
    QTemporaryDir dir;
    CAppSettings& settings = App().Settings;
    settings.SetImageFolder(dir.path());
    settings.SetImagePrefix(QStringLiteral("img-"));
    settings.LastModelIndex = 0;
    settings.ModuleFolders = QStringList{QStringLiteral(SHUTTERLANE_BINARY_DIR "/bin/mod")};
    settings.WriteIPTCBibble4 = 0;
    sim("Reset", "1");
    sim("CaptureDelayMs", "5");
    sim("BatteryDrainSeconds", "0");
    sim("ImageQuality", "RAW");

    CCaptureSession session;
    session.Open();
    if (session.Connect() != 0) {
        std::fprintf(stderr, "the simulated camera was not found for the review\n");
        return false;
    }
    Clock::time_point stored;
    QString storedPath;
    int64_t storedSize = 0;
    // Connected before the pane: the time is taken as the session announces
    // the stored file, before the pane hears of it.
    QObject::connect(&session, &CCaptureSession::TransferEnded, [&](const CTransferResult& result) {
        stored = Clock::now();
        if (!result.Files.empty()) {
            storedPath = result.Files.front().Path;
            storedSize = result.Files.front().Size;
        }
    });
    CReviewPane pane;
    pane.resize(360, 700);
    pane.show();
    pane.Follow(session);
    std::vector<double> latencies, reads;
    for (int i = 0; i < shots; ++i) {
        QString shownPath;
        Clock::time_point shown;
        const QMetaObject::Connection c = QObject::connect(&pane, &CReviewPane::Shown, [&](const QString& path) {
            shown = Clock::now();
            shownPath = path;
        });
        storedPath.clear();
        if (!session.Capture().Succeeded()) {
            std::fprintf(stderr, "shot %d failed\n", i + 1);
            return false;
        }
        const auto start = Clock::now();
        while ((shownPath.isEmpty() || shownPath != storedPath) && Clock::now() - start < std::chrono::seconds(20)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        QObject::disconnect(c);
        if (shownPath.isEmpty() || shownPath != storedPath) {
            std::fprintf(stderr, "shot %d was not reviewed\n", i + 1);
            return false;
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(shown - stored).count());
        reads.push_back(
            MicrosecondsOf([&] { ReadStoredPicture(storedPath, EStoredFileKind::Raw); }) / 1000.0);
    }
    session.Close();
    const double median = Median(latencies);
    std::printf("review of the simulated raw (%.1f MB), %d shots: file stored to picture shown median %.1f ms "
                "(min %.1f, max %.1f; goal 150 ms: %s) | reading the file alone median %.1f ms\n",
                double(storedSize) / 1e6, shots, median, *std::min_element(latencies.begin(), latencies.end()),
                *std::max_element(latencies.begin(), latencies.end()), median <= 150.0 ? "met" : "MISSED",
                Median(reads));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The review part uses the settings record in memory; nothing of the
    // user's store is read or written.
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(configHome.path() + QStringLiteral("/data")));
    QApplication app(argc, argv);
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

    // The live view aids as the window sets them; the AF area at the
    // simulated camera's default point.
    CFrameAnalysis analysis;
    CLiveViewAidState aids;
    aids.Analysis = &analysis;
    struct CSetup
    {
        const char* Name;
        bool Grid, Histogram, Peaking, AfArea;
        int Zoom;
        double Goal;  // 0: none
    };
    const CSetup setups[] = {
        {"aids off", false, false, false, false, 0, 1.3},
        {"histogram", false, true, false, false, 0, 0},
        {"peaking", false, false, true, false, 0, 0},
        {"histogram + peaking", false, true, true, false, 0, 1.6},
        {"grid + histogram + peaking + AF area", true, true, true, true, 0, 0},
        {"magnifier 2x + grid + histogram + peaking", true, true, true, false, 2, 0},
    };
    auto use = [&](const CSetup& setup) {
        analysis.HistogramOn = setup.Histogram;
        analysis.PeakingOn = setup.Peaking;
        aids.Grid = setup.Grid;
        aids.Histogram = setup.Histogram;
        aids.AfPoint = setup.AfArea ? std::optional<QPoint>(QPoint(320, 213)) : std::nullopt;
        aids.Zoom = setup.Zoom;
        aids.Centre = QPoint(100, 100);
    };
    // What the worker does with a frame under the image lock.
    auto decode = [&] {
        bitmap.Lock();
        if (frame.DecodeInto(bitmap))
            analysis.Apply(bitmap);
        bitmap.Unlock();
    };
    auto paint = [&] { CImageStatic::Render(target, &bitmap, scratch, &aids); };
    auto shown = [&] {
        decode();
        paint();
    };
    auto whole = [&] {
        frame.Clear();
        if (control.GetLiveViewImage(frame) == ERROR_SUCCESS)
            decode();
        paint();
    };
    auto fetch = [&] {
        frame.Clear();
        control.GetLiveViewImage(frame);
    };
    std::vector<uint8_t> pixels;
    auto bareTurbo = [&] { BareLibjpegDecode(jpeg, pixels); };

    // Interleaved, so drift in the machine's load touches all alike; the
    // bare decode goes first in every other round.
    constexpr size_t kSetups = std::size(setups);
    std::vector<double> bare, turbo, fetched, all;
    std::vector<double> decoded[kSetups], painted[kSetups], path[kSetups];
    use(setups[0]);
    for (int i = 0; i < 5; ++i) {
        BareDecode(jpeg);
        whole();
    }
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0)
            bare.push_back(MicrosecondsOf([&] { BareDecode(jpeg); }));
        for (size_t k = 0; k < kSetups; ++k) {
            use(setups[k]);
            frame.SetData(nullptr, 0, jpeg.data(), uint32_t(jpeg.size()));
            decoded[k].push_back(MicrosecondsOf(decode));
            painted[k].push_back(MicrosecondsOf(paint));
            path[k].push_back(MicrosecondsOf(shown));
        }
        if (i % 2 == 1)
            bare.push_back(MicrosecondsOf([&] { BareDecode(jpeg); }));
        turbo.push_back(MicrosecondsOf(bareTurbo));
        use(setups[0]);
        fetched.push_back(MicrosecondsOf(fetch));
        all.push_back(MicrosecondsOf(whole));
    }
    const double mBare = Median(bare);
    std::printf("median per frame (us): bare FreeImage decode %.0f | bare libjpeg decode %.0f (x%.3f)\n", mBare,
                Median(turbo), Median(turbo) / mBare);
    std::printf("displayed path, decode + aids + paint into 1000x700, median per frame against the bare FreeImage "
                "decode:\n");
    for (size_t k = 0; k < kSetups; ++k) {
        const double mPath = Median(path[k]);
        std::printf("  %-44s decode+aids %4.0f | paint %4.0f | together %4.0f us  x%.3f", setups[k].Name,
                    Median(decoded[k]), Median(painted[k]), mPath, mPath / mBare);
        if (setups[k].Goal > 0)
            std::printf("  (goal x%.1f: %s)", setups[k].Goal, mPath / mBare <= setups[k].Goal ? "met" : "MISSED");
        std::printf("\n");
    }
    use(setups[0]);
    frame.SetData(nullptr, 0, jpeg.data(), uint32_t(jpeg.size()));
    std::printf("median per frame (us): fetch from the simulated camera (it renders and encodes each frame) %.0f | "
                "fetch+decode+paint %.0f (x%.3f)\n",
                Median(fetched), Median(all), Median(all) / mBare);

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
    // The worker's loop with the camera at 30 fps, aids off and all on
    // (fetch, decode, aids, paint on one thread here): the frame rate held
    // and the CPU time per frame.
    for (const CSetup* setup : {&setups[0], &setups[std::size(setups) - 2]}) {
        use(*setup);
        sim("LiveViewFps", "30");
        const int frames = 60;
        whole();
        const double cpuStart = ThreadCpuMs();
        const auto start = Clock::now();
        for (int i = 0; i < frames; ++i) {
            whole();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("camera at 30 fps, %s: %.1f frames/s, %.2f ms CPU per frame on the worker thread\n",
                    setup->Name, frames / seconds, (ThreadCpuMs() - cpuStart) / frames);
        sim("LiveViewFps", "0");
    }
    use(setups[0]);

    // Heap allocations per frame, 1,000 frames each: the decoders alone, then
    // the displayed path with each aid. libjpeg allocates its working memory
    // for every picture it decodes; what the path allocates beyond the bare
    // libjpeg decode is ours.
    const int frames = 1000;
    const long aBare = AllocationsPerFrame(frames, [&] { BareDecode(jpeg); });
    const long aTurbo = AllocationsPerFrame(frames, bareTurbo);
    std::printf("heap allocations per frame over %d frames: bare FreeImage decode %.2f | bare libjpeg decode %.2f\n",
                frames, double(aBare) / frames, double(aTurbo) / frames);
    const CSetup each[] = {
        {"aids off", false, false, false, false, 0, 0},
        {"grid", true, false, false, false, 0, 0},
        {"histogram", false, true, false, false, 0, 0},
        {"peaking", false, false, true, false, 0, 0},
        {"AF area", false, false, false, true, 0, 0},
        {"magnifier 4x", false, false, false, false, 4, 0},
        {"all of them", true, true, true, true, 2, 0},
    };
    for (const CSetup& setup : each) {
        use(setup);
        shown(); // a new size of the magnifier's columns is set up once
        const long aDecode = AllocationsPerFrame(frames, [&] {
            frame.SetData(nullptr, 0, jpeg.data(), uint32_t(jpeg.size()));
            decode();
        });
        const long aPaint = AllocationsPerFrame(frames, paint);
        std::printf("  %-14s decode+aids %.2f | paint %.2f | ours beyond libjpeg's own: %.2f\n", setup.Name,
                    double(aDecode) / frames, double(aPaint) / frames, double(aDecode + aPaint - aTurbo) / frames);
    }
    use(setups[0]);
    const long aWhole = AllocationsPerFrame(200, whole);
    std::printf("fetch+decode+paint (module included, 200 frames): %.2f per frame\n", double(aWhole) / 200);

    control.StopLiveView();
    control.CloseModule();
    const bool reviewed = ReviewLatency(sim, argc > 2 ? std::max(5, std::atoi(argv[2])) : 21);
    ::dlclose(handle);
    return reviewed ? 0 : 1;
}
