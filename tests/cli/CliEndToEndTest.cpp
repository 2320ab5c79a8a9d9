// shutterlane-cli end to end: the real executable with the simulated camera,
// a settings store in a temporary home and a temporary capture folder.
#include "Version.h"
#include "base/AppSettings.h"
#include "display/StoredPicture.h"
#include "iptc/IPTCData.h"
#include "CliProcess.h"
#include "ExifReader.h"
#include "RemoteClient.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Failed captures and refused camera settings end with 4, which the tests below write as a plain
// number. 130 follows the shell convention of 128 plus the signal number, SIGINT being 2.
constexpr int kExitBadArguments = 2;
constexpr int kExitNoCamera = 3;
constexpr int kExitInterrupted = 130;

using CRun = CCliRun;

// Googletest builds a new fixture object for each TEST_F, so a test starts with its own empty
// home, capture folder and simulator file. Within a test each Run is a separate process: what one
// run passes to the next travels through files on disk, namely the settings store, the simulator
// file and the pictures already in the folder.
class CliTest : public ::testing::Test
{
protected:
    // Deletes the directory with all its contents when the fixture is destroyed. The three paths
    // below lie inside it, so nothing a test writes through them outlives the test.
    QTemporaryDir Dir;
    QString Home;
    QString Shots;
    // Path of the simulated camera's steering file. The program learns it from the environment, so
    // a test changes the camera by rewriting this file between two runs.
    QString SimConfig;

    // The paths are set before anything uses them, and the simulator file comes last because its
    // directory must exist. A fatal failure here, also one inside WriteSim, makes googletest skip
    // the test body.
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
    // Home is handed over as XDG_CONFIG_HOME itself, so the organisation folder sits directly
    // below it with no .config level between. This path and the one the program derives from that
    // variable must stay the same, or the tests would prepare a store that no run reads.
    QString SettingsFile() const { return Home + "/Kestrova/Shutterlane.conf"; }

    // Replaces the whole file, so a caller that changes one key has to repeat the others it still
    // wants; that is why the delay and battery lines come back in each text. The QFile closes at
    // the end of the function, which flushes the text before the next process starts. A failed
    // ASSERT leaves this helper alone, not the calling test.
    void WriteSim(const QByteArray& text)
    {
        QFile f(SimConfig);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    // The store the program reads: the same file QSettings uses under XDG_CONFIG_HOME.
    std::unique_ptr<QSettings> Store() const
    {
        // Each call opens a separate QSettings object, and the caller owns it. Naming the file and
        // IniFormat explicitly keeps the test process independent of its own XDG_CONFIG_HOME,
        // which is not redirected.
        return std::make_unique<QSettings>(SettingsFile(), QSettings::IniFormat);
    }

    void StoreFolderAndPrefix(const QString& folder, const QString& prefix)
    {
        auto s = Store();
        s->setValue("config/ImageFolder", folder);
        s->setValue("config/ImagePrefix", prefix);
        // QSettings may hold changes back in memory. The child process reads the file, so they
        // have to be on disk before it starts.
        s->sync();
    }

    // Starts from the inherited environment, so PATH and library settings keep working, and
    // redirects just the settings store and the simulator file. HOME stays the real one here; the
    // test for a new user replaces it itself.
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", Home);
        env.insert("SHUTTERLANE_SIM_CONFIG", SimConfig);
        return env;
    }

    // For tests that must act while the program is running, such as sending it a signal. The
    // caller owns the QProcess and has to wait for its end; Run is the counterpart for commands
    // that finish by themselves.
    void Start(QProcess& process, const QStringList& arguments) const
    {
        StartCli(process, arguments, Environment());
    }

    // The default limit is two minutes per command, generous because a run may include start-up, a
    // countdown and several transfers.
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
    // The expected path is worked out in the test process, so it matches only while the test and
    // the program resolve the same application folder.
    EXPECT_TRUE(run.Out.contains(CAppSettings::GetAppFolder() + "/mod/Type0006.md3")) << qPrintable(run.Out);
    EXPECT_TRUE(run.Out.contains("Battery: Battery 80%")) << qPrintable(run.Out);
    EXPECT_TRUE(run.Out.contains("Live view: yes")) << qPrintable(run.Out);
    EXPECT_TRUE(run.Out.contains("AF-capture: yes")) << qPrintable(run.Out);

    // --quiet: the answer is the exit code alone.
    const CRun quiet = Run({"list", "--quiet"});
    EXPECT_EQ(quiet.Code, 0);
    EXPECT_TRUE(quiet.Out.isEmpty()) << qPrintable(quiet.Out);
}

