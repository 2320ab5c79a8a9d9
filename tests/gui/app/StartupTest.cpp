// Start-up and shut-down of the application object: the media framework
// step, settings, log reset, the start-up log lines and the settings saved at
// the end.
#include "base/AppContext.h"
#include "base/AppSettings.h"
#include "app/MainFrame.h"
#include "base/Profile.h"
#include "app/ShutterlaneApp.h"
#include "base/Startup.h"
#include "TestSupport.h"

#include <QAction>
#include <QFile>
#include <QMenuBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <gtest/gtest.h>

namespace {

// Each test begins and ends with an empty profile. Tests store their settings first, then run
// InitInstance on a fresh context, and look at the log, the profile or the recorded boxes
// afterwards.
class StartupTest : public ::testing::Test
{
protected:
    void SetUp() override { ClearProfile(); }
    void TearDown() override { ClearProfile(); }
    static void ClearProfile()
    {
        auto p = OpenProfile();
        p->clear();
        p->sync();
    }
    static void Store(const QString& key, const QVariant& value)
    {
        auto p = OpenProfile();
        p->setValue(key, value);
        // Written out at once, because the application reads the values through a profile object
        // of its own.
        p->sync();
    }
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        // A missing file and an empty one both read as empty, so tests that care about the
        // difference ask QFile::exists.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void WriteFile(const QString& path, const QByteArray& data)
    {
        QFile f(path);
        // On failure this leaves only the helper, not the calling test; the failure is still
        // recorded.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    // Removed together with the fixture, and the log files with it.
    QTemporaryDir Dir;
    CScopedClock TestClock; // 03:04:05, tick 5
    // Handed to the application in place of real message boxes, which would wait for a click.
    CRecordingPrompt Boxes;
};

TEST_F(StartupTest, LogStartsWithTheVersionLineThenThePorts)
{
    const QString log = Dir.filePath("shutterlane.log");
    // This line is absent from the expected text below, which shows that start-up resets the log.
    WriteFile(log, "line of the previous run\r\n");
    Store("config/EnableLogfile", 1);
    Store("config/LogfilePath", log);
    Store("config/UsedCOMPort", "/dev/ttyUSB0");

    CAppContext context;
    CShutterlaneApp app(context, &Boxes);
    ASSERT_TRUE(app.InitInstance());
    EXPECT_TRUE(Boxes.Taken().empty());

    QStringList ports;
    // The ports depend on the machine running the test, so the expected lines are built from the
    // same enumeration that the application offers.
    CAppSettings::EnumerateSerialPorts(ports);
    QByteArray expected = "03:04:05 (00000005): Shutterlane Version: 0.9.7.0\r\n"
                          "03:04:05 (00000005): Available ComPorts: count: " +
                          QByteArray::number(ports.size()) + ", current /dev/ttyUSB0\r\n";
    for (int i = 0; i < ports.size(); ++i)
        expected += "03:04:05 (00000005): \t\t Port " + QByteArray::number(i) + ": " + ports[i].toLocal8Bit() + "\r\n";
    // Compared before ExitInstance, so only what start-up wrote is judged.
    EXPECT_EQ(Read(log), expected);
    app.ExitInstance();
}

TEST_F(StartupTest, PortLines)
{
    // The port list is set by hand and WriteStartupLog is called directly, so these lines do not
    // depend on the machine's ports.
    struct Case { QStringList Ports; QString Used; QByteArray Lines; };
    const Case cases[] = {
        {{}, "/dev/ttyS1",
         "03:04:05 (00000005): Shutterlane Version: 0.9.7.0\r\n"
         "03:04:05 (00000005): Available ComPorts: count: 0, current /dev/ttyS1\r\n"},
        {{"/dev/ttyS0", "/dev/ttyUSB3"}, "/dev/ttyUSB3",
         "03:04:05 (00000005): Shutterlane Version: 0.9.7.0\r\n"
         "03:04:05 (00000005): Available ComPorts: count: 2, current /dev/ttyUSB3\r\n"
         "03:04:05 (00000005): \t\t Port 0: /dev/ttyS0\r\n"
         "03:04:05 (00000005): \t\t Port 1: /dev/ttyUSB3\r\n"},
    };
    for (const Case& c : cases) {
        const QString log = Dir.filePath("ports.log");
        // The cases share one path; without this, lines of the first could end up in the result of
        // the second.
        QFile::remove(log);
        CAppContext context;
        context.Settings.EnableLogfile = 1;
        context.Settings.SetLogfilePath(log);
        context.Settings.ComPorts = c.Ports;
        context.Settings.SetUsedCOMPort(c.Used);
        WriteStartupLog(context);
        EXPECT_EQ(Read(log), c.Lines);
    }
}

TEST_F(StartupTest, LoggingOffDeletesTheOldLogAndWritesNothing)
{
    const QString log = Dir.filePath("shutterlane.log");
    // The file has to exist beforehand, or its absence later would not prove that it was deleted.
    WriteFile(log, "line of the previous run\r\n");
    Store("config/EnableLogfile", 0);
    Store("config/LogfilePath", log);

    CAppContext context;
    CShutterlaneApp app(context, &Boxes);
    ASSERT_TRUE(app.InitInstance());
    EXPECT_FALSE(QFile::exists(log));
    app.ExitInstance();
    // Checked again because shutting down must not create the log anew.
    EXPECT_FALSE(QFile::exists(log));
}

TEST_F(StartupTest, WindowIsTitledShutterlaneWithMenuToolBarAndStatusBar)
{
    CAppContext context;
    CShutterlaneApp app(context, &Boxes);
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* frame = app.MainFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->windowTitle(), "Shutterlane");
    EXPECT_EQ(frame->menuBar()->actions().size(), 4);
    EXPECT_TRUE(frame->MainToolBar()->isVisible());
    EXPECT_TRUE(frame->statusBar()->isVisible());
    // Compares addresses: the global prompt has to be the very object given to the application.
    EXPECT_EQ(&Prompt(), &Boxes);
    app.ExitInstance();
}

TEST_F(StartupTest, ExitClosesTheWindowAndShutDownWritesEveryValueAndThePlacement)
{
    CAppContext context;
    CShutterlaneApp app(context, &Boxes);
    ASSERT_TRUE(app.InitInstance());
    // Changed in memory only, so finding it in the profile below shows that shutting down saves
    // the settings.
    context.Settings.SetImagePrefix("day2-");
    // Triggering this command must close the window, as the next check shows, while the settings
    // are looked at only after ExitInstance.
    app.MainFrame()->CommandAction(57665)->trigger();
    EXPECT_FALSE(app.MainFrame()->isVisible());
    app.ExitInstance();

    auto p = OpenProfile();
    p->beginGroup("config");
    QStringList keys = p->childKeys();
    // The list is complete, so a new stored setting must be added to it. The sort is
    // case-sensitive, which puts "IPTCCountryLanguage" before "ImageFolder".
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"DarkTheme", "DurationTriggerCOMPort", "EnableLogfile", "FocusPeaking", "HookScript",
                                 "IPTCCountryLanguage", "ImageFolder", "ImagePrefix", "JournalFile", "LastModelIndex",
                                 "LogfilePath", "Magnifier", "PeakingThreshold", "RecordAtLiveViewRate", "RemoteAccess",
                                 "RemoteAddress", "RemoteCertificate", "RemoteKey", "ShowClipping", "ShowGrid",
                                 "ShowHistogram", "TriggerCOMPort", "UsedCOMPort", "WriteIPTCBibble4", "WriteIPTCXmp",
                                 "WriteIPTCXmpNoExt"}));
    EXPECT_EQ(p->value("ImagePrefix").toString(), "day2-");
    // Without leaving the group first, the next one would be opened as "config/window size".
    p->endGroup();
    p->beginGroup("window size");
    keys = p->childKeys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"icon", "max", "rect"}));
}

