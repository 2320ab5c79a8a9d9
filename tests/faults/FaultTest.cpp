// Faults from outside in the middle of the work: the camera going away during
// a recording, a module that stops answering, a full disk under a recording,
// the capture folder deleted and the trigger port vanishing during a series,
// an update server that refuses or floods. Each must end without a hang and
// without losing a picture or the frames recorded so far.
#include "ViewFixture.h"

#include "UpdateCheck.h"
#include "recorder/MediaPlugins.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gst/gst.h>

#include <pty.h>
#include <unistd.h>

#include <functional>
#include <mutex>

namespace {

class FaultTest : public ViewFixture
{
protected:
    void SetUp() override
    {
        gst_init(nullptr, nullptr);
        RegisterOwnPlugins();
        ViewFixture::SetUp();
    }
    void TearDown() override
    {
        ViewFixture::TearDown();
        SetCompletionTimeoutMs(0);
    }

    template <typename Done> bool RunUntil(Done done, int timeoutMs = 15000) { return RunEventsUntil(done, timeoutMs); }

    void StartRecording()
    {
        SetSim("LiveViewFps", "0");
        View->OnCommand(ID_CAMERA_LIVEVIEW);
        ASSERT_TRUE(RunUntil([&] { return View->IsCommandEnabled(ID_FILE_RECORDLIVEVIEW); }));
        View->OnCommand(ID_FILE_RECORDLIVEVIEW);
        ASSERT_TRUE(View->Session.Recorder.IsRecording()) << qPrintable(Prompts.Texts().join("|"));
    }

    // Frames of the file's video stream as ffprobe counts them by reading
    // them (-1 when the file cannot be read), and whether its index is there.
    struct SProbe
    {
        long Frames = -1;
        bool Indexed = false;
    };
    static SProbe Probe(const QString& file)
    {
        SProbe result;
        QProcess probe;
        probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                "stream=nb_read_frames", "-of", "csv=p=0", file});
        if (!probe.waitForFinished(60000) || probe.exitCode() != 0)
            return result;
        bool ok = false;
        result.Frames = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toLong(&ok);
        if (!ok)
            result.Frames = -1;
        QFile f(file);
        if (f.open(QIODevice::ReadOnly))
            result.Indexed = f.readAll().contains("idx1");
        return result;
    }
};

TEST_F(FaultTest, CameraRemovedDuringARecordingLeavesAFinishedFileWithEveryPushedFrame)
{
    StartRecording();
    ASSERT_TRUE(RunUntil([&] { return View->Session.Recorder.GetFramesDelivered() > 20; }));
    SetSim("RemoveSource", "liveview");
    ASSERT_TRUE(RunUntil([&] { return !View->Session.CamControl.IsSourceSelected() && View->Session.LiveView.LiveViewRunning == 0; }));
    EXPECT_FALSE(View->Session.Recorder.IsRecording());
    EXPECT_EQ(Form.GetText(IDC_DEVICE), "Device: - No device selected -");

    const QString file = Shots + "/liveview-record-000000.avi";
    ASSERT_TRUE(QFileInfo::exists(file));
    const SProbe probe = Probe(file);
    EXPECT_TRUE(probe.Indexed);
    EXPECT_EQ(probe.Frames, long(View->Session.Recorder.GetFramesDelivered()));
}

