// The camera module over libgphoto2 end to end: shutterlane-cli with the
// build's copies of the module (bin/gphoto-mod) on the system's libgphoto2,
// whose only port driver is libgphoto2's own virtual USB camera (vusb.so,
// built with our patch by the CTest fixture gphoto_vusb, see
// tests/modules/gphoto/vcamera), posing as a body of every catalogue row the module
// serves. What the program stored is compared byte for byte with the camera's
// picture folder; what the camera was asked to do is read from its journal.
#include "AviReader.h"
#include "CliProcess.h"
#include "TestSupport.h"

#include <FreeImage.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <vector>

namespace {

constexpr int kExitNoCamera = 3;
constexpr int kExitCaptureFailed = 4;
constexpr int kExitInterrupted = 130;

// A body as the virtual camera poses: its model, the USB id libgphoto2's
// camera table gives it, the name libgphoto2 lists it under, its row's
// module file and features, and whether libgphoto2 offers it live view and
// an autofocus drive.
struct CBody
{
    const char* Model;
    const char* UsbId;
    const char* Listed;
    const char* ModuleFile;
    bool RowLiveView;
    bool RowAfCapture;
    bool LiveView;
    bool AfDrive;
};

// The D800 and one body of every other row.
const CBody kBodies[] = {
    {"D800", "04b0:042a", "Nikon DSC D800", "Type0006.md3", true, true, true, true},
    {"D4", "04b0:042b", "Nikon DSC D4", "Type0007.md3", true, true, true, true},
    {"D7000", "04b0:0428", "Nikon DSC D7000 (PTP mode)", "Type0004.md3", true, true, true, true},
    {"D90", "04b0:0421", "Nikon DSC D90 (PTP mode)", "Type0003.md3", true, true, true, true},
    {"D5100", "04b0:0429", "Nikon DSC D5100 (PTP mode)", "Type0005.md3", true, true, true, true},
    {"D700", "04b0:0422", "Nikon DSC D700 (PTP mode)", "Type0001.md3", true, true, true, true},
    {"D80", "04b0:0412", "Nikon DSC D80 (PTP mode)", "D80_Mod.md3", false, true, false, true},
    {"D200", "04b0:0410", "Nikon DSC D200 (PTP mode)", "D200_Mod.md3", false, false, false, false},
    {"D40", "04b0:0414", "Nikon DSC D40 (PTP mode)", "D40_Mod.md3", false, true, false, false},
    {"D3X", "04b0:0420", "Nikon DSC D3x (PTP mode)", "Type0002.md3", true, true, true, true},
    {"D70", "04b0:0406", "Nikon DSC D70 (PTP mode)", "D70_Mod.md3", false, false, false, false},
    {"D50", "04b0:040a", "Nikon D50 (PTP mode)", "D50_Mod.md3", false, false, false, false},
    {"D2X", "04b0:0408", "Nikon D2X SLR (PTP mode)", "D2_Mod.md3", false, false, false, false},
};
const CBody& kD800 = kBodies[0];

void PrintTo(const CBody& body, std::ostream* os)
{
    *os << body.Model;
}
const CBody& kD80 = kBodies[6];

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A real JPEG of width x height, its pattern from seed. No thumbnail in it:
// libgphoto2 cuts a live view frame at the first end-of-image marker.
QByteArray MakeJpeg(int width, int height, int seed)
{
    static const bool started = (FreeImage_Initialise(FALSE), true);
    (void)started;
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < width * 3; ++x)
            row[x] = BYTE((x * seed + y * 3 + (x / 3) * (y / 64) * seed) & 0xFF);
    }
    FIMEMORY* memory = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(FIF_JPEG, bitmap, memory, JPEG_QUALITYNORMAL);
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    const QByteArray jpeg(reinterpret_cast<const char*>(data), qsizetype(size));
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(bitmap);
    return jpeg;
}

// Bytes that stand for a raw file.
QByteArray RawBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    uint32_t x = 12345;
    for (char& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = char(x >> 16);
    }
    return bytes;
}