// Two simulated cameras: a camera named once by its serial number, listed
// with its serial number, released together in a series, each picture in
// its camera's subfolder with the moment's index and its "Saved" line naming
// the camera; one camera alone by its name.
TEST_F(CliTest, SeveralCamerasAreListedNamedAndReleasedTogether)
{
    // JPEG basic gives a single .jpg per shot, so the folder listings below count shots directly.
    // The small picture size keeps the many transfers short.
    WriteSim("CaptureDelayMs=5\nBatteryDrainSeconds=0\nCameras=2\nImageQuality=JPEG basic\n"
             "PictureWidth=160\nPictureHeight=120\n");
    StoreFolderAndPrefix(Shots, "img-");
    // The name is given in a process of its own and used by all the later ones, so this also
    // checks that it is stored. The camera is addressed by serial number because it has no name
    // yet.
    const CRun named = Run({"camera", "name", "6000002", "left"});
    ASSERT_EQ(named.Code, 0) << qPrintable(Details(named));
    EXPECT_TRUE(named.Out.contains("Camera 6000002: left")) << qPrintable(named.Out);
    // Another camera cannot take the name: the two would share a folder.
    const CRun clash = Run({"camera", "name", "6000001", "left"});
    EXPECT_EQ(clash.Code, kExitBadArguments) << qPrintable(Details(clash));
    EXPECT_TRUE(clash.Err.contains("Another camera is named left already.")) << qPrintable(clash.Err);

    const CRun list = Run({"list"});
    ASSERT_EQ(list.Code, 0) << qPrintable(Details(list));
    EXPECT_EQ(list.Out.count("Camera: Simulated D800"), 2) << qPrintable(list.Out);
    EXPECT_TRUE(list.Out.contains("Serial number: 6000001\n")) << qPrintable(list.Out);
    // The text spans the line break on purpose: the name has to follow directly below serial
    // number 6000002, which ties it to the right camera and not merely to the list.
    EXPECT_TRUE(list.Out.contains("Serial number: 6000002\n  Name: left")) << qPrintable(list.Out);

    const CRun series = Run({"capture", "--camera", "all", "--count", "2", "--interval", "1"});
    ASSERT_EQ(series.Code, 0) << qPrintable(Details(series));
    // A camera without a name gets a folder called after its serial number, a named one a folder
    // called after its name. Both use the same index for the same moment, so two moments give 0001
    // and 0002 in each folder.
    for (const char* camera : {"6000001", "left"})
        EXPECT_EQ(Files(Shots + "/" + camera, "*"), (QStringList{"img-0001.jpg", "img-0002.jpg"})) << camera;
    EXPECT_TRUE(series.Out.contains("Saved " + Shots + "/left/img-0002.jpg (")) << qPrintable(series.Out);
    EXPECT_TRUE(series.Out.contains(", camera left\n")) << qPrintable(series.Out);

    // Addressing one camera leaves the other's folder alone: left grows from two pictures to three
    // while 6000001 stays at two. This uneven state is what makes the numbering in the next joint
    // release worth checking.
    const CRun one = Run({"capture", "--camera", "left"});
    ASSERT_EQ(one.Code, 0) << qPrintable(Details(one));
    EXPECT_EQ(Files(Shots + "/left", "*").size(), 3);
    EXPECT_EQ(Files(Shots + "/6000001", "*").size(), 2);

    // --json: every camera's events, each saying whose it is.
    const CRun json = Run({"capture", "--camera", "all", "--json"});
    ASSERT_EQ(json.Code, 0) << qPrintable(Details(json));
    QStringList stored;
    for (const QString& line : json.Out.split('\n', Qt::SkipEmptyParts)) {
        // Text that is not a JSON object parses to an empty object, so the assertion below also
        // catches an ordinary status line that slips in among the events.
        const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
        ASSERT_FALSE(event.isEmpty()) << qPrintable(line);
        if (event["event"] == "file_stored")
            stored << event["camera"].toString() + " " + QFileInfo(event["data"].toObject()["path"].toString()).fileName();
    }
    // The cameras' transfers may finish in either order, so the entries are sorted before the
    // comparison. Both must be number 0004: the folder of 6000001 holds just 0001 and 0002, but
    // left already has 0003, and a joint release takes one index that is free for both cameras.
    stored.sort();
    EXPECT_EQ(stored, (QStringList{"6000001 img-0004.jpg", "left img-0004.jpg"})) << qPrintable(json.Out);
    const CRun nobody = Run({"capture", "--camera", "nobody"});
    EXPECT_EQ(nobody.Code, 3) << qPrintable(Details(nobody));
    EXPECT_TRUE(nobody.Err.contains("No camera named nobody")) << qPrintable(nobody.Err);
}

// --camera all on config and record: each camera's settings under its name,
// a setting set on every camera, and one recording per camera in its folder.
TEST_F(CliTest, ConfigAndRecordTakeEveryCamera)
{
    // The second camera alone starts at ISO 800 while the first keeps 100, so the two blocks
    // printed below cannot be mistaken for one camera shown twice.
    WriteSim("CaptureDelayMs=5\nBatteryDrainSeconds=0\nCameras=2\nCamera2.Iso=800\n");
    StoreFolderAndPrefix(Shots, "img-");
    ASSERT_EQ(Run({"camera", "name", "6000002", "left"}).Code, 0);

    const CRun shown = Run({"config", "--camera", "all"});
    ASSERT_EQ(shown.Code, 0) << qPrintable(Details(shown));
    // The text ahead of the first "Camera: " is empty and is dropped, so each remaining part
    // begins with the camera's name or serial number. The size is asserted before the parts are
    // indexed.
    const QStringList blocks = shown.Out.split("Camera: ", Qt::SkipEmptyParts);
    ASSERT_EQ(blocks.size(), 2) << qPrintable(shown.Out);
    EXPECT_TRUE(blocks[0].startsWith("6000001\n")) << qPrintable(shown.Out);
    EXPECT_TRUE(blocks[0].contains("\niso = 100 (choices: ")) << qPrintable(shown.Out);
    EXPECT_TRUE(blocks[1].startsWith("left\n")) << qPrintable(shown.Out);
    EXPECT_TRUE(blocks[1].contains("\niso = 800 (choices: ")) << qPrintable(shown.Out);

    // 400 differs from both starting values, 100 and 800, so two matching lines mean that both
    // cameras really changed. The multiline option lets ^ match at the start of each output line
    // instead of just the first.
    const CRun set = Run({"config", "--camera", "all", "--set", "iso=400"});
    ASSERT_EQ(set.Code, 0) << qPrintable(Details(set));
    EXPECT_EQ(set.Out.count(QRegularExpression("^iso = 400 \\(choices: ", QRegularExpression::MultilineOption)), 2)
        << qPrintable(set.Out);

    const CRun recorded = Run({"record", "--camera", "all", "--seconds", "1"});
    ASSERT_EQ(recorded.Code, 0) << qPrintable(Details(recorded));
    for (const char* camera : {"6000001", "left"}) {
        const QString folder = Shots + "/" + camera;
        // The test does not know the rest of the recording's name beforehand, so it looks for the
        // fixed part, requires exactly one match and uses the name found for the frame count and
        // the "Saved" line.
        const QStringList videos = Files(folder, "liveview-record-*.avi");
        ASSERT_EQ(videos.size(), 1) << camera << qPrintable(recorded.Out);
        EXPECT_GT(FfprobeFrames(folder + "/" + videos.first()), 0) << camera;
        EXPECT_TRUE(recorded.Out.contains("Saved " + folder + "/" + videos.first() + ", camera " + camera))
            << qPrintable(recorded.Out);
    }
    // Import stays one camera's.
    const CRun import = Run({"import", "--camera", "all"});
    EXPECT_EQ(import.Code, kExitBadArguments) << qPrintable(Details(import));
}