TEST_F(FaultTest, ModuleThatNeverCompletesEndsEachCommandWithinTheBoundAndNothingIsLost)
{
    SetCompletionTimeoutMs(300);
    // A release the module never completes: the command gives up and says so.
    // The capture command already fails at its reads of the camera's state.
    SetSim("Hang", "1");
    View->OnCommand(ID_CAMERA_CAPTURE);
    EXPECT_TRUE(Prompts.Texts().contains("Can't capture image!")) << qPrintable(Prompts.Texts().join("|"));
    EXPECT_EQ(View->Session.CamControl.Capture(), uint32_t(ERROR_BAD_COMMAND)); // a release the module holds
    EXPECT_EQ(Sim("ShotCount", nullptr), 0);
    // Once the module answers again, its held work runs: the shot it took
    // arrives, under the first name.
    SetSim("Hang", "0");
    ASSERT_TRUE(PollUntilSaved(1));
    EXPECT_EQ(Sim("ShotCount", nullptr), 1);
    EXPECT_EQ(ShotFiles(), QStringList{"img-0001.nef"});

    // Live view whose module stops answering: the switch cannot read the
    // camera's state and returns within the bound; the worker's reads fail
    // within it too. Once the module answers again, frames come again and
    // live view switches off.
    SetSim("LiveViewFps", "0");
    View->OnCommand(ID_CAMERA_LIVEVIEW);
    ASSERT_TRUE(RunUntil([&] { return Sim("FramesServed", nullptr) > 3; }));
    SetSim("Hang", "1");
    View->OnCommand(ID_CAMERA_LIVEVIEW);
    SetSim("Hang", "0");
    const int served = Sim("FramesServed", nullptr);
    ASSERT_TRUE(RunUntil([&] { return Sim("FramesServed", nullptr) > served + 3; }));
    View->OnCommand(ID_CAMERA_LIVEVIEW);
    ASSERT_TRUE(RunUntil([&] { return View->Session.LiveView.LiveViewRunning == 0; }));
    View->OnDestroy(); // joins the worker
    View.reset();
}

// The record of a raster picture's first block: 24-bit rows, one per block.
MaidRasterInfo RasterBlock(uint32_t columns, uint32_t rows)
{
    MaidRasterInfo info{};
    info.ulKind = kNkMAIDDataKind_Image;
    info.ulBitsPerPixel = 24;
    info.ulColumns = columns;
    info.ulRows = rows;
    info.ulRowsInBlock = 1;
    info.ulRowBytes = columns * 3;
    return info;
}

TEST_F(FaultTest, RasterPictureAnnouncedLargerThan512MBIsRefusedWithoutTakingTheMemory)
{
    // 40000 rows of 24000 bytes (960 MB) announced by the first block's record.
    int32_t failure = 0;
    auto* transfer = new TransferRecord;
    transfer->pControl = &View->Session.CamControl;
    transfer->pFailure = &failure;
    MaidRasterInfo info = RasterBlock(8000, 40000);
    std::vector<uint8_t> row(info.ulRowBytes);
    EXPECT_EQ(OnDataChunk(transfer, &info, row.data()), kNkMAIDResult_OutOfMemory);
    EXPECT_EQ(transfer->pBuffer, nullptr);
    EXPECT_EQ(failure, kNkMAIDResult_OutOfMemory);
    EXPECT_TRUE(ShotFiles().isEmpty());
    delete transfer;
}

TEST_F(FaultTest, RasterPictureThatGrowsBetweenBlocksIsRefusedWithoutOverrunningItsBuffer)
{
    int32_t failure = 0;
    auto* transfer = new TransferRecord;
    transfer->pControl = &View->Session.CamControl;
    transfer->pFailure = &failure;
    MaidRasterInfo info = RasterBlock(4, 2); // rows of 12 bytes
    std::vector<uint8_t> rows(1200);
    EXPECT_EQ(OnDataChunk(transfer, &info, rows.data()), kNkMAIDResult_NoError); // a buffer for 24 bytes
    info.ulRows = 100; // the second block claims a picture of 1200 bytes
    info.ulStartRow = 1;
    info.ulRowsInBlock = 99;
    EXPECT_EQ(OnDataChunk(transfer, &info, rows.data()), kNkMAIDResult_FileNotCreated);
    EXPECT_EQ(transfer->pBuffer, nullptr);
    EXPECT_EQ(failure, kNkMAIDResult_FileNotCreated);
    EXPECT_TRUE(ShotFiles().isEmpty());
    delete transfer;
}