class VirtualCameraTest : public ::testing::Test
{
protected:
    QTemporaryDir Dir;
    QString Home;
    QString Pictures;
    QString Shots;
    QString Journal;
    // Variables of this test for the next runs (an empty value removes one).
    std::vector<std::pair<QString, QString>> Extra;

    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo::exists(QStringLiteral(VUSB_IOLIBS_DIR "/vusb.so")))
            << "libgphoto2's virtual camera is not built: run the CTest fixture (ctest -R gphoto_vusb), or "
               "tests/modules/gphoto/vcamera/build-vusb.sh " VUSB_DIR;
        ASSERT_TRUE(Dir.isValid());
        Home = Dir.filePath("home");
        Pictures = Dir.filePath("pictures");
        Shots = Dir.filePath("shots");
        Journal = Dir.filePath("journal");
        for (const QString& folder : {Home, Pictures, Shots})
            ASSERT_TRUE(QDir().mkpath(folder));
        // Three live view frames of another size than the view asks for;
        // a release copies the first.
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(WriteAll(Picture(i), MakeJpeg(1024, 768, i * 7)));
    }

    QString Picture(int number) const { return Pictures + QString::asprintf("/DSC_%04d.JPG", number); }
    QString RawPicture() const { return Pictures + "/DSC_0001.NEF"; }

    QProcessEnvironment Environment(const CBody& body) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // libgphoto2 keeps its settings under HOME, the program its own under XDG_CONFIG_HOME.
        env.insert("HOME", Home);
        env.insert("XDG_CONFIG_HOME", Home + "/.config");
        env.insert("IOLIBS", QStringLiteral(VUSB_IOLIBS_DIR));
        env.insert("VCAMERADIR", Pictures);
        env.insert("VCAMERA_JOURNAL", Journal);
        env.insert("VCAMERA_MODEL", body.Model);
        env.insert("VCAMERA_USBID", body.UsbId);
        env.insert("VCAMERA_LIVEVIEW", body.LiveView ? "1" : "0");
        env.insert("VCAMERA_AFDRIVE", body.AfDrive ? "1" : "0");
        for (const char* name : {"VCAMERA_CAPTUREMODE", "VCAMERA_FREESHOTS", "SHUTTERLANE_GPHOTO_KEEP_ON_CARD"})
            env.remove(name);
        for (const auto& [name, value] : Extra) {
            if (value.isEmpty())
                env.remove(name);
            else
                env.insert(name, value);
        }
        return env;
    }

    static QStringList Arguments(QStringList arguments)
    {
        return arguments << "--no-default-module-dirs" << "--module-dir" << QStringLiteral(GPHOTO_MODULE_DIR);
    }

    CCliRun Run(const CBody& body, const QStringList& arguments) const
    {
        return RunCli(Arguments(arguments), Environment(body));
    }

    CCliRun Capture(const CBody& body, QStringList more = {}) const
    {
        return Run(body, QStringList{"capture", "--folder", Shots, "--prefix", "p-"} + more);
    }

    // What the camera was asked to do since the journal was last cleared.
    QStringList JournalLines() const
    {
        return QString::fromLatin1(ReadAll(Journal)).split('\n', Qt::SkipEmptyParts);
    }
    QStringList Journaled(const char* action) const
    {
        QStringList names;
        for (const QString& line : JournalLines()) {
            if (line.startsWith(QLatin1String(action) + ' '))
                names << line.section(' ', 1);
        }
        return names;
    }
    void ClearJournal() const { QFile::remove(Journal); }

    QStringList ShotFiles() const { return FilesIn(Shots, "*"); }
    void ClearShots() const
    {
        for (const QString& name : ShotFiles())
            QFile::remove(Shots + "/" + name);
    }
};

