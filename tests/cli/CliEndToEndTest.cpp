// shutterlane-cli end to end: the real executable with the simulated camera,
// a settings store in a temporary home and a temporary capture folder.
#include "Version.h"
#include "base/AppSettings.h"
#include "display/StoredPicture.h"
#include "iptc/IPTCData.h"
#include "CliProcess.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <pty.h>
#include <unistd.h>

namespace {

constexpr int kExitBadArguments = 2;
constexpr int kExitNoCamera = 3;
constexpr int kExitInterrupted = 130;

using CRun = CCliRun;

class CliTest : public ::testing::Test
{
protected:
    QTemporaryDir Dir;
    QString Home;
    QString Shots;
    QString SimConfig;

    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        Home = Dir.filePath("home");
        Shots = Dir.filePath("shots");
        SimConfig = Dir.filePath("sim.conf");
        ASSERT_TRUE(QDir().mkpath(Home));
        ASSERT_TRUE(QDir().mkpath(Shots));
        WriteSim("CaptureDelayMs=5\nBatteryDrainSeconds=0\n");
    }

    static QString Program() { return CliProgram(); }
    QString SettingsFile() const { return Home + "/Kestrova/Shutterlane.conf"; }

    void WriteSim(const QByteArray& text)
    {
        QFile f(SimConfig);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    // The store the program reads: the same file QSettings uses under XDG_CONFIG_HOME.
    std::unique_ptr<QSettings> Store() const
    {
        return std::make_unique<QSettings>(SettingsFile(), QSettings::IniFormat);
    }

    void StoreFolderAndPrefix(const QString& folder, const QString& prefix)
    {
        auto s = Store();
        s->setValue("config/ImageFolder", folder);
        s->setValue("config/ImagePrefix", prefix);
        s->sync();
    }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", Home);
        env.insert("SHUTTERLANE_SIM_CONFIG", SimConfig);
        return env;
    }

    void Start(QProcess& process, const QStringList& arguments) const
    {
        StartCli(process, arguments, Environment());
    }

    CRun Run(const QStringList& arguments, int timeoutMs = 120000) const
    {
        return RunCli(arguments, Environment(), timeoutMs);
    }

    static QStringList Files(const QString& folder, const QString& pattern) { return FilesIn(folder, pattern); }
};

TEST_F(CliTest, ListNamesTheSimulatedCameraAndItsModule)
{
    const CRun run = Run({"list"});
    ASSERT_EQ(run.Code, 0) << qPrintable(Details(run));
    EXPECT_TRUE(run.Out.contains("Camera: Simulated D800")) << qPrintable(run.Out);
    EXPECT_TRUE(run.Out.contains(CAppSettings::GetAppFolder() + "/mod/Type0006.md3")) << qPrintable(run.Out);
    EXPECT_TRUE(run.Out.contains("Battery: Battery 80%")) << qPrintable(run.Out);
    EXPECT_TRUE(run.Out.contains("Live view: yes")) << qPrintable(run.Out);
    EXPECT_TRUE(run.Out.contains("AF-capture: yes")) << qPrintable(run.Out);

    // --quiet: the answer is the exit code alone.
    const CRun quiet = Run({"list", "--quiet"});
    EXPECT_EQ(quiet.Code, 0);
    EXPECT_TRUE(quiet.Out.isEmpty()) << qPrintable(quiet.Out);
}

TEST_F(CliTest, NoModuleFolderMeansNoCamera)
{
    const QString empty = Dir.filePath("no-modules");
    ASSERT_TRUE(QDir().mkpath(empty));
    for (const QStringList& arguments : {QStringList{"capture", "--no-default-module-dirs", "--module-dir", empty},
                                         QStringList{"list", "--no-default-module-dirs"},
                                         QStringList{"record", "--seconds", "1", "--no-default-module-dirs"}}) {
        const CRun run = Run(arguments);
        EXPECT_EQ(run.Code, kExitNoCamera) << qPrintable(arguments.join(' ') + "\n" + Details(run));
        EXPECT_TRUE(run.Err.contains("No camera found")) << qPrintable(run.Err);
        EXPECT_TRUE(Files(Shots, "*").isEmpty());
    }
    // The module folder given first is where the camera is found.
    const CRun found = Run({"list", "--no-default-module-dirs", "--module-dir", CAppSettings::GetAppFolder() + "/mod"});
    EXPECT_EQ(found.Code, 0) << qPrintable(Details(found));
}