TEST_F(CliTest, NoModuleFolderMeansNoCamera)
{
    // The folder exists but holds no module, so the first case covers an empty search folder,
    // while the other two cover having no search folder at all.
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

    // The snapshot is taken after the first run, so whatever that run itself writes to the store
    // belongs to the baseline. The three runs with overrides that follow must leave the file the
    // same byte for byte. The file is closed here because the same QFile is opened again for the
    // comparison, which then reads from the start.
    QFile store(SettingsFile());
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    const QByteArray before = store.readAll();
    store.close();

    const QString other = Dir.filePath("other");
    ASSERT_TRUE(QDir().mkpath(other));
    // Each option differs from what is stored or default: another folder, prefix x_ instead of
    // tl-, index 7 and three digits. Together they give x_007.nef, so an ignored option would show
    // in the file name.
    const CRun second = Run({"capture", "--folder", other, "--prefix", "x_", "--index", "7", "--digits", "3"});
    ASSERT_EQ(second.Code, 0) << qPrintable(Details(second));
    EXPECT_EQ(Files(other, "*"), QStringList{"x_007.nef"});

    // Without --overwrite a taken name is skipped; with it the name is reused.
    const CRun third = Run({"capture", "--folder", other, "--prefix", "x_", "--index", "7", "--digits", "3"});
    ASSERT_EQ(third.Code, 0) << qPrintable(Details(third));
    EXPECT_EQ(Files(other, "*"), (QStringList{"x_007.nef", "x_008.nef"}));
    // The list stays at two files because number 7 is written again. Had the existing name been
    // skipped as in the third run, x_009.nef would have appeared.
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
        // The command below has no option for caption or city, so finding these two texts in a
        // sidecar shows that they were read from the defaults in the store.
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
    // A carriage return would mean that the countdown redraws its line in place, which makes sense
    // on a terminal but would garble a pipe or a log.
    EXPECT_FALSE(run.Out.contains('\r')) << qPrintable(run.Out);
    EXPECT_TRUE(run.Out.contains("3 of 3 images stored")) << qPrintable(run.Out);

    // A raw file and a JPEG from one shot: both reported, the raw file's sidecar too.
    const QString pair = Dir.filePath("pair");
    ASSERT_TRUE(QDir().mkpath(pair));
    // With Jpeg=1 the simulated camera delivers a JPEG beside the raw file. Both share number
    // 0001, and the list below has one sidecar, for the raw file, and none for the JPEG.
    WriteSim("CaptureDelayMs=5\nBatteryDrainSeconds=0\nJpeg=1\n");
    const CRun both = Run({"capture", "--sidecar", "--folder", pair});
    ASSERT_EQ(both.Code, 0) << qPrintable(Details(both));
    EXPECT_EQ(Files(pair, "*"), (QStringList{"img-0001.jpg", "img-0001.nef", "img-0001.nef.bib"}));
    // The opening bracket after the first two names matters: without it "img-0001.nef" would also
    // match the line of img-0001.nef.bib, and a missing report of the raw file itself would go
    // unnoticed.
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
    // Either second is accepted, since it depends on timing which steps of the two-second
    // countdown get printed. The "0 of 1 images" part shows that the line came before the shot.
    EXPECT_TRUE(delayed.Out.contains(QRegularExpression("Next image in [12] sec\\. 0 of 1 images"))) << qPrintable(delayed.Out);
    EXPECT_EQ(Files(Shots, "d-*.nef"), QStringList{"d-0001.nef"});

    // Far enough ahead that a slow (sanitised) start-up still sees the time coming.
    const QString at = QDateTime::currentDateTime().addSecs(6).toString("yyyy-MM-dd HH:mm:ss");
    const CRun timed = Run({"capture", "--count", "1", "--at", at, "--folder", Shots, "--prefix", "t-"});
    ASSERT_EQ(timed.Code, 0) << qPrintable(Details(timed));
    // The remaining seconds are left out of the check because start-up uses up an unknown part of
    // the six. It is enough that a waiting line appeared before the picture was taken.
    EXPECT_TRUE(timed.Out.contains(" 0 of 1 images")) << qPrintable(timed.Out);
    EXPECT_EQ(Files(Shots, "t-*.nef"), QStringList{"t-0001.nef"});
}