// Two capture processes one after the other on the same camera (raw + JPEG):
// each stores and reports exactly the files of its own release, and every
// picture added to the camera's memory is taken from it.
TEST_F(VirtualCameraTest, TwoCapturesBackToBackEachStoreTheirOwnShot)
{
    ASSERT_TRUE(WriteAll(RawPicture(), RawBytes(1536 * 1024)));
    for (const char* number : {"0001", "0002"}) {
        SCOPED_TRACE(number);
        const CCliRun run = Capture(kD800);
        ASSERT_EQ(run.Code, 0) << qPrintable(Details(run));
        EXPECT_EQ(run.Out.count("Saved "), 2) << qPrintable(run.Out);
        for (const char* extension : {"nef", "jpg"})
            EXPECT_TRUE(run.Out.contains(QString("Saved %1/p-%2.%3 (").arg(Shots, number, extension)))
                << qPrintable(run.Out);
    }
    EXPECT_EQ(ShotFiles(), (QStringList{"p-0001.jpg", "p-0001.nef", "p-0002.jpg", "p-0002.nef"}));
    for (const QString& name : ShotFiles())
        EXPECT_TRUE(ReadAll(Shots + "/" + name) == ReadAll(name.endsWith(".nef") ? RawPicture() : Picture(1)))
            << qPrintable(name);
    EXPECT_EQ(Journaled("added").size(), 4);
    EXPECT_EQ(Journaled("deleted"), Journaled("added"));
}