TEST_F(CliTest, OneShotUsesTheStoredSettingsAndNeverStoresOverrides)
{
    StoreFolderAndPrefix(Shots, "tl-");
    const CRun first = Run({"capture"});
    ASSERT_EQ(first.Code, 0) << qPrintable(Details(first));
    EXPECT_EQ(Files(Shots, "*"), QStringList{"tl-0001.nef"});
    EXPECT_TRUE(first.Out.contains("Saved " + Shots + "/tl-0001.nef")) << qPrintable(first.Out);
    // The core's own diagnostic lines stay off standard output.
    EXPECT_FALSE(first.Out.contains("Image object")) << qPrintable(first.Out);

    QFile store(SettingsFile());
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    const QByteArray before = store.readAll();
    store.close();

    const QString other = Dir.filePath("other");
    ASSERT_TRUE(QDir().mkpath(other));
    const CRun second = Run({"capture", "--folder", other, "--prefix", "x_", "--index", "7", "--digits", "3"});
    ASSERT_EQ(second.Code, 0) << qPrintable(Details(second));
    EXPECT_EQ(Files(other, "*"), QStringList{"x_007.nef"});

    // Without --overwrite a taken name is skipped; with it the name is reused.
    const CRun third = Run({"capture", "--folder", other, "--prefix", "x_", "--index", "7", "--digits", "3"});
    ASSERT_EQ(third.Code, 0) << qPrintable(Details(third));
    EXPECT_EQ(Files(other, "*"), (QStringList{"x_007.nef", "x_008.nef"}));
    const CRun fourth =
        Run({"capture", "--folder", other, "--prefix", "x_", "--index", "7", "--digits", "3", "--overwrite", "--af"});
    ASSERT_EQ(fourth.Code, 0) << qPrintable(Details(fourth));
    EXPECT_EQ(Files(other, "*"), (QStringList{"x_007.nef", "x_008.nef"}));

    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    EXPECT_EQ(store.readAll(), before) << "the stored settings changed";
}