TEST_F(CliTest, TriggerPulsesThePortGivenForThisRunOnly)
{
    // A pseudo-terminal stands in for the serial port: openpty fills port with the path of the
    // slave side, which the program can open like a device. The test holds both ends open until
    // the run is over, so the device stays in existence throughout.
    int master = -1, slave = -1;
    char port[256] = {};
    ASSERT_EQ(openpty(&master, &slave, port, nullptr, nullptr), 0);
    const QString log = Dir.filePath("shutterlane.log");
    {
        // The stored values are chosen to differ from the options: trigger off and 1000 ms here, a
        // port and 50 ms on the command line. "duration 50" in the log can therefore come from the
        // option alone, and the check at the end can tell whether the options leaked into the
        // store.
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
    // The log lines are compared letter for letter, so a change of their wording in the program
    // has to be repeated here. Seeing both "set DTR" and "clear DTR" shows that the line was
    // raised and lowered again, a full pulse.
    EXPECT_TRUE(text.contains(QByteArray("trigger comport ") + port + " is emabled, duration 50")) << text.constData();
    EXPECT_TRUE(text.contains("CShutterlaneView::OnCaptureTimer() set DTR")) << text.constData();
    EXPECT_TRUE(text.contains("CShutterlaneView::TriggerComportTimer() clear DTR")) << text.constData();

    // The stored trigger settings are the user's: untouched.
    auto s = Store();
    EXPECT_EQ(s->value("config/TriggerCOMPort").toInt(), 0);
    EXPECT_EQ(s->value("config/DurationTriggerCOMPort").toInt(), 1000);
    // This key was not written by the test, so its presence would mean that the run had stored the
    // port it was given.
    EXPECT_FALSE(s->contains("config/UsedCOMPort"));
}

TEST_F(CliTest, HistogramLineFollowsEachStoredPicture)
{
    WriteSim("CaptureDelayMs=5\nBatteryDrainSeconds=0\nImageQuality=RAW + JPEG fine\n");
    const CRun run = Run({"capture", "--folder", Shots, "--histogram"});
    ASSERT_EQ(run.Code, 0) << qPrintable(Details(run));
    // Group 1 is the path, group 2 the mean luminance, group 3 the clipped highlights and group 4
    // the blocked shadows. The ^ and $ anchors with the multiline option demand that the entry
    // fills a line of its own, and the patterns demand exactly one decimal.
    const QRegularExpression line(
        "^Histogram (.+): mean luminance (\\d+\\.\\d), highlights clipped (\\d+\\.\\d)%, shadows blocked "
        "(\\d+\\.\\d)%$",
        QRegularExpression::MultilineOption);
    QList<QRegularExpressionMatch> found;
    for (auto it = line.globalMatch(run.Out); it.hasNext();)
        found.append(it.next());
    // Exactly one line for the raw file and one for the JPEG. It has to be fatal, because the loop
    // and the comparisons after it index found[0] and found[1].
    ASSERT_EQ(found.size(), 2) << qPrintable(run.Out);
    // Each right after its file's "Saved" line, with the values the review
    // computes from the file.
    const struct { const char* name; EStoredFileKind kind; } files[] = {{"img-0001.nef", EStoredFileKind::Raw},
                                                                         {"img-0001.jpg", EStoredFileKind::Jpeg}};
    for (int i = 0; i < 2; ++i) {
        const QString path = Shots + "/" + files[i].name;
        EXPECT_EQ(found[i].captured(1), path);
        // The test decodes the file from disk itself and formats the result with HistogramSummary,
        // so this comparison covers the numbers; the regular expression above covers the layout
        // independently of that function.
        const CStoredPicture picture = ReadStoredPicture(path, files[i].kind, 0);
        ASSERT_TRUE(picture.Decoded) << qPrintable(path);
        EXPECT_EQ(found[i].captured(0), "Histogram " + path + ": " + HistogramSummary(picture.Histogram));
        const int saved = run.Out.indexOf("Saved " + path);
        ASSERT_GE(saved, 0);
        // The position after the line break that ends the "Saved" line must be where the histogram
        // line starts, so no other line may come between them.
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
    // One row of either table below: the arguments and a text that must occur in the error output.
    // The first table holds commands wrong in form, which are answered with the usage text; the
    // second holds well-formed commands whose values are out of range.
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
        {{"serve", "--listen", "example.com:80"}, "no IP address"},
        {{"serve", "--listen", "127.0.0.1"}, "ADDRESS:PORT"},
        {{"serve", "--tls-cert", "cert.pem"}, "go together"},
        {{"capture", "--listen", "127.0.0.1:1"}, "does not apply to capture"},
        {{"config", "--json"}, "does not apply to config"},
    };
    // Usage and reason both belong on standard error. Standard output has to stay empty, so that a
    // script reading it does not take the usage text for results.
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
        // The row is const, so the arguments are copied before the folder is added. Naming Shots
        // there makes the check after the loop meaningful: a picture taken in spite of the refusal
        // would land in that folder.
        QStringList arguments = c.Arguments;
        arguments << "--folder" << Shots;
        const CRun run = Run(arguments);
        EXPECT_EQ(run.Code, kExitBadArguments) << qPrintable(arguments.join(' ') + "\n" + Details(run));
        EXPECT_TRUE(run.Err.contains(c.Expected)) << qPrintable(arguments.join(' ') + "\n" + run.Err);
    }
    EXPECT_TRUE(Files(Shots, "*").isEmpty());

    // Help per command, on standard output, success.
    for (const char* command : {"list", "config", "capture", "record", "serve"}) {
        const CRun help = Run({command, "--help"});
        EXPECT_EQ(help.Code, 0);
        EXPECT_TRUE(help.Out.startsWith(QString("Usage: shutterlane-cli ") + command)) << qPrintable(help.Out);
        EXPECT_TRUE(help.Out.contains("Exit codes:")) << qPrintable(help.Out);
    }
}