// The side by side's check of its peer fails, and prints no ratio, on a body
// that announces no release: gphoto2 waits there for announcements that
// never come.
TEST_F(VirtualCameraTest, TheBenchmarksHealthCheckFailsOnACameraThatAnnouncesNothing)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VCAMERA_ANNOUNCE", "0");
    QProcess bench;
    bench.setProcessEnvironment(env);
    bench.start("bash", {QStringLiteral(VCAMERA_BENCH), QStringLiteral(BUILD_DIR), "--check"});
    ASSERT_TRUE(bench.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(bench.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(bench.readAllStandardError());
    EXPECT_EQ(bench.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(bench.exitCode(), 1) << qPrintable(out + err);
    // Ended at the check's bound, not merely slow.
    EXPECT_TRUE(out.contains("run 1: ended after")) << qPrintable(out);
    EXPECT_TRUE(err.contains("gphoto2 is not healthy on this camera")) << qPrintable(out + err);
    EXPECT_FALSE(out.contains("ratio")) << qPrintable(out);
}

// Every catalogue row: list names the body and its row, and a shot is stored
// as the camera's file. The rows that focus before the release release bodies
// without an autofocus drive too (the body focuses as it releases).
class VirtualBodyTest : public VirtualCameraTest, public ::testing::WithParamInterface<CBody>
{
};

TEST_P(VirtualBodyTest, ListNamesTheBodyAndItsRowAndAShotIsTheCamerasFile)
{
    const CBody& body = GetParam();
    const CCliRun list = Run(body, {"list"});
    ASSERT_EQ(list.Code, 0) << qPrintable(Details(list));
    EXPECT_TRUE(list.Out.contains(QString("Camera: %1\n").arg(body.Listed))) << qPrintable(list.Out);
    EXPECT_TRUE(list.Out.contains(QString("  Module file: %1  (").arg(body.ModuleFile))) << qPrintable(list.Out);
    EXPECT_TRUE(list.Out.contains(QString("  Live view: %1\n").arg(body.RowLiveView ? "yes" : "no")))
        << qPrintable(list.Out);
    EXPECT_TRUE(list.Out.contains(QString("  AF-capture: %1\n").arg(body.RowAfCapture ? "yes" : "no")))
        << qPrintable(list.Out);
    EXPECT_TRUE(list.Out.contains("  Battery: Battery 50%\n")) << qPrintable(list.Out);

    ClearJournal();
    const CCliRun shot = Capture(body);
    ASSERT_EQ(shot.Code, 0) << qPrintable(Details(shot));
    ASSERT_EQ(ShotFiles(), QStringList{"p-0001.jpg"});
    EXPECT_TRUE(ReadAll(Shots + "/p-0001.jpg") == ReadAll(Picture(1)));
    EXPECT_EQ(JournalLines().contains("autofocus"), body.AfDrive) << qPrintable(JournalLines().join('\n'));
    // Taken from the camera's memory once stored.
    EXPECT_EQ(Journaled("added").size(), 1);
    EXPECT_EQ(Journaled("deleted"), Journaled("added"));
}

INSTANTIATE_TEST_SUITE_P(EveryRow, VirtualBodyTest, ::testing::ValuesIn(kBodies),
                         [](const ::testing::TestParamInfo<CBody>& info) { return std::string(info.param.Model); });

TEST_F(VirtualCameraTest, TheD2hIsServedByNoRow)
{
    // libgphoto2 lists it, but its camera table gives it no capture.
    const CBody d2h{"D2H", "04b0:0404", "Nikon D2H SLR (PTP mode)", "D2_Mod.md3", false, false, false, false};
    const CCliRun list = Run(d2h, {"list"});
    EXPECT_EQ(list.Code, kExitNoCamera) << qPrintable(Details(list));
    EXPECT_TRUE(list.Out.contains("Camera: none")) << qPrintable(list.Out);
}

TEST_F(VirtualCameraTest, RawAndJpegAreTheCamerasFilesAndStayOnTheCardOnlyWhenAsked)
{
    ASSERT_TRUE(WriteAll(RawPicture(), RawBytes(1536 * 1024)));
    const CCliRun taken = Capture(kD800);
    ASSERT_EQ(taken.Code, 0) << qPrintable(Details(taken));
    EXPECT_EQ(ShotFiles(), (QStringList{"p-0001.jpg", "p-0001.nef"}));
    EXPECT_TRUE(ReadAll(Shots + "/p-0001.nef") == ReadAll(RawPicture()));
    EXPECT_TRUE(ReadAll(Shots + "/p-0001.jpg") == ReadAll(Picture(1)));
    EXPECT_EQ(Journaled("added").size(), 2);
    EXPECT_EQ(Journaled("deleted"), Journaled("added"));

    ClearJournal();
    Extra = {{"SHUTTERLANE_GPHOTO_KEEP_ON_CARD", "1"}};
    const CCliRun kept = Capture(kD800);
    ASSERT_EQ(kept.Code, 0) << qPrintable(Details(kept));
    EXPECT_EQ(ShotFiles(), (QStringList{"p-0001.jpg", "p-0001.nef", "p-0002.jpg", "p-0002.nef"}));
    EXPECT_TRUE(ReadAll(Shots + "/p-0002.nef") == ReadAll(RawPicture()));
    EXPECT_EQ(Journaled("added").size(), 2);
    EXPECT_TRUE(Journaled("deleted").isEmpty()) << qPrintable(JournalLines().join('\n'));
}

// libgphoto2 keeps the capture target in the user's own settings file, which
// every gphoto2 program of the user reads.
TEST_F(VirtualCameraTest, TheUsersGphotoSettingsAreLeftAsTheyWere)
{
    struct Case { const char* settings; const char* keepOnCard; const char* command; } cases[] = {
        {nullptr, "0", "list"},
        {nullptr, "0", "capture"},
        {"ptp2=capturetarget=card\n", "0", "capture"},
        {"gphoto2=model=Nikon DSC D800\nptp2=capturetarget=sdram\n", "1", "capture"},
    };
    const QString file = Home + "/.gphoto/settings";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.settings ? c.settings : "no settings") + " / keep " + c.keepOnCard);
        QDir(Home + "/.gphoto").removeRecursively();
        if (c.settings) {
            ASSERT_TRUE(QDir().mkpath(Home + "/.gphoto"));
            ASSERT_TRUE(WriteAll(file, c.settings));
        }
        ClearShots();
        Extra = {{"SHUTTERLANE_GPHOTO_KEEP_ON_CARD", c.keepOnCard}};
        const CCliRun run = QLatin1String(c.command) == QLatin1String("list") ? Run(kD800, {"list"}) : Capture(kD800);
        ASSERT_EQ(run.Code, 0) << qPrintable(Details(run));
        if (c.settings)
            EXPECT_EQ(ReadAll(file), QByteArray(c.settings));
        else
            EXPECT_FALSE(QFileInfo::exists(file)) << ReadAll(file).constData();
    }
}

