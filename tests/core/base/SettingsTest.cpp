/*
 * Checks the application settings against the stored profile: defaults on an empty store, a save
 * and load through two separate objects, and stored values that do not convert. The profile
 * outlives a settings object, so the fixture empties it before and after each of its tests. The
 * remaining tests need no stored values and look at the module folders, the version text and the
 * serial port list.
 */
#include "base/AppSettings.h"
#include "base/Profile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

void ClearProfile()
{
    auto p = OpenProfile();
    p->clear();
    // Writes the emptied state out at once, so that a profile opened next starts from it.
    p->sync();
}

class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override { ClearProfile(); }
    // Cleared here as well, so the values a test saved do not reach tests outside this fixture.
    void TearDown() override { ClearProfile(); }
};

TEST_F(SettingsTest, FirstRunTakesDefaultsAndSaveWritesEveryValue)
{
    CAppSettings s;
    // With nothing stored, Load has to supply each value below from its defaults.
    s.Load();
    EXPECT_EQ(s.GetImagePrefix(), "img-");
    EXPECT_EQ(s.GetImageFolder(), QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    EXPECT_EQ(s.LastModelIndex, 0);
    EXPECT_EQ(s.WriteIPTCBibble4, 0);
    EXPECT_EQ(s.IPTCCountryLanguage, 1);
    EXPECT_EQ(s.EnableLogfile, 0);
    EXPECT_TRUE(s.GetLogfilePath().isEmpty());
    EXPECT_TRUE(s.GetUsedCOMPort().isEmpty());
    EXPECT_EQ(s.TriggerCOMPort, 0);
    EXPECT_EQ(s.DurationTriggerCOMPort, 1000);
    EXPECT_EQ(s.WriteIPTCXmp, 0);
    EXPECT_EQ(s.WriteIPTCXmpNoExt, 0);
    EXPECT_TRUE(s.GetHookScript().isEmpty());
    EXPECT_TRUE(s.GetJournalFile().isEmpty());
    EXPECT_EQ(s.RecordAtLiveViewRate, 0);
    // The live view aids start off, peaking at its middle threshold.
    EXPECT_EQ(s.ShowGrid + s.ShowHistogram + s.FocusPeaking + s.Magnifier + s.ShowClipping, 0);
    EXPECT_EQ(s.PeakingThreshold, 60);
    EXPECT_EQ(s.DarkTheme, 0);
    // The remote is off, and when switched on listens on loopback alone.
    EXPECT_EQ(s.RemoteAccess, 0);
    EXPECT_EQ(s.GetRemoteAddress(), "127.0.0.1:8765");
    EXPECT_TRUE(s.GetRemoteCertificate().isEmpty() && s.GetRemoteKey().isEmpty());

    // Nothing was changed since Load, so the keys found below show that Save also writes values
    // that equal their defaults.
    s.Save();
    auto p = OpenProfile();
    p->beginGroup("config");
    QStringList keys = p->childKeys();
    // The sort goes by character code, which puts IPTCCountryLanguage before ImageFolder ('P'
    // comes before 'm'). A newly saved setting has to be added to the expected list at its sorted
    // place.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"DarkTheme", "DurationTriggerCOMPort", "EnableLogfile", "FocusPeaking", "HookScript",
                                 "IPTCCountryLanguage", "ImageFolder", "ImagePrefix", "JournalFile", "LastModelIndex",
                                 "LogfilePath", "Magnifier", "PeakingThreshold", "RecordAtLiveViewRate", "RemoteAccess",
                                 "RemoteAddress", "RemoteCertificate", "RemoteKey", "ShowClipping", "ShowGrid",
                                 "ShowHistogram", "TriggerCOMPort", "UsedCOMPort", "WriteIPTCBibble4", "WriteIPTCXmp",
                                 "WriteIPTCXmpNoExt"}));
    // The store lives under the organisation and application names.
    EXPECT_TRUE(p->fileName().endsWith("Kestrova/Shutterlane.conf")) << qPrintable(p->fileName());
}