TEST_F(CliTest, SeriesOfThreeLeavesThreePicturesWithSidecars)
{
    {
        auto s = Store();
        CIPTCData defaults;
        defaults.SetCaption("Harbour at dawn");
        defaults.SetCity("Kiel");
        defaults.SaveToProfile(*s);
        s->sync();
    }
    const CRun run = Run({"capture", "--count", "3", "--interval", "1", "--sidecar", "--folder", Shots, "--prefix",
                          "s-"});
    ASSERT_EQ(run.Code, 0) << qPrintable(Details(run));
    EXPECT_EQ(Files(Shots, "*.nef"), (QStringList{"s-0001.nef", "s-0002.nef", "s-0003.nef"}));
    EXPECT_EQ(Files(Shots, "*.bib"), (QStringList{"s-0001.nef.bib", "s-0002.nef.bib", "s-0003.nef.bib"}));
    QFile sidecar(Shots + "/s-0002.nef.bib");
    ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
    const QByteArray text = sidecar.readAll();
    EXPECT_TRUE(text.contains("Harbour at dawn")) << text.constData();
    EXPECT_TRUE(text.contains("Kiel")) << text.constData();
    // Not a terminal: one plain status line per step of the series.
    EXPECT_EQ(run.Out.count("1 of 3 images"), 1) << qPrintable(run.Out);
    EXPECT_EQ(run.Out.count("2 of 3 images"), 1) << qPrintable(run.Out);
    EXPECT_FALSE(run.Out.contains('\r')) << qPrintable(run.Out);
    EXPECT_TRUE(run.Out.contains("3 of 3 images stored")) << qPrintable(run.Out);

    // A raw file and a JPEG from one shot: both reported, the raw file's sidecar too.
    const QString pair = Dir.filePath("pair");
    ASSERT_TRUE(QDir().mkpath(pair));
    WriteSim("CaptureDelayMs=5\nBatteryDrainSeconds=0\nJpeg=1\n");
    const CRun both = Run({"capture", "--sidecar", "--folder", pair});
    ASSERT_EQ(both.Code, 0) << qPrintable(Details(both));
    EXPECT_EQ(Files(pair, "*"), (QStringList{"img-0001.jpg", "img-0001.nef", "img-0001.nef.bib"}));
    for (const char* name : {"img-0001.nef (", "img-0001.jpg (", "img-0001.nef.bib"})
        EXPECT_TRUE(both.Out.contains(pair + "/" + name)) << name << "\n" << qPrintable(both.Out);
    WriteSim("CaptureDelayMs=5\nBatteryDrainSeconds=0\n");

    // Without --sidecar no sidecar is written.
    const QString plain = Dir.filePath("plain");
    ASSERT_TRUE(QDir().mkpath(plain));
    const CRun none = Run({"capture", "--folder", plain});
    ASSERT_EQ(none.Code, 0) << qPrintable(Details(none));
    EXPECT_TRUE(Files(plain, "*.bib").isEmpty());
}

TEST_F(CliTest, DelayedAndTimedStartsTakeTheirShotsLater)
{
    const CRun delayed = Run({"capture", "--count", "1", "--delay", "2", "--folder", Shots, "--prefix", "d-"});
    ASSERT_EQ(delayed.Code, 0) << qPrintable(Details(delayed));
    EXPECT_TRUE(delayed.Out.contains(QRegularExpression("Next image in [12] sec\\. 0 of 1 images"))) << qPrintable(delayed.Out);
    EXPECT_EQ(Files(Shots, "d-*.nef"), QStringList{"d-0001.nef"});

    // Far enough ahead that a slow (sanitised) start-up still sees the time coming.
    const QString at = QDateTime::currentDateTime().addSecs(6).toString("yyyy-MM-dd HH:mm:ss");
    const CRun timed = Run({"capture", "--count", "1", "--at", at, "--folder", Shots, "--prefix", "t-"});
    ASSERT_EQ(timed.Code, 0) << qPrintable(Details(timed));
    EXPECT_TRUE(timed.Out.contains(" 0 of 1 images")) << qPrintable(timed.Out);
    EXPECT_EQ(Files(Shots, "t-*.nef"), QStringList{"t-0001.nef"});
}

TEST_F(CliTest, TriggerPulsesThePortGivenForThisRunOnly)
{
    int master = -1, slave = -1;
    char port[256] = {};
    ASSERT_EQ(openpty(&master, &slave, port, nullptr, nullptr), 0);
    const QString log = Dir.filePath("shutterlane.log");
    {
        auto s = Store();
        s->setValue("config/EnableLogfile", 1);
        s->setValue("config/LogfilePath", log);
        s->setValue("config/TriggerCOMPort", 0);
        s->setValue("config/DurationTriggerCOMPort", 1000);
        s->sync();
    }
    const CRun run = Run({"capture", "--count", "2", "--interval", "1", "--trigger", port, "--trigger-ms", "50",
                          "--folder", Shots});
    ::close(slave);
    ::close(master);
    ASSERT_EQ(run.Code, 0) << qPrintable(Details(run));
    EXPECT_EQ(Files(Shots, "*.nef").size(), 2);
    EXPECT_FALSE(run.Err.contains("could not be opened")) << qPrintable(run.Err);
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains(QByteArray("trigger comport ") + port + " is emabled, duration 50")) << text.constData();
    EXPECT_TRUE(text.contains("CShutterlaneView::OnCaptureTimer() set DTR")) << text.constData();
    EXPECT_TRUE(text.contains("CShutterlaneView::TriggerComportTimer() clear DTR")) << text.constData();

    // The stored trigger settings are the user's: untouched.
    auto s = Store();
    EXPECT_EQ(s->value("config/TriggerCOMPort").toInt(), 0);
    EXPECT_EQ(s->value("config/DurationTriggerCOMPort").toInt(), 1000);
    EXPECT_FALSE(s->contains("config/UsedCOMPort"));
}