TEST_F(VirtualCameraTest, ASeriesOfThreeStoresThreeShots)
{
    const CCliRun run = Capture(kD800, {"--count", "3", "--interval", "1"});
    ASSERT_EQ(run.Code, 0) << qPrintable(Details(run));
    EXPECT_EQ(ShotFiles(), (QStringList{"p-0001.jpg", "p-0002.jpg", "p-0003.jpg"}));
    for (const QString& name : ShotFiles())
        EXPECT_TRUE(ReadAll(Shots + "/" + name) == ReadAll(Picture(1))) << qPrintable(name);
    EXPECT_TRUE(run.Out.contains("3 of 3 images stored")) << qPrintable(run.Out);
    EXPECT_EQ(Journaled("added").size(), 3);
    EXPECT_EQ(Journaled("deleted"), Journaled("added"));
}

TEST_F(VirtualCameraTest, AFullCardIsACaptureFailureAndKeepsEveryEarlierShot)
{
    Extra = {{"VCAMERA_FREESHOTS", "2"}};
    const CCliRun run = Capture(kD800, {"--count", "3", "--interval", "1"});
    EXPECT_EQ(run.Code, kExitCaptureFailed) << qPrintable(Details(run));
    EXPECT_TRUE(run.Err.contains("Can't capture image!")) << qPrintable(run.Err);
    EXPECT_TRUE(JournalLines().contains("refused: store full")) << qPrintable(JournalLines().join('\n'));
    EXPECT_EQ(ShotFiles(), (QStringList{"p-0001.jpg", "p-0002.jpg"}));
    for (const QString& name : ShotFiles())
        EXPECT_TRUE(ReadAll(Shots + "/" + name) == ReadAll(Picture(1))) << qPrintable(name);
}

TEST_F(VirtualCameraTest, CtrlCDuringASeriesFinishesTheShotsOnTheirWay)
{
    ASSERT_TRUE(WriteAll(RawPicture(), RawBytes(3 * 1024 * 1024)));
    QProcess process;
    StartCli(process, Arguments({"capture", "--folder", Shots, "--prefix", "p-", "--count", "100", "--interval", "1"}),
             Environment(kD800));
    QString seen;
    ASSERT_TRUE(WaitForOutput(process, seen, "p-0001.jpg", 60000)) << qPrintable(seen);
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(60000));
    seen += QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), kExitInterrupted) << qPrintable(seen + err);

    // Every shot released is stored whole, raw file and JPEG.
    const QStringList raws = FilesIn(Shots, "*.nef");
    EXPECT_GE(raws.size(), 1);
    EXPECT_LT(raws.size(), 100);
    EXPECT_EQ(FilesIn(Shots, "*.jpg").size(), raws.size());
    EXPECT_EQ(seen.count("Saved "), ShotFiles().size()) << qPrintable(seen);
    for (const QString& raw : raws) {
        EXPECT_TRUE(ReadAll(Shots + "/" + raw) == ReadAll(RawPicture())) << qPrintable(raw);
        const QString jpeg = QString(raw).replace(".nef", ".jpg");
        EXPECT_TRUE(ReadAll(Shots + "/" + jpeg) == ReadAll(Picture(1))) << qPrintable(jpeg);
    }
    EXPECT_EQ(Journaled("added").size(), ShotFiles().size());
    EXPECT_FALSE(err.contains("did not arrive")) << qPrintable(err);
}

// The frames are the camera's JPEGs, and the file says how large they are
// (1024 x 768 here, not the 640 x 426 the view asks for).
TEST_F(VirtualCameraTest, ARecordingHoldsTheCamerasFramesAndDeclaresTheirSize)
{
    const CCliRun run = Run(kD800, {"record", "--seconds", "3", "--folder", Shots});
    ASSERT_EQ(run.Code, 0) << qPrintable(Details(run));
    const QStringList videos = FilesIn(Shots, "liveview-record-*.avi");
    ASSERT_EQ(videos.size(), 1) << qPrintable(ShotFiles().join(' '));
    const QString video = Shots + "/" + videos.first();
    const AviFile avi = ReadAvi(video);
    ASSERT_TRUE(avi.Riff);
    EXPECT_EQ(avi.MainWidth, 1024u);
    EXPECT_EQ(avi.MainHeight, 768u);
    EXPECT_EQ(avi.Width, 1024u);
    EXPECT_EQ(avi.Height, 768u);
    ASSERT_FALSE(avi.Frames.empty());
    EXPECT_EQ(avi.TotalFrames, avi.Frames.size());
    EXPECT_EQ(FfprobeFrames(video), int(avi.Frames.size()));

    std::set<QByteArray> cameraFrames;
    for (int i = 1; i <= 3; ++i)
        cameraFrames.insert(ReadAll(Picture(i)));
    std::set<QByteArray> seen;
    for (const auto& frame : avi.Frames) {
        const QByteArray bytes(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size()));
        EXPECT_TRUE(cameraFrames.count(bytes)) << "a frame of " << frame.size() << " bytes is none of the camera's";
        seen.insert(bytes);
    }
    EXPECT_EQ(seen.size(), cameraFrames.size());
    EXPECT_EQ(JournalLines(), (QStringList{"liveview on", "liveview off"}));
}