// The values set here differ from the defaults, for example 250 against 1000 for the trigger
// duration and 120 against 60 for the peaking threshold. A value that was not saved or not loaded
// would therefore come back as its default and fail.
TEST_F(SettingsTest, RoundTripKeepsEveryValue)
{
    CAppSettings a;
    a.Load();
    a.SetImageFolder("/tmp/shots with space");
    a.SetImagePrefix("day1_");
    a.LastModelIndex = 7;
    a.WriteIPTCBibble4 = 1;
    a.IPTCCountryLanguage = 2;
    a.EnableLogfile = 1;
    // The space and the percent sign must survive the way through the stored file unchanged.
    a.SetLogfilePath("/tmp/x/log 100%.txt");
    a.SetUsedCOMPort("/dev/ttyUSB0");
    a.TriggerCOMPort = 1;
    a.DurationTriggerCOMPort = 250;
    a.ShowGrid = 1;
    a.ShowHistogram = 1;
    a.FocusPeaking = 1;
    a.Magnifier = 1;
    a.PeakingThreshold = 120;
    a.ShowClipping = 1;
    a.WriteIPTCXmp = 1;
    a.WriteIPTCXmpNoExt = 1;
    a.SetHookScript("/opt/hooks/after shot.sh");
    a.SetJournalFile("/srv/shoot/journal one.sqlite");
    a.RecordAtLiveViewRate = 1;
    a.DarkTheme = 1;
    a.Save();

    // A second object, so the values can only come from the store and not from the memory of the
    // first.
    CAppSettings b;
    b.Load();
    EXPECT_EQ(b.GetImageFolder(), "/tmp/shots with space");
    EXPECT_EQ(b.GetImagePrefix(), "day1_");
    EXPECT_EQ(b.LastModelIndex, 7);
    EXPECT_EQ(b.WriteIPTCBibble4, 1);
    EXPECT_EQ(b.IPTCCountryLanguage, 2);
    EXPECT_EQ(b.EnableLogfile, 1);
    EXPECT_EQ(b.GetLogfilePath(), "/tmp/x/log 100%.txt");
    EXPECT_EQ(b.GetUsedCOMPort(), "/dev/ttyUSB0");
    EXPECT_EQ(b.TriggerCOMPort, 1);
    EXPECT_EQ(b.DurationTriggerCOMPort, 250);
    EXPECT_EQ(b.ShowGrid, 1);
    EXPECT_EQ(b.ShowHistogram, 1);
    EXPECT_EQ(b.FocusPeaking, 1);
    EXPECT_EQ(b.Magnifier, 1);
    EXPECT_EQ(b.PeakingThreshold, 120);
    EXPECT_EQ(b.ShowClipping, 1);
    EXPECT_EQ(b.WriteIPTCXmp, 1);
    EXPECT_EQ(b.WriteIPTCXmpNoExt, 1);
    EXPECT_EQ(b.GetHookScript(), "/opt/hooks/after shot.sh");
    EXPECT_EQ(b.GetJournalFile(), "/srv/shoot/journal one.sqlite");
    EXPECT_EQ(b.RecordAtLiveViewRate, 1);
    EXPECT_EQ(b.DarkTheme, 1);
}

TEST_F(SettingsTest, BadStoredIntegersKeepTheFallback)
{
    {
        // The block closes this profile before the settings open their own, with the values
        // already synced.
        auto p = OpenProfile();
        p->setValue("config/LastModelIndex", "not a number");
        // Cut to its low 32 bits this would read as 1215752191, a believable duration. The whole
        // number has to be refused, so the default of 1000 stays.
        p->setValue("config/DurationTriggerCOMPort", "99999999999"); // wider than 32 bits
        p->setValue("config/IPTCCountryLanguage", "2");              // text that reads as a number
        p->setValue("config/ImagePrefix", 42);                       // a number read as text
        p->sync();
    }
    CAppSettings s;
    s.Load();
    EXPECT_EQ(s.LastModelIndex, 0);
    EXPECT_EQ(s.DurationTriggerCOMPort, 1000);
    EXPECT_EQ(s.IPTCCountryLanguage, 2);
    EXPECT_EQ(s.GetImagePrefix(), "42");
}

// Uses SetDefaults alone and leaves the profile untouched, so it does not need the clearing
// fixture.
TEST(SettingsFolders, ModuleFoldersAndAppFolder)
{
    CAppSettings s;
    s.SetDefaults();
    ASSERT_EQ(s.GetModuleFolderCount(), 3u);
    EXPECT_TRUE(s.GetModuleFolder(0).endsWith("/Nikon/Camera Control Modules"));
    EXPECT_TRUE(s.GetModuleFolder(1).endsWith("/Nikon/Camera Control Modules"));
    // The first two folders end alike and differ only in what comes before, so the endings alone
    // would not show a folder listed twice.
    EXPECT_NE(s.GetModuleFolder(0), s.GetModuleFolder(1));
    EXPECT_EQ(s.GetModuleFolder(2), CAppSettings::GetAppFolder() + "/mod");
    // One past the last index gives an empty string rather than failing.
    EXPECT_TRUE(s.GetModuleFolder(3).isEmpty());
    // The list must be replaced and not added to, or a second call would make it six.
    s.SetDefaults(); // settings read again keep three folders
    EXPECT_EQ(s.GetModuleFolderCount(), 3u);

    const QString app = CAppSettings::GetAppFolder();
    // Module folder 2 is this path with "/mod" joined on, so a slash at the end would double the
    // separator.
    EXPECT_FALSE(app.endsWith('/'));
    EXPECT_TRUE(QFileInfo(app).isDir());
    EXPECT_EQ(QCoreApplication::applicationDirPath(), app);
}

TEST(SettingsVersion, ProductVersionIsDotted)
{
    // Has to be changed together with the product version. The same text in the log file test is
    // just a sample argument and does not depend on it.
    EXPECT_EQ(CAppSettings::GetProductVersion(), "0.9.7.0");
}

// Passes on a machine without serial ports too: two empty lists are equal and the loop has nothing
// to check. The set of devices must not change between the two calls.
TEST(SettingsPorts, SerialPortsAreRealDevicesInAStableOrder)
{
    QStringList first, second;
    CAppSettings::EnumerateSerialPorts(first);
    CAppSettings::EnumerateSerialPorts(second);
    EXPECT_EQ(first, second);
    for (const QString& port : first)
        EXPECT_TRUE(QFileInfo::exists(port)) << qPrintable(port);
}

} // namespace