TEST_F(CliTest, HistogramLineFollowsEachStoredPicture)
{
    WriteSim("CaptureDelayMs=5\nBatteryDrainSeconds=0\nImageQuality=RAW + JPEG fine\n");
    const CRun run = Run({"capture", "--folder", Shots, "--histogram"});
    ASSERT_EQ(run.Code, 0) << qPrintable(Details(run));
    const QRegularExpression line(
        "^Histogram (.+): mean luminance (\\d+\\.\\d), highlights clipped (\\d+\\.\\d)%, shadows blocked "
        "(\\d+\\.\\d)%$",
        QRegularExpression::MultilineOption);
    QList<QRegularExpressionMatch> found;
    for (auto it = line.globalMatch(run.Out); it.hasNext();)
        found.append(it.next());
    ASSERT_EQ(found.size(), 2) << qPrintable(run.Out);
    // Each right after its file's "Saved" line, with the values the review
    // computes from the file.
    const struct { const char* name; EStoredFileKind kind; } files[] = {{"img-0001.nef", EStoredFileKind::Raw},
                                                                         {"img-0001.jpg", EStoredFileKind::Jpeg}};
    for (int i = 0; i < 2; ++i) {
        const QString path = Shots + "/" + files[i].name;
        EXPECT_EQ(found[i].captured(1), path);
        const CStoredPicture picture = ReadStoredPicture(path, files[i].kind, 0);
        ASSERT_TRUE(picture.Decoded) << qPrintable(path);
        EXPECT_EQ(found[i].captured(0), "Histogram " + path + ": " + HistogramSummary(picture.Histogram));
        const int saved = run.Out.indexOf("Saved " + path);
        ASSERT_GE(saved, 0);
        EXPECT_EQ(run.Out.indexOf('\n', saved) + 1, found[i].capturedStart(0)) << qPrintable(run.Out);
    }
    // The raw file and the camera's JPEG of it are the same picture.
    EXPECT_NEAR(found[0].captured(2).toDouble(), found[1].captured(2).toDouble(), 2.0);
    EXPECT_NEAR(found[0].captured(4).toDouble(), found[1].captured(4).toDouble(), 5.0);

    // Without the option no line; record does not take it.
    const CRun plain = Run({"capture", "--folder", Shots});
    ASSERT_EQ(plain.Code, 0) << qPrintable(Details(plain));
    EXPECT_FALSE(plain.Out.contains("Histogram")) << qPrintable(plain.Out);
    const CRun record = Run({"record", "--seconds", "1", "--histogram"});
    EXPECT_EQ(record.Code, kExitBadArguments);
    EXPECT_TRUE(record.Err.contains("--histogram does not apply to record")) << qPrintable(record.Err);
}