TEST_F(CliTest, XmpSidecarsAndTheHookFollowEachStoredFile)
{
    // A hook that writes each run's ACTION and ARGUMENT into a file.
    const QString hook = Dir.filePath("hook.sh");
    const QString journal = Dir.filePath("hook.log");
    {
        // The inner scope closes the script before it is run: Linux refuses to execute a file that
        // is still open for writing. The execute permission is added afterwards, since a newly
        // created file does not have it.
        QFile f(hook);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\necho \"$ACTION $ARGUMENT\" >> '" + QFile::encodeName(journal) + "'\n");
    }
    QFile::setPermissions(hook, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    WriteSim("CaptureDelayMs=5\nBatteryDrainSeconds=0\nJpeg=1\n");
    // The sidecar option may be repeated and its formats add up. Each shot then gives
    // x-0001.nef.xmp and x-0001.jpg.xmp plus one shared x-0001.xmp, so two shots make the six
    // names expected below.
    const CRun run = Run({"capture", "--count", "2", "--interval", "1", "--sidecar", "xmp", "--sidecar", "xmp-noext",
                          "--hook-script", hook, "--folder", Shots, "--prefix", "x-"});
    ASSERT_EQ(run.Code, 0) << qPrintable(Details(run));
    // darktable's name.ext.xmp beside each file, Adobe's name.xmp once a shot;
    // no Bibble sidecar without --sidecar bib.
    EXPECT_EQ(Files(Shots, "*.xmp"), (QStringList{"x-0001.jpg.xmp", "x-0001.nef.xmp", "x-0001.xmp", "x-0002.jpg.xmp",
                                                   "x-0002.nef.xmp", "x-0002.xmp"}));
    EXPECT_TRUE(Files(Shots, "*.bib").isEmpty());
    for (const char* name : {"x-0001.nef.xmp", "x-0001.xmp", "x-0002.jpg.xmp"})
        EXPECT_TRUE(run.Out.contains("Saved " + Shots + "/" + name)) << name << "\n" << qPrintable(run.Out);

    QFile f(journal);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLocal8Bit(f.readAll()).split('\n', Qt::SkipEmptyParts);
    // The whole journal is compared, order included: one init and one start before the first
    // picture, the raw file ahead of the JPEG within each shot, and one stop at the end. The
    // sidecars cause no download entry. Actions without an argument keep the trailing space that
    // the script's echo puts after $ACTION.
    const QStringList expected{"init ",
                               "start ",
                               "download " + Shots + "/x-0001.nef",
                               "download " + Shots + "/x-0001.jpg",
                               "download " + Shots + "/x-0002.nef",
                               "download " + Shots + "/x-0002.jpg",
                               "stop "};
    EXPECT_EQ(lines, expected) << qPrintable(lines.join('|'));
}

// Standard output carries the command line's own lines: the transfer's
// console line goes to the log, and --quiet leaves nothing but errors. The
// "next file" line names the files the shot takes, past the numbers taken.
TEST_F(CliTest, StandardOutputCarriesOnlyItsOwnLinesAndTheNextFileLineNamesTheShot)
{
    const QString log = Dir.filePath("shutterlane.log");
    {
        auto s = Store();
        s->setValue("config/EnableLogfile", 1);
        s->setValue("config/LogfilePath", log);
        s->sync();
    }
    WriteSim("CaptureDelayMs=5\nBatteryDrainSeconds=0\nJpeg=1\n");
    // The numbers are taken by different extensions: 1 and 3 by a raw file, 2 by a JPEG. A shot
    // needs its number free for both of its files, so 0002 is not usable although x-0002.nef does
    // not exist, and 0004 is the first that fits. The placeholders are empty; their names are what
    // counts.
    for (const char* taken : {"x-0001.nef", "x-0002.jpg", "x-0003.nef"}) {
        QFile f(Shots + "/" + taken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const CRun run = Run({"capture", "--folder", Shots, "--prefix", "x-"});
    ASSERT_EQ(run.Code, 0) << qPrintable(Details(run));
    EXPECT_TRUE(run.Out.contains("next file x-0004.nef and x-0004.jpg\n")) << qPrintable(run.Out);
    EXPECT_EQ(Files(Shots, "x-0004.*"), (QStringList{"x-0004.jpg", "x-0004.nef"}));
    for (const QString& text : {run.Out, run.Err})
        EXPECT_FALSE(text.contains("Image object")) << qPrintable(text);
    QFile written(log);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The transfer line must really have been written to the log. Without this check its absence
    // from both output streams would also pass if the line were no longer produced at all.
    EXPECT_TRUE(written.readAll().contains("Image object is opened.")) << qPrintable(log);

    const CRun quiet = Run({"capture", "--quiet", "--folder", Shots, "--prefix", "x-"});
    ASSERT_EQ(quiet.Code, 0) << qPrintable(Details(quiet));
    EXPECT_EQ(quiet.Out, QString());
    EXPECT_EQ(quiet.Err, QString());
    // The quiet run printed nothing, so the files are the proof that it did take a picture, under
    // the next free number.
    EXPECT_EQ(Files(Shots, "x-0005.*"), (QStringList{"x-0005.jpg", "x-0005.nef"}));
}

TEST_F(CliTest, ANewUsersFirstShotLandsInTheirPicturesFolder)
{
    // No settings at all: the capture folder is the Pictures folder, which
    // this user's desktop never made.
    QProcessEnvironment env = Environment();
    env.insert("HOME", Home);
    env.remove("XDG_PICTURES_DIR");
    const CRun run = RunCli({"capture"}, env, 120000);
    ASSERT_EQ(run.Code, 0) << qPrintable(Details(run));
    EXPECT_EQ(Files(Home + "/Pictures", "*"), QStringList{"img-0001.nef"}) << qPrintable(run.Out);

    // A folder the user gave that has gone is refused, not made anew.
    const CRun gone = RunCli({"capture", "--folder", Dir.filePath("gone")}, env, 120000);
    EXPECT_EQ(gone.Code, 4) << qPrintable(Details(gone)); // a capture failure
    EXPECT_TRUE(gone.Err.contains("The capture folder doesn't exists.")) << qPrintable(gone.Err);
    // The refusal must leave no trace: a folder created along the way would make the next attempt
    // succeed in a place the user may not expect, such as an unmounted disk.
    EXPECT_FALSE(QFileInfo::exists(Dir.filePath("gone")));
}

TEST_F(CliTest, RefusedFolderAndUnstorablePictureAreCaptureFailures)
{
    const CRun run = Run({"capture", "--folder", Dir.filePath("nowhere")});
    EXPECT_EQ(run.Code, 4) << qPrintable(Details(run));
    EXPECT_TRUE(run.Err.contains("Error: Can't capture image!\n\nThe capture folder doesn't exists.")) << qPrintable(run.Err);
    // A series checks the folder too and gives the same code as the single shot, so a script can
    // treat both alike.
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
    // Waiting for the first file name shows that the series is under way; a signal sent during
    // start-up would test something else. The short pause afterwards lets further work begin.
    // Everything read so far is collected in seen.
    ASSERT_TRUE(WaitForOutput(process, seen, "0001.nef", 60000)) << qPrintable(seen);
    QThread::msleep(300);
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(60000));
    // The lines printed after the signal have not been read yet. They must be added, because the
    // number of "Saved" lines in seen is compared with the number of files.
    seen += QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    // A process killed by the signal would be reported as a crash exit. NormalExit together with
    // 130 shows that the program handled SIGINT itself and left in its own time.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), kExitInterrupted) << qPrintable(seen + err);

    const QStringList pictures = Files(Shots, "*.nef");
    EXPECT_GE(pictures.size(), 1);
    EXPECT_LT(pictures.size(), 100);
    // Each stored picture was reported and each report has its file, including those that arrived
    // after the interrupt. The upper limit of 100 above shows that the series really was cut
    // short.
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
        // A TIFF file begins with its byte order, II for little-endian or MM for big-endian,
        // followed by the number 42, which is the character *. The length 4 is given explicitly
        // because the literals contain a zero byte, at which a plain C string would end.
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
    // The program's own count has to agree with what ffprobe finds in the file. The space after
    // the number closes it off, so that 12 frames do not match a reported 120.
    EXPECT_TRUE(run.Out.contains(QString("Frames recorded: %1 ").arg(frames))) << qPrintable(run.Out);
    EXPECT_TRUE(run.Out.contains("Measured live view frame rate: ")) << qPrintable(run.Out);
    EXPECT_TRUE(run.Out.contains("Live view off.")) << qPrintable(run.Out);
}

TEST_F(CliTest, InterruptedRecordingIsFinalised)
{
    QProcess process;
    // Ten minutes is far beyond the 60 seconds that the test waits for the end, so the recording
    // can finish in time only because of the signal.
    Start(process, {"record", "--seconds", "600", "--folder", Shots});
    QString seen;
    ASSERT_TRUE(WaitForOutput(process, seen, "Recording to ", 60000)) << qPrintable(seen);
    // Gives live view a second to deliver frames after the file was announced; the check at the
    // end needs at least one in the recording.
    QThread::msleep(1000);
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), kExitInterrupted)
        << qPrintable(seen + process.readAllStandardOutput() + process.readAllStandardError());
    const QStringList videos = Files(Shots, "liveview-record-*.avi");
    ASSERT_EQ(videos.size(), 1);
    // An AVI file gets its frame count and index when it is closed, so a readable file with frames
    // shows that the interrupt took the orderly way out.
    EXPECT_GT(FfprobeFrames(Shots + "/" + videos.first()), 0);
}