TEST_F(StartupTest, AlwaysOnTopIsNotStored)
{
    {
        CAppContext context;
        CShutterlaneApp app(context, &Boxes);
        ASSERT_TRUE(app.InitInstance());
        // Turns AlwaysOnTop on, as the next line confirms; otherwise the test would pass without
        // having anything to forget.
        app.MainFrame()->CommandAction(32785)->trigger();
        ASSERT_EQ(app.MainFrame()->AlwaysOnTop, 1);
        app.MainFrame()->close();
        app.ExitInstance();
    }
    // Nothing but the settings, the IPTC defaults, the placement and the tool bar
    // state is stored.
    auto p = OpenProfile();
    // No group is open, so the keys come with their full path and can be checked by prefix.
    for (const QString& key : p->allKeys())
        EXPECT_TRUE(key.startsWith("config/") || key.startsWith("defiptc/") || key.startsWith("window size/") || key.startsWith(kBarStateSection + "/"))
            << qPrintable(key);

    CAppContext context;
    CShutterlaneApp app(context, &Boxes);
    ASSERT_TRUE(app.InitInstance());
    // The field, the check mark of the command and the window flag are separate states, and all
    // three must be back to off.
    EXPECT_EQ(app.MainFrame()->AlwaysOnTop, 0);
    EXPECT_FALSE(app.MainFrame()->CommandAction(32785)->isChecked());
    EXPECT_FALSE(app.MainFrame()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    app.ExitInstance();
}

TEST_F(StartupTest, MediaFrameworkFailureShowsTheOleMessageAndTouchesNothing)
{
    const QString log = Dir.filePath("shutterlane.log");
    WriteFile(log, "line of the previous run\r\n");
    Store("config/EnableLogfile", 1);
    Store("config/LogfilePath", log);
    Store("config/ImagePrefix", "kept-");

    CAppContext context;
    CShutterlaneApp app(context, &Boxes);
    // Replaces the media step with one that fails; it has to be set before InitInstance, which
    // runs it.
    app.SetMediaInit([] { return false; });
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.MainFrame(), nullptr);
    // Must also work after a failed start, when there is no main window.
    app.ExitInstance();

    const auto boxes = Boxes.Taken();
    // Stops the test unless exactly one box was shown, since boxes[0] is read next.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "OLE-Initialisierungsfehler. Stellen Sie sicher, dass die OLE-Bibliotheken in der "
                             "richtigen Version vorliegen.");
    EXPECT_EQ(boxes[0].Caption, "Shutterlane");
    EXPECT_EQ(boxes[0].Icon, PromptIcon::Warning);
    EXPECT_EQ(boxes[0].Buttons, PromptButtons::Ok);
    // Nothing was read, logged or reset, and the stored settings are as they were.
    EXPECT_EQ(Read(log), "line of the previous run\r\n");
    auto p = OpenProfile();
    EXPECT_EQ(p->value("config/ImagePrefix").toString(), "kept-");
    // This key was not stored above, yet a normal shutdown writes it. Its absence shows that
    // ExitInstance saved no settings after the failed start.
    EXPECT_FALSE(p->contains("config/DurationTriggerCOMPort"));
}

TEST_F(StartupTest, MediaFrameworkInitialises)
{
    QString error;
    // Runs the real media step, not a replacement, and prints its error text if it fails.
    EXPECT_TRUE(InitMediaFramework(&error)) << qPrintable(error);
}

} // namespace