TEST_F(FaultTest, DiskFullDuringARecordingKeepsTheFramesWrittenAndLiveViewRuns)
{
    StartRecording();
    const QString file = Shots + "/liveview-record-000000.avi";
    {
        CFileSizeLimit limit(QFileInfo(file).size() + 300 * 1024);
        ASSERT_TRUE(limit.Active);
        // Live view runs on well past the point where the disk is full.
        const int served = Sim("FramesServed", nullptr);
        RunUntil([&] { return Sim("FramesServed", nullptr) > served + 100; });
        View->OnCommand(ID_FILE_STOPRECORDLIVEVIEW);
    }
    EXPECT_FALSE(View->Session.Recorder.IsRecording());
    // Live view goes on.
    const int served = Sim("FramesServed", nullptr);
    ASSERT_TRUE(RunUntil([&] { return Sim("FramesServed", nullptr) > served + 5; }));

    // The file is kept: every frame that reached the disk reads back. It has
    // no index (a full disk has no room for one); removing it would lose the
    // frames.
    ASSERT_TRUE(QFileInfo::exists(file));
    const SProbe probe = Probe(file);
    EXPECT_GT(probe.Frames, 0) << "the frames written before the disk was full stay readable";

    // The next recording works once there is room again. The count is read
    // under the lock the worker pushes under, so no push is half counted.
    const auto delivered = [this] {
        std::lock_guard lock(View->Session.LiveView.LiveViewImage);
        return View->Session.Recorder.GetFramesDelivered();
    };
    const uint64_t start = delivered();
    View->OnCommand(ID_FILE_RECORDLIVEVIEW);
    ASSERT_TRUE(View->Session.Recorder.IsRecording());
    ASSERT_TRUE(RunUntil([&] { return delivered() > start + 10; }));
    View->OnCommand(ID_FILE_STOPRECORDLIVEVIEW);
    const uint64_t end = delivered();
    const SProbe second = Probe(Shots + "/liveview-record-000001.avi");
    EXPECT_TRUE(second.Indexed);
    EXPECT_EQ(second.Frames, long(end - start));
}

class SeriesFaultTest : public FaultTest
{
protected:
    CScopedClock TestClock{QDateTime(QDate(2026, 12, 16), QTime(10, 0, 0))};

    void SetUp() override
    {
        FaultTest::SetUp();
        Form.SetText(IDC_SERIES_COUNT, "5");
        Form.SetText(IDC_INTERVAL, "60");
        Form.SetText(IDC_START_DELAY, "5");
        Form.SetChecked(IDC_START_IMMEDIATELY, true);
        Form.SetChecked(IDC_START_AFTER, false);
        Form.SetChecked(IDC_START_AT, false);
    }
    void Tick() { View->OnTimer(TIMER_CAPTURE); }
    void NextShot()
    {
        TestClock.AdvanceMs(60000);
        Tick();
    }
    int ShotCount() { return Sim("ShotCount", nullptr); }
};

TEST_F(SeriesFaultTest, CaptureFolderDeletedDuringASeriesStopsItAndThePictureWaitsOnTheCamera)
{
    View->OnCommand(ID_CAMERA_TIMER);
    Tick();
    ASSERT_TRUE(PollUntilSaved(1));
    NextShot(); // released; the folder goes before the picture is fetched
    ASSERT_EQ(ShotCount(), 2);
    ASSERT_TRUE(QDir(Shots).removeRecursively());
    PollFor(300);
    NextShot();
    EXPECT_FALSE(View->Session.Series.TimerRunning);
    EXPECT_EQ(ShotCount(), 2) << "no shot without a place for its picture";
    EXPECT_FALSE(Prompts.Texts().isEmpty());

    // The user makes the folder again: the second shot's picture arrives.
    ASSERT_TRUE(QDir().mkpath(Shots));
    ASSERT_TRUE(PollUntilSaved(2));
    EXPECT_EQ(ShotFiles(), QStringList{"img-0002.nef"});
}