TEST_F(CliTest, BadArgumentsGiveUsageAndTheirCode)
{
    struct Case { QStringList Arguments; const char* Expected; };
    const Case cases[] = {
        {{}, "Usage: shutterlane-cli"},
        {{"frobnicate"}, "unknown command"},
        {{"capture", "--bogus"}, "unknown option --bogus"},
        {{"capture", "--count"}, "needs a value"},
        {{"capture", "--interval", "5"}, "needs --count"},
        {{"capture", "--count", "2", "--delay", "3", "--at", "2030-01-01 10:00:00"}, "exclude each other"},
        {{"capture", "--count", "2", "--at", "tomorrow"}, "YYYY-MM-DD HH:MM:SS"},
        {{"capture", "--digits", "9"}, "--digits"},
        {{"capture", "--seconds", "2"}, "does not apply to capture"},
        {{"capture", "--trigger", "/dev/null"}, "give --count"},
        {{"record"}, "record needs --seconds"},
        {{"record", "--seconds", "-1"}, "--seconds"},
        {{"list", "--quiet=1"}, "takes no value"},
    };
    for (const Case& c : cases) {
        const CRun run = Run(c.Arguments);
        EXPECT_EQ(run.Code, kExitBadArguments) << qPrintable(c.Arguments.join(' ') + "\n" + Details(run));
        EXPECT_TRUE(run.Err.contains("Usage: shutterlane-cli")) << qPrintable(c.Arguments.join(' ') + "\n" + run.Err);
        EXPECT_TRUE(run.Err.contains(c.Expected)) << qPrintable(c.Arguments.join(' ') + "\n" + run.Err);
        EXPECT_TRUE(run.Out.isEmpty()) << qPrintable(run.Out);
    }

    // Values the capture form refuses: the window's own messages, nothing taken.
    const Case refused[] = {
        {{"capture", "--count", "0"}, "Please enter an integer between 1 and 4294967295."},
        {{"capture", "--count", "three"}, "Please enter a positive integer."},
        {{"capture", "--count", "2", "--interval", "432001"}, "Please enter an integer between 1 and 432000."},
        {{"capture", "--count", "2", "--delay", "1"}, "Please enter an integer between 2 and 300."},
        {{"capture", "--count", "2", "--at", "2001-01-01 00:00:00"}, "Invalid start time!"},
        {{"capture", "--count", "2", "--trigger", "/dev/null", "--trigger-ms", "5"},
         "Please enter an integer between 10 and 100000."},
    };
    for (const Case& c : refused) {
        QStringList arguments = c.Arguments;
        arguments << "--folder" << Shots;
        const CRun run = Run(arguments);
        EXPECT_EQ(run.Code, kExitBadArguments) << qPrintable(arguments.join(' ') + "\n" + Details(run));
        EXPECT_TRUE(run.Err.contains(c.Expected)) << qPrintable(arguments.join(' ') + "\n" + run.Err);
    }
    EXPECT_TRUE(Files(Shots, "*").isEmpty());

    // Help per command, on standard output, success.
    for (const char* command : {"list", "capture", "record"}) {
        const CRun help = Run({command, "--help"});
        EXPECT_EQ(help.Code, 0);
        EXPECT_TRUE(help.Out.startsWith(QString("Usage: shutterlane-cli ") + command)) << qPrintable(help.Out);
        EXPECT_TRUE(help.Out.contains("Exit codes:")) << qPrintable(help.Out);
    }
}

TEST_F(CliTest, RefusedFolderAndUnstorablePictureAreCaptureFailures)
{
    const CRun run = Run({"capture", "--folder", Dir.filePath("nowhere")});
    EXPECT_EQ(run.Code, 4) << qPrintable(Details(run));
    EXPECT_TRUE(run.Err.contains("Error: Can't capture image!\n\nThe capture folder doesn't exists.")) << qPrintable(run.Err);
    const CRun series = Run({"capture", "--count", "2", "--interval", "1", "--folder", Dir.filePath("nowhere")});
    EXPECT_EQ(series.Code, 4) << qPrintable(Details(series));

    // A picture that cannot take its name (a folder is in the way and
    // overwriting is on) is a capture failure too, not a success.
    ASSERT_TRUE(QDir().mkpath(Shots + "/img-0001.nef"));
    const CRun blocked = Run({"capture", "--folder", Shots, "--overwrite"});
    EXPECT_EQ(blocked.Code, 4) << qPrintable(Details(blocked));
    EXPECT_TRUE(blocked.Err.contains("could not be stored")) << qPrintable(blocked.Err);
    EXPECT_FALSE(blocked.Out.contains("Saved")) << qPrintable(blocked.Out);
}