TEST_F(CliTest, ConfigShowsTheCameraSettingsAndFollowsItsDials)
{
    const CRun run = Run({"config"});
    ASSERT_EQ(run.Code, 0) << qPrintable(Details(run));
    const QStringList lines = run.Out.split('\n', Qt::SkipEmptyParts);
    // One line per setting, in a fixed order. The size is fatal because the checks below address
    // the lines by position, for instance lines[3] for iso and lines[6] for imagequality.
    ASSERT_EQ(lines.size(), 8) << qPrintable(run.Out);
    const char* names[] = {"exposuremode", "shutterspeed", "aperture",     "iso",
                           "exposurecompensation", "whitebalance", "imagequality", "focusmode"};
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(lines[i].startsWith(QString(names[i]) + " = ")) << qPrintable(lines[i]);
    // Program mode: the camera meters shutter speed and aperture.
    EXPECT_EQ(lines[0], "exposuremode = P (read-only)");
    EXPECT_EQ(lines[1], "shutterspeed = 1/125 (read-only)");
    EXPECT_TRUE(lines[3].startsWith("iso = 100 (choices: Auto, 100, 125, ")) << qPrintable(lines[3]);
    EXPECT_EQ(lines[6], "imagequality = RAW (choices: RAW, JPEG fine, JPEG normal, JPEG basic, RAW + JPEG fine, "
                        "RAW + JPEG normal, RAW + JPEG basic)");

    // Dials turned on the body (the simulated camera's steering file).
    WriteSim("CaptureDelayMs=5\nBatteryDrainSeconds=0\nExposureMode=S\nIso=1600\n");
    const CRun turned = Run({"config"});
    ASSERT_EQ(turned.Code, 0) << qPrintable(Details(turned));
    EXPECT_TRUE(turned.Out.contains("exposuremode = S (read-only)\n")) << qPrintable(turned.Out);
    EXPECT_TRUE(turned.Out.contains("\niso = 1600 (choices: ")) << qPrintable(turned.Out);
    EXPECT_TRUE(turned.Out.contains("\nshutterspeed = 1/125 (choices: ")) << qPrintable(turned.Out);
    // Shutter priority: the camera meters the aperture.
    EXPECT_TRUE(turned.Out.contains(QRegularExpression("\naperture = f/[0-9.]+ \\(read-only\\)\n")))
        << qPrintable(turned.Out);
}

