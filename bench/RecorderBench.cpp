// Live view recording speed: 300 frames of 640x426 JPEG through the recorder
// (in process, start to finished file), against writing the same bytes with
// one write per frame (the floor) and against `ffmpeg -c:v copy` of the same
// frames into an AVI (the peer, as a whole process). Prints medians and ratios.
//
// Two frame sets: frames about the size of a camera's live view frame
// (~40 KiB) and very small ones (~5 KiB), where the fixed cost per frame
// weighs most.
//
//   bench_recorder [rounds]      (default 9)
#include "JpegFrames.h"

#include "recorder/DShowRecorder.h"
#include "recorder/MediaPlugins.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

namespace {

constexpr int kFrames = 300;

int RunSet(const char* name, const std::vector<JpegFrame>& frames, int rounds, const QString& folder)
{
    size_t bytes = 0;
    for (const auto& f : frames)
        bytes += f.size();

    // ffmpeg reads the same frames as one MJPEG stream.
    const QString stream = folder + "/frames.mjpeg";
    {
        QFile out(stream);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        for (const auto& f : frames)
            out.write(reinterpret_cast<const char*>(f.data()), qint64(f.size()));
    }

    CDShowRecorder recorder;
    recorder.SetOutputPath(folder + "/liveview-record.avi");

    std::vector<double> recorderTotal, recorderPush, floorTotal, floorPush, peerTotal;
    for (int round = 0; round < rounds; ++round) {
        // The recorder: start, 300 pushes, stop (the file is finished).
        {
            const auto start = Clock::now();
            if (FAILED(recorder.StartRecording(640, 426, 24, 15.0))) {
                std::fprintf(stderr, "recording did not start\n");
                return 1;
            }
            const auto pushStart = Clock::now();
            for (const auto& f : frames)
                if (recorder.PushFrame(f.data(), int32_t(f.size())) != S_OK) {
                    std::fprintf(stderr, "a push failed\n");
                    return 1;
                }
            recorderPush.push_back(MsSince(pushStart));
            recorder.StopRecording();
            recorderTotal.push_back(MsSince(start));
            QFile::remove(recorder.GetFileName());
        }
        // The floor: the same bytes, one write per frame.
        {
            const QByteArray path = QFile::encodeName(folder + "/floor.bin");
            const auto start = Clock::now();
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0)
                return 1;
            const auto writeStart = Clock::now();
            for (const auto& f : frames)
                if (!WriteAll(fd, f.data(), f.size()))
                    return 1;
            floorPush.push_back(MsSince(writeStart));
            ::close(fd);
            floorTotal.push_back(MsSince(start));
            QFile::remove(QFile::decodeName(path));
        }
        // The peer: ffmpeg copying the frames into an AVI, whole process.
        {
            const QString out = folder + "/peer.avi";
            QProcess ffmpeg;
            const auto start = Clock::now();
            ffmpeg.start("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "mjpeg", "-framerate", "15", "-i", stream,
                                    "-c:v", "copy", out});
            if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
                std::fprintf(stderr, "ffmpeg failed: %s\n", ffmpeg.readAllStandardError().constData());
                return 1;
            }
            peerTotal.push_back(MsSince(start));
            QFile::remove(out);
        }
    }
    QFile::remove(stream);

    const double rec = Median(recorderTotal), recPush = Median(recorderPush);
    const double flo = Median(floorTotal), floPush = Median(floorPush);
    const double peer = Median(peerTotal);
    std::printf("%s: %d frames of 640x426 JPEG, %.1f KiB on average, %d rounds, medians:\n", name, kFrames,
                double(bytes) / kFrames / 1024.0, rounds);
    std::printf("  recorder, start to finished file  %8.2f ms  %7.1f us/frame\n", rec, rec * 1000 / kFrames);
    std::printf("  recorder, pushes only             %8.2f ms  %7.1f us/frame\n", recPush,
                recPush * 1000 / kFrames);
    std::printf("  floor, open to close              %8.2f ms  %7.1f us/frame\n", flo, flo * 1000 / kFrames);
    std::printf("  floor, writes only                %8.2f ms  %7.1f us/frame\n", floPush,
                floPush * 1000 / kFrames);
    std::printf("  ffmpeg -c:v copy (whole process)  %8.2f ms  %7.1f us/frame\n", peer, peer * 1000 / kFrames);
    std::printf("  ratios: recorder / floor, whole run %.2fx, per frame %.2fx (goal <= 2x); "
                "recorder / ffmpeg peer %.2fx (goal < 1x)\n",
                rec / flo, recPush / floPush, rec / peer);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;

    gst_init(nullptr, nullptr);
    if (!RegisterOwnPlugins()) {
        std::fprintf(stderr, "plugin folder %s missing\n", qPrintable(GetPluginFolder()));
        return 1;
    }
    const std::vector<JpegFrame> typical = MakeJpegFrames(kFrames, 640, 426, "pinwheel");
    const std::vector<JpegFrame> small = MakeJpegFrames(kFrames, 640, 426, "ball");
    if (int(typical.size()) != kFrames || int(small.size()) != kFrames) {
        std::fprintf(stderr, "could not encode the test frames\n");
        return 1;
    }
    QTemporaryDir temp;
    if (!temp.isValid())
        return 1;
    if (RunSet("live view sized frames", typical, rounds, temp.path()) != 0)
        return 1;
    return RunSet("small frames", small, rounds, temp.path());
}