TEST_F(CliTest, InterruptedSeriesFinishesEveryStartedTransfer)
{
    // Slow transfers (about 1.5 s each), so the interrupt lands while
    // pictures are on their way.
    WriteSim("CaptureDelayMs=5\nBatteryDrainSeconds=0\nBlockSize=131072\nTransferDelayMs=60\n");
    QProcess process;
    Start(process, {"capture", "--count", "100", "--interval", "1", "--folder", Shots});
    QString seen;
    ASSERT_TRUE(WaitForOutput(process, seen, "0001.nef", 60000)) << qPrintable(seen);
    QThread::msleep(300);
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(60000));
    seen += QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), kExitInterrupted) << qPrintable(seen + err);

    const QStringList pictures = Files(Shots, "*.nef");
    EXPECT_GE(pictures.size(), 1);
    EXPECT_LT(pictures.size(), 100);
    EXPECT_EQ(seen.count("Saved "), pictures.size()) << qPrintable(seen);
    EXPECT_FALSE(err.contains("did not arrive")) << qPrintable(err);
    EXPECT_EQ(Files(Shots, ".shutterlane-*"), QStringList{});
    // Every picture complete: all test cards of one size, each a whole TIFF.
    const qint64 size = QFileInfo(Shots + "/" + pictures.first()).size();
    EXPECT_GT(size, 1000000);
    for (const QString& name : pictures) {
        QFile f(Shots + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.size(), size) << qPrintable(name);
        const QByteArray magic = f.read(4);
        EXPECT_TRUE(magic == QByteArray("II*\0", 4) || magic == QByteArray("MM\0*", 4)) << qPrintable(name);
    }
}

TEST_F(CliTest, RecordLeavesAnAviThatFfprobeReads)
{
    const CRun run = Run({"record", "--seconds", "2", "--folder", Shots});
    ASSERT_EQ(run.Code, 0) << qPrintable(Details(run));
    const QStringList videos = Files(Shots, "liveview-record-*.avi");
    ASSERT_EQ(videos.size(), 1) << qPrintable(Files(Shots, "*").join(' '));
    const int frames = FfprobeFrames(Shots + "/" + videos.first());
    EXPECT_GT(frames, 0);
    EXPECT_TRUE(run.Out.contains(QString("Frames recorded: %1 ").arg(frames))) << qPrintable(run.Out);
    EXPECT_TRUE(run.Out.contains("Measured live view frame rate: ")) << qPrintable(run.Out);
    EXPECT_TRUE(run.Out.contains("Live view off.")) << qPrintable(run.Out);
}

TEST_F(CliTest, InterruptedRecordingIsFinalised)
{
    QProcess process;
    Start(process, {"record", "--seconds", "600", "--folder", Shots});
    QString seen;
    ASSERT_TRUE(WaitForOutput(process, seen, "Recording to ", 60000)) << qPrintable(seen);
    QThread::msleep(1000);
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), kExitInterrupted)
        << qPrintable(seen + process.readAllStandardOutput() + process.readAllStandardError());
    const QStringList videos = Files(Shots, "liveview-record-*.avi");
    ASSERT_EQ(videos.size(), 1);
    EXPECT_GT(FfprobeFrames(Shots + "/" + videos.first()), 0);
}

TEST_F(CliTest, LinksNoWidgetOrGuiLibrary)
{
    QProcess readelf;
    readelf.start("readelf", {"-d", Program()});
    ASSERT_TRUE(readelf.waitForFinished(30000));
    const QString needed = QString::fromLatin1(readelf.readAllStandardOutput());
    ASSERT_TRUE(needed.contains("libQt6Core")) << qPrintable(needed);
    EXPECT_FALSE(needed.contains("libQt6Widgets")) << qPrintable(needed);
    EXPECT_FALSE(needed.contains("libQt6Gui")) << qPrintable(needed);
}

} // namespace