// DTR and RTS through a pseudo-terminal whose other end goes away: from then
// on every line change fails as on an unplugged USB adapter.
class CVanishingLines : public ISerialLineDriver
{
public:
    int ChangeLines(int fd, bool, int) override
    {
        std::lock_guard lock(Lock);
        ++Calls;
        if (Gone) {
            errno = EIO;
            return -1;
        }
        return fd >= 0 ? 0 : -1;
    }
    std::mutex Lock;
    bool Gone = false;
    int Calls = 0;
};

TEST_F(SeriesFaultTest, TriggerPortVanishingDuringASeriesIsLoggedAndTheSeriesGoesOn)
{
    int master = -1, slave = -1;
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    CVanishingLines lines;
    EnableTrigger(name, lines, "10");

    View->OnCommand(ID_CAMERA_TIMER);
    ASSERT_TRUE(View->Session.Series.SerialPort.IsOpen());
    Tick();
    ASSERT_TRUE(PollUntilSaved(1));
    // The device goes: its other end closes and the lines fail.
    ::close(master);
    ::close(slave);
    {
        std::lock_guard lock(lines.Lock);
        lines.Gone = true;
    }
    NextShot();
    NextShot();
    ASSERT_TRUE(PollUntilSaved(3));
    EXPECT_TRUE(View->Session.Series.TimerRunning);
    EXPECT_EQ(ShotCount(), 3);
    View->OnCommand(ID_CAMERA_TIMER); // the stop closes the port without a hang
    EXPECT_FALSE(View->Session.Series.TimerRunning);
    EXPECT_FALSE(View->Session.Series.SerialPort.IsOpen());
    EXPECT_EQ(ShotFiles().size(), 3);
}

// A server on the loopback address that accepts and then does what it is told.
class CBadServer : public QTcpServer
{
public:
    std::function<void(QTcpSocket*)> OnRequest;
    QHash<QTcpSocket*, QByteArray> Pending;
    CBadServer()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    Pending[socket] += socket->readAll();
                    if (Pending[socket].contains("\r\n\r\n"))
                        OnRequest(socket);
                });
        });
    }
    QString Address() const
    {
        return QStringLiteral("http://127.0.0.1:%1/shutterlane/curversion.txt").arg(serverPort());
    }
};

TEST(UpdateServerFaultTest, RefusedClosedOrFloodedChecksEndWithAReason)
{
    const QString running = QStringLiteral("0.9.7.0");
    {
        // Nobody listens on the port any more: the connection is refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        CUpdateCheck check(QStringLiteral("http://127.0.0.1:%1/shutterlane/curversion.txt").arg(port));
        EXPECT_FALSE(check.CheckForUpdate(running));
        EXPECT_FALSE(check.GetFailureText().isEmpty());
    }
    {
        // The server takes the request and hangs up without an answer.
        CBadServer server;
        server.OnRequest = [](QTcpSocket* socket) { socket->abort(); };
        CUpdateCheck check(server.Address());
        check.TimeoutMs = 5000;
        EXPECT_FALSE(check.CheckForUpdate(running));
        EXPECT_FALSE(check.GetFailureText().isEmpty());
    }
    for (const bool announced : {true, false}) {
        // 10 MB: with its length announced, and streamed without a length.
        CBadServer server;
        const QByteArray body = "0.9.8.0\nhttps://dl.example/a\n" + QByteArray(10 * 1024 * 1024, 'x');
        server.OnRequest = [&](QTcpSocket* socket) {
            QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n";
            if (announced)
                head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
            socket->write(head + "\r\n" + body);
            socket->disconnectFromHost();
        };
        CUpdateCheck check(server.Address());
        check.TimeoutMs = 60000;
        EXPECT_FALSE(check.CheckForUpdate(running)) << announced;
        EXPECT_EQ(check.GetFailureText(), "The answer of the server is larger than 64 KiB.") << announced;
        EXPECT_TRUE(check.GetNewestVersion().isEmpty());
    }
}

} // namespace
