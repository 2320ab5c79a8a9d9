// Transfer: a 50 MB raw picture (NEF) from the simulated camera module into
// the capture folder, against writing the same bytes to a file in one go
// (the floor), in one run. Goal: at least 0.8 x the floor's throughput.
//
// The simulated module hands over one block per asynchronous step, and the
// program steps the module every 10 ms while it waits; so the block size sets
// how many steps a picture takes. The run covers the module's default block
// and larger ones.
//
//   bench_transfer [repeats]
#include "SimViewBench.h"

#include "base/Prompt.h"
#include "camera/MaidCommands.h"

#include <QCoreApplication>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace bench;

namespace {

double WriteOnceMs(const QString& path, const QByteArray& bytes)
{
    const auto start = Clock::now();
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    const double ms = Ms(Clock::now() - start);
    ::unlink(QFile::encodeName(path).constData());
    return ok ? ms : -1;
}

// The same, but the bytes first go into a freshly allocated buffer, as a
// transfer gathers a picture before storing it: shows what touching new
// memory costs on this machine.
double CopyThenWriteOnceMs(const QString& path, const QByteArray& bytes)
{
    const auto start = Clock::now();
    std::unique_ptr<char[]> buffer(new char[size_t(bytes.size())]);
    std::memcpy(buffer.get(), bytes.constData(), size_t(bytes.size()));
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    const bool ok = ::write(fd, buffer.get(), size_t(bytes.size())) == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    const double ms = Ms(Clock::now() - start);
    ::unlink(QFile::encodeName(path).constData());
    return ok ? ms : -1;
}

double MBps(qint64 bytes, double ms)
{
    return ms > 0 ? double(bytes) / 1e6 / (ms / 1000.0) : 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
    QCoreApplication app(argc, argv);
    SetPrompt(nullptr);

    CSimView sim;
    if (!sim.Open())
        return 1;
    // 4096 x 4096 pixels of 24 bits: a 50 MB uncompressed NEF.
    sim.Set("PictureWidth", "4096");
    sim.Set("PictureHeight", "4096");
    sim.Set("CaptureDelayMs", "0");
    // Only the transfer is timed here; the release pause is not.
    CShutterlaneView& view = *sim.View;

    std::printf("Transfer of a 50 MB NEF from the simulated camera into the capture folder (stored whole, with "
                "fsync), against one write of the same bytes with fsync (floor); median of %d\n\n",
                repeats);
    std::printf("%12s %10s %12s %12s %12s %12s %8s\n", "block", "NEF bytes", "transfer ms", "MB/s", "floor ms",
                "floor MB/s", "ratio");

    for (const char* block : {"262144", "4194304", "16777216", "67108864"}) {
        sim.Set("BlockSize", block);
        std::vector<double> transfer, floor, copyFloor, whole;
        qint64 bytes = 0;
        for (int i = 0; i < repeats; ++i) {
            const uint32_t saved = view.Session.CamControl.ImagesSaved;
            view.OnCommand(ID_CAMERA_CAPTURE);
            const auto poll = Clock::now();
            view.OnTimer(TIMER_CAMERA_POLL);
            const auto end = Clock::now();
            if (view.Session.CamControl.ImagesSaved != saved + 1) {
                std::fprintf(stderr, "the picture was not stored\n");
                return 1;
            }
            // From the first block (the module has made the picture) to the
            // picture stored whole.
            transfer.push_back(Ms(end - sim.Form.FirstBlock));
            whole.push_back(Ms(end - poll));
            const QString path = sim.Form.GetText(IDC_LAST_PATH);
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                return 1;
            const QByteArray picture = f.readAll();
            f.close();
            bytes = picture.size();
            QFile::remove(path);
            floor.push_back(WriteOnceMs(sim.Dir.filePath(QStringLiteral("floor.nef")), picture));
            copyFloor.push_back(CopyThenWriteOnceMs(sim.Dir.filePath(QStringLiteral("floor.nef")), picture));
        }
        const double t = Median(transfer), fl = Median(floor);
        std::printf("%12s %10lld %12.1f %12.1f %12.1f %12.1f %7.2fx\n", block, (long long)bytes, t, MBps(bytes, t), fl,
                    MBps(bytes, fl), fl > 0 && t > 0 ? fl / t : 0.0);
        std::printf("%12s %10s %12.1f %12s (the whole poll, with the module making the picture)\n", "", "",
                    Median(whole), "");
        std::printf("%12s %10s %12s %12s %12.1f %12.1f %7.2fx (floor with a copy into a new buffer first)\n", "", "",
                    "", "", Median(copyFloor), MBps(bytes, Median(copyFloor)),
                    Median(copyFloor) > 0 && t > 0 ? Median(copyFloor) / t : 0.0);
    }
    std::printf("\nratio = transfer throughput / floor throughput (goal >= 0.80)\n");
    return 0;
}