TEST_F(CliTest, SettingsSetWithConfigAreInThePictures)
{
    FreeImage_Initialise(FALSE);
    // The camera keeps its settings between runs, as a body does; its mode
    // dial is on M.
    const QString body = Dir.filePath("body.conf");
    WriteSim(("CaptureDelayMs=5\nBatteryDrainSeconds=0\nPictureWidth=240\nPictureHeight=160\nSettingsFile=" + body +
              "\nExposureMode=M\n")
                 .toUtf8());
    const CRun set = Run({"config", "--set", "iso=800", "--set", "shutterspeed=1/250"});
    ASSERT_EQ(set.Code, 0) << qPrintable(Details(set));
    const QStringList lines = set.Out.split('\n', Qt::SkipEmptyParts);
    // When settings are set, the output is limited to those, in the order given, instead of the
    // eight lines of a plain config.
    ASSERT_EQ(lines.size(), 2) << qPrintable(set.Out);
    EXPECT_TRUE(lines[0].startsWith("iso = 800 (choices: Auto, 100, ")) << qPrintable(lines[0]);
    EXPECT_TRUE(lines[1].startsWith("shutterspeed = 1/250 (choices: ")) << qPrintable(lines[1]);
    // The settings are the camera's: none of them reaches our settings file.
    QFile store(SettingsFile());
    // A store that does not exist passes as well, since nothing was written to it then. If there
    // is one, the ISO value must not be found anywhere in it.
    if (store.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(store.readAll().contains("800"));
    }

    // No setting is given here, so ISO 800 and 1/250 in the picture's EXIF data can come from the
    // camera's memory alone.
    const CRun shot = Run({"capture", "--folder", Shots});
    ASSERT_EQ(shot.Code, 0) << qPrintable(Details(shot));
    ASSERT_EQ(Files(Shots, "*"), QStringList{"img-0001.nef"});
    const SExif raw = ReadExif(Shots + "/img-0001.nef");
    EXPECT_EQ(raw.model, "Simulated D800");
    EXPECT_EQ(raw.iso, 800);
    // An Exiv2 rational is a pair of integers and is compared as such, so the picture has to carry
    // exactly 1/250 and not an equal fraction such as 2/500.
    EXPECT_EQ(raw.exposureTime, Exiv2::Rational(1, 250));

    // capture --set: JPEG only, set before the shot; one file.
    const QString jpeg = Dir.filePath("jpeg");
    ASSERT_TRUE(QDir().mkpath(jpeg));
    // The value is typed in lower case and comes back as "JPEG fine", the camera's own spelling,
    // so the match ignores case. ISO and shutter speed still hold in the new picture: setting one
    // value leaves the others as they were.
    const CRun only = Run({"capture", "--set", "imagequality=jpeg fine", "--folder", jpeg});
    ASSERT_EQ(only.Code, 0) << qPrintable(Details(only));
    EXPECT_TRUE(only.Out.contains("Camera setting: imagequality = JPEG fine")) << qPrintable(only.Out);
    ASSERT_EQ(Files(jpeg, "*"), QStringList{"img-0001.jpg"});
    const SExif picture = ReadExif(jpeg + "/img-0001.jpg");
    EXPECT_EQ(picture.iso, 800);
    EXPECT_EQ(picture.exposureTime, Exiv2::Rational(1, 250));
    FreeImage_DeInitialise();
}

TEST_F(CliTest, SettingsTheCameraDoesNotOfferOrRefuses)
{
    struct Case
    {
        QStringList Arguments;
        int Code;
        const char* Expected;
    };
    // The code tells two kinds of refusal apart. 2 means that the request itself is wrong: an
    // unknown name, a missing value, or one that is not among the choices. 4 means that the
    // request is valid but the camera does not take it in its present mode. The last row pairs a
    // setting that is accepted with one that is refused, and the refusal decides.
    const Case cases[] = {
        {{"config", "--set", "brightness=3"}, kExitBadArguments,
         "the settings are: exposuremode, shutterspeed, aperture, iso, exposurecompensation, whitebalance, "
         "imagequality, focusmode."},
        {{"config", "--set", "iso"}, kExitBadArguments, "--set takes NAME=VALUE"},
        {{"record", "--seconds", "1", "--set", "iso=800"}, kExitBadArguments, "does not apply to record"},
        {{"config", "--set", "iso=12345"}, kExitBadArguments, "\"12345\" is not a value of iso; allowed: Auto, 100, 125, "},
        {{"capture", "--set", "whitebalance=Moonlight"}, kExitBadArguments,
         "allowed: Auto, Daylight, Cloudy, Shade, Incandescent, Fluorescent, Flash."},
        // Program mode: the camera meters the shutter speed.
        {{"config", "--set", "shutterspeed=1/250"}, 4, "Exposure mode: P."},
        {{"capture", "--set", "iso=400", "--set", "aperture=8"}, 4, "aperture"},
    };
    for (const Case& c : cases) {
        QStringList arguments = c.Arguments;
        // The folder option is added for capture alone, so that a picture taken despite the
        // refusal would show up in Shots, which the final check requires to be empty.
        if (arguments.first() == "capture")
            arguments << "--folder" << Shots;
        const CRun run = Run(arguments);
        EXPECT_EQ(run.Code, c.Code) << qPrintable(arguments.join(' ') + "\n" + Details(run));
        EXPECT_TRUE(run.Err.contains(c.Expected)) << qPrintable(arguments.join(' ') + "\n" + run.Err);
    }
    EXPECT_TRUE(Files(Shots, "*").isEmpty()) << "no shot after a refused setting";
}