// Refused at once with the message, not after waiting for frames that never
// come.
TEST_F(VirtualCameraTest, LiveViewIsRefusedWithItsMessageWhereThereIsNone)
{
    CBody withoutLiveView = kD800;
    withoutLiveView.LiveView = false;
    struct Case { const char* what; CBody body; const char* message; } cases[] = {
        {"a row without live view", kD80, "The camera has no live view."},
        {"libgphoto2 offers none", withoutLiveView, "Live view could not be switched on."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CCliRun run = Run(c.body, {"record", "--seconds", "3", "--folder", Shots});
        EXPECT_EQ(run.Code, kExitCaptureFailed) << qPrintable(Details(run));
        EXPECT_TRUE(run.Err.contains(c.message)) << qPrintable(run.Err);
        EXPECT_FALSE(run.Err.contains("delivered no frames")) << qPrintable(run.Err);
        EXPECT_TRUE(FilesIn(Shots, "*.avi").isEmpty());
        EXPECT_TRUE(JournalLines().isEmpty()) << qPrintable(JournalLines().join('\n'));
    }
}

// The body's still capture modes as Nikon numbers them. The remote modes and
// timelapse release one frame over USB; mirror-up refuses with its message,
// once.
TEST_F(VirtualCameraTest, ShootingModesOfTheBody)
{
    struct Case { const char* value; const char* listed; } cases[] = {
        {"0x8013", "0 (capture and live view allowed)"},  // remote
        {"0x8014", "0 (capture and live view allowed)"},  // quick response remote
        {"0x8015", "0 (capture and live view allowed)"},  // delayed remote
        {"0x0003", "0 (capture and live view allowed)"},  // timelapse
        {"0x8012", "4 (mirror up: no capture)"},
    };
    for (const Case& c : cases) {
        Extra = {{"VCAMERA_CAPTUREMODE", c.value}};
        const CCliRun list = Run(kD800, {"list"});
        ASSERT_EQ(list.Code, 0) << c.value << qPrintable(Details(list));
        EXPECT_TRUE(list.Out.contains(QString("  Shooting mode: %1\n").arg(c.listed))) << c.value << qPrintable(list.Out);
    }

    Extra = {{"VCAMERA_CAPTUREMODE", "0x8013"}};
    const CCliRun remote = Capture(kD800);
    ASSERT_EQ(remote.Code, 0) << qPrintable(Details(remote));
    EXPECT_EQ(ShotFiles(), QStringList{"p-0001.jpg"});

    ClearJournal();
    Extra = {{"VCAMERA_CAPTUREMODE", "0x8012"}};
    const CCliRun mirrorUp = Capture(kD800);
    EXPECT_EQ(mirrorUp.Code, kExitCaptureFailed) << qPrintable(Details(mirrorUp));
    EXPECT_EQ(mirrorUp.Err.count("Camera is in Mirror Up mode."), 1) << qPrintable(mirrorUp.Err);
    EXPECT_EQ(mirrorUp.Err.count("Can't capture image!"), 1) << qPrintable(mirrorUp.Err);
    EXPECT_TRUE(Journaled("added").isEmpty());
    EXPECT_EQ(ShotFiles(), QStringList{"p-0001.jpg"});
}

} // namespace