TEST_F(CliTest, JsonPrintsTheSessionsEventsOneObjectPerLine)
{
    const CRun run = Run({"capture", "--json", "--folder", Shots});
    ASSERT_EQ(run.Code, 0) << qPrintable(Details(run));
    QStringList kinds;
    QString stored;
    for (const QString& line : run.Out.split('\n', Qt::SkipEmptyParts)) {
        QJsonParseError error{};
        const QJsonObject event = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << qPrintable(line);
        EXPECT_TRUE(QDateTime::fromString(event["time"].toString(), Qt::ISODateWithMs).isValid()) << qPrintable(line);
        const QJsonObject data = event["data"].toObject();
        // Joins the event name with its state or outcome, whichever it has. A missing field reads
        // as an empty string, so the connection becomes "camera_connected:" and the released shot
        // "shot:released".
        kinds << event["event"].toString() + ":" + data["state"].toString() + data["outcome"].toString();
        if (event["event"] == "file_stored")
            stored = data["path"].toString();
    }
    // The exact list also excludes extra events, and since each line had to parse as JSON, the
    // plain "Saved" and status lines cannot be mixed in.
    EXPECT_EQ(kinds, (QStringList{"camera_connected:", "shot:released", "file_stored:stored"})) << qPrintable(run.Out);
    EXPECT_EQ(stored, Shots + "/img-0001.nef");
    EXPECT_TRUE(QFileInfo::exists(stored));
}

TEST_F(CliTest, ServePrintsItsLinkAndAnswersOnlyItsToken)
{
    // Starts a server and returns its port and token through the references. A failed ASSERT
    // inside leaves just this lambda and the test goes on, which is why the caller checks after
    // the first start that the port is no longer 0.
    const auto serve = [&](const QStringList& extra, QProcess& process, uint16_t& port, QByteArray& token) {
        // Port 0 asks the system for a free port, so parallel test runs do not collide. The real
        // number is known from the printed link alone.
        Start(process, QStringList{"serve", "--listen", "127.0.0.1:0", "--folder", Shots} + extra);
        QString seen;
        ASSERT_TRUE(WaitForOutput(process, seen, "?token=", 30000)) << qPrintable(seen);
        // The text "?token=" can arrive before the rest of its line, while the expression below
        // needs the complete line with 32 hexadecimal digits. Waiting for the second link as well
        // gives the output time to be complete.
        ASSERT_TRUE(WaitForOutput(process, seen, "?view=", 30000)) << qPrintable(seen);
        static const QRegularExpression link("^http://127\\.0\\.0\\.1:([0-9]+)/\\?token=([0-9a-f]{32})$",
                                             QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = link.match(seen);
        ASSERT_TRUE(match.hasMatch()) << qPrintable(seen);
        port = uint16_t(match.captured(1).toUInt());
        token = match.captured(2).toLatin1();
    };
    QProcess first;
    uint16_t port = 0;
    QByteArray token;
    serve({}, first, port, token);
    ASSERT_NE(port, 0);

    const QString tokenFile = Home + "/shutterlane/remote-token";
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(tokenFile).constData(), &info), 0);
    // The mask removes the file type bits and leaves the permissions. 0600 lets the owner read and
    // write and shuts out everyone else, as the file holds the access token in plain text.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QFile stored(tokenFile);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_TRUE(stored.readAll().contains("access=" + token));
    const remote_test::CAnswer status = remote_test::Request(port, "GET", "/api/v1/status", remote_test::Bearer(token));
    ASSERT_EQ(status.Status, 200) << status.Body << status.Error;
    EXPECT_TRUE(QString::fromStdString(status.Body).contains("Simulated D800"));
    EXPECT_EQ(remote_test::Request(port, "GET", "/api/v1/status").Status, 401);
    // 202 means that the request was accepted, not that the picture exists. The file appears
    // later, so the next line waits for it for up to 20 seconds.
    EXPECT_EQ(remote_test::Request(port, "POST", "/api/v1/capture", remote_test::Bearer(token)).Status, 202);
    EXPECT_TRUE(RunEventsUntil([&] { return QFileInfo::exists(Shots + "/img-0001.nef"); }, 20000));

    // SIGTERM ends the remote as a service is ended: exit code 0.
    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().constData();

    // New tokens: the old link is refused.
    QProcess second;
    QByteArray renewed;
    // The second server uses the same home and so would find the stored token; the option makes it
    // replace that. It also gets a new port, which overwrites the old one, so both requests below
    // go to the same running server and differ in their token alone.
    serve({"--new-token"}, second, port, renewed);
    EXPECT_NE(renewed, token);
    EXPECT_EQ(remote_test::Request(port, "GET", "/api/v1/status", remote_test::Bearer(token)).Status, 401);
    EXPECT_EQ(remote_test::Request(port, "GET", "/api/v1/status", remote_test::Bearer(renewed)).Status, 200);
    ::kill(pid_t(second.processId()), SIGINT);
    ASSERT_TRUE(second.waitForFinished(30000));
    // For the server an interrupt is an ordinary way to stop and gives 0, unlike the 130 of an
    // interrupted series or recording.
    EXPECT_EQ(second.exitCode(), 0);
}

TEST_F(CliTest, LinksNoWidgetOrGuiLibrary)
{
    QProcess readelf;
    // With -d readelf prints the dynamic section, which names the libraries the executable itself
    // asks for. Libraries that are pulled in by other libraries do not appear there.
    readelf.start("readelf", {"-d", Program()});
    ASSERT_TRUE(readelf.waitForFinished(30000));
    const QString needed = QString::fromLatin1(readelf.readAllStandardOutput());
    // Finding the core library proves that readelf delivered a usable list. With empty output the
    // two checks below would pass without having tested anything.
    ASSERT_TRUE(needed.contains("libQt6Core")) << qPrintable(needed);
    EXPECT_FALSE(needed.contains("libQt6Widgets")) << qPrintable(needed);
    EXPECT_FALSE(needed.contains("libQt6Gui")) << qPrintable(needed);
}

} // namespace
