// The device search: the last used model first, then the catalogue, in every
// module folder, with its log lines.
#include "CameraTestSupport.h"

#include "camera/CameraModuleTable.h"
#include "camera/DeviceInit.h"

#include <QDir>

namespace {

// The strings and helpers from here to kNoSource rebuild the expected log. The tests compare the
// complete list of lines for equality, so wording, tabs, order and number of lines all count, and
// a change to a logged text must be made here too.
const QString kEnter = QStringLiteral("--> CShutterlaneView::InitDevice()");
QString Leave(int result) { return QStringLiteral("<-- CShutterlaneView::InitDevice() returns %1").arg(result); }
// The number in brackets is the position in ModuleFolders, counted from 0, not the catalogue row:
// TestLast(1, good) means the second folder.
QString TestLast(int i, const QString& path)
{
    return QStringLiteral("\t\tCShutterlaneView::InitDevice() test last used modul (%1) %2").arg(i).arg(path);
}
QString TestModule(int i, const QString& path)
{
    return QStringLiteral("\t\tCShutterlaneView::InitDevice() test modul (%1) %2").arg(i).arg(path);
}
QString Missing(const QString& path) { return QStringLiteral("\t\tCShutterlaneView::InitDevice() file not available %1").arg(path); }
QString Failed(const QString& path, int result)
{
    return QStringLiteral("\t\tCShutterlaneView::InitDevice() test modul %1 failed %2").arg(path).arg(result);
}
QString Succeeded(const QString& path, int liveView, int afCapture)
{
    return QStringLiteral("\t\tCShutterlaneView::InitDevice() test modul %1 succeeded, LiveView %2, AF Capture %3")
        .arg(path).arg(liveView).arg(afCapture);
}
// What the log holds when a module loads but lists no source. In the tests this is followed by a
// Failed line with 1168, the value of ERROR_NOT_FOUND.
const QStringList kNoSource{QStringLiteral("--> CNKCamControl::SelectSource()"),
                            QStringLiteral("<- CNKCamControl::SelectSource() stEnum.ulElements == 0, returns ERROR_NOT_FOUND")};

// Gives each test its own temporary folder tree, control and device state. A test fills the tree
// with links or junk files, points ModuleFolders and LastModelIndex at it, runs InitDevice and
// compares the result, the stored settings and the log.
class InitDeviceTest : public CSimCameraTest
{
protected:
    void SetUp() override
    {
        CSimCameraTest::SetUp();
        ASSERT_TRUE(Root.isValid());
        // Comes last so that nothing logged during the set-up gets into the lists the tests
        // compare.
        ClearLog();
    }

    QString Folder(const QString& name)
    {
        // mkpath also succeeds when the folder exists already, so a test may call Folder("a")
        // repeatedly and get the same path.
        QDir(Root.path()).mkpath(name);
        return Root.filePath(name);
    }
    // The simulated camera under a catalogue name (the same loaded module).
    QString LinkSim(const QString& folder, const char* moduleFile)
    {
        const QString path = folder + QLatin1Char('/') + QLatin1String(moduleFile);
        // Linking fails if the name is taken, so a test can use each module name only once per
        // folder.
        EXPECT_TRUE(QFile::link(SimModulePath(), path));
        return path;
    }
    // Makes a file that exists but cannot be loaded. That is a different case from a missing file:
    // the log shows "camcontrol init failed 2" instead of "file not available".
    QString Broken(const QString& folder, const char* moduleFile)
    {
        const QString path = folder + QLatin1Char('/') + QLatin1String(moduleFile);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a camera module");
        return path;
    }
    // Only builds the path and creates nothing, so it also serves for files that are expected to
    // be missing. The row must be below kCameraModuleCount.
    QString PathIn(const QString& folder, size_t row)
    {
        return folder + QLatin1Char('/') + QLatin1String(CameraModuleTable[row].ModuleFile);
    }

    // Declared before Control and therefore destroyed after it, so the module files outlive the
    // control that loaded them.
    QTemporaryDir Root;
    CNKCamControl Control;
    CDeviceState Device;
};

TEST_F(InitDeviceTest, ModelIndexOutsideTheCatalogueTriesNothing)
{
    // This folder holds the working simulated module, so the failure below comes from the index
    // and not from a lack of modules.
    App().Settings.ModuleFolders = QStringList{SimModuleFolder()};
    for (int32_t index : {15, 16, 1000, -1}) {
        SCOPED_TRACE(index);
        ClearLog();
        App().Settings.LastModelIndex = index;
        EXPECT_EQ(InitDevice(Control, Device), ERROR_INVALID_DATA);
        EXPECT_FALSE(Control.IsSourceSelected());
        // No test line between entry and exit: neither the last used model nor the scan was tried.
        // 13 is ERROR_INVALID_DATA.
        EXPECT_EQ(LogLines(), (QStringList{kEnter, Leave(13)}));
        EXPECT_EQ(App().Settings.LastModelIndex, index);
    }
}

TEST_F(InitDeviceTest, EmptyFolderListFailsWithInvalidData)
{
    App().Settings.ModuleFolders.clear();
    App().Settings.LastModelIndex = 0;
    // Set to 1 beforehand so that the zeros checked below prove that InitDevice resets the flags
    // even when it fails.
    Device.LiveViewSupported = Device.AfCaptureSupported = Device.RestartLiveView = 1;
    EXPECT_EQ(InitDevice(Control, Device), ERROR_INVALID_DATA);
    // Without folders no path is ever built, so the failure line carries an empty one.
    EXPECT_EQ(LogLines(), (QStringList{kEnter, Failed(QString(), 13), Leave(13)}));
    EXPECT_EQ(Device.LiveViewSupported, 0);
    EXPECT_EQ(Device.AfCaptureSupported, 0);
    EXPECT_EQ(Device.RestartLiveView, 0);
}

TEST_F(InitDeviceTest, LastUsedModuleTriedInTheNextFolders)
{
    // Folder a fails to load, b works, and c would work too but must not be reached: the expected
    // log has no line for folder 2 and none from the scan.
    const QString broken = Broken(Folder("a"), "Type0006.md3");
    const QString good = LinkSim(Folder("b"), "Type0006.md3");
    LinkSim(Folder("c"), "Type0006.md3");
    App().Settings.ModuleFolders = QStringList{Folder("a"), Folder("b"), Folder("c")};
    App().Settings.LastModelIndex = 0;

    ASSERT_EQ(InitDevice(Control, Device), ERROR_SUCCESS);
    EXPECT_TRUE(Control.IsSourceSelected());
    EXPECT_EQ(App().Settings.LastModelIndex, 0);
    EXPECT_EQ(Device.ModuleFile, QStringLiteral("Type0006.md3"));
    EXPECT_EQ(Device.LiveViewSupported, 1);
    EXPECT_EQ(Device.AfCaptureSupported, 1);
    QStringList expected{kEnter,
                         TestLast(0, broken),
                         QStringLiteral("\t\tCShutterlaneView::InitDevice() camcontrol init failed 2"),
                         TestLast(1, good),
                         QStringLiteral("--> CNKCamControl::SelectSource()"),
                         QStringLiteral("\t\tCNKCamControl::SelectSource() Source object is opened."),
                         QStringLiteral("<- CNKCamControl::SelectSource() returns ERROR_SUCCESS"),
                         QStringLiteral("<- CNKCamControl::SelectSource() returns 0"),
                         Succeeded(good, 1, 1),
                         Leave(0)};
    EXPECT_EQ(LogLines(), expected);
}

TEST_F(InitDeviceTest, SuccessInTheScanStoresTheRow)
{
    const QString a = Folder("a");
    const QString b = Folder("b");
    // Row 6 of the catalogue, present only in the second folder. The last used row 1 exists in
    // neither, so the search has to fall through to the scan.
    const QString d80 = LinkSim(b, "D80_Mod.md3");
    App().Settings.ModuleFolders = QStringList{a, b};
    App().Settings.LastModelIndex = 1;
    Device.RestartLiveView = 1;

    ASSERT_EQ(InitDevice(Control, Device), ERROR_SUCCESS);
    EXPECT_EQ(App().Settings.LastModelIndex, 6);
    // The row that found the camera, not the one tried first.
    EXPECT_EQ(Device.ModuleFile, QStringLiteral("D80_Mod.md3"));
    // The same simulated camera gives 1 here when found as Type0006.md3, so this flag depends on
    // the catalogue row and not on the camera alone.
    EXPECT_EQ(Device.LiveViewSupported, 0);
    EXPECT_EQ(Device.AfCaptureSupported, 1);
    EXPECT_EQ(Device.RestartLiveView, 0);
    EXPECT_EQ(Control.GetDeviceName(), QStringLiteral("Simulated D800"));

    // The last used model gets one failure line after all folders, naming the last path tried,
    // whereas a missing file in the scan gets no failure line.
    QStringList expected{kEnter, TestLast(0, PathIn(a, 1)), Missing(PathIn(a, 1)), TestLast(1, PathIn(b, 1)),
                         Missing(PathIn(b, 1)), Failed(PathIn(b, 1), 13)};
    // The scan goes row by row and looks in every folder before the next row: row 0 in a, row 0 in
    // b, row 1 in a, and so on. Row 1 is tried again although it has just failed as the last used
    // model.
    for (size_t row = 0; row < 6; ++row)
        expected << TestModule(0, PathIn(a, row)) << Missing(PathIn(a, row)) << TestModule(1, PathIn(b, row))
                 << Missing(PathIn(b, row));
    expected << TestModule(0, PathIn(a, 6)) << Missing(PathIn(a, 6)) << TestModule(1, d80)
             << QStringLiteral("--> CNKCamControl::SelectSource()")
             << QStringLiteral("\t\tCNKCamControl::SelectSource() Source object is opened.")
             << QStringLiteral("<- CNKCamControl::SelectSource() returns ERROR_SUCCESS")
             << QStringLiteral("<- CNKCamControl::SelectSource() returns 0") << Succeeded(d80, 0, 1) << Leave(0);
    EXPECT_EQ(LogLines(), expected);
}

TEST_F(InitDeviceTest, ModuleWithoutSourceEndsTheLastUsedTryAndTheScanGoesOn)
{
    // The same module in two folders, listing no source.
    const QString a = Folder("a");
    const QString b = Folder("b");
    LinkSim(a, "Type0006.md3");
    LinkSim(b, "Type0006.md3");
    Sim("NoSource", "1");
    App().Settings.ModuleFolders = QStringList{a, b};
    App().Settings.LastModelIndex = 0;

    EXPECT_EQ(InitDevice(Control, Device), ERROR_NOT_FOUND);
    EXPECT_FALSE(Control.IsSourceSelected());
    EXPECT_EQ(App().Settings.LastModelIndex, 0);

    // No second folder for the last used module; the scan tries it again in both.
    QStringList expected{kEnter, TestLast(0, PathIn(a, 0))};
    // A file that is missing or won't load sends the last used try on to the next folder, but a
    // module that loads and has no source ends it at folder 0.
    expected << kNoSource << Failed(PathIn(a, 0), 1168);
    expected << TestModule(0, PathIn(a, 0)) << kNoSource << Failed(PathIn(a, 0), 1168);
    expected << TestModule(1, PathIn(b, 0)) << kNoSource << Failed(PathIn(b, 0), 1168);
    for (size_t row = 1; row < kCameraModuleCount; ++row)
        expected << TestModule(0, PathIn(a, row)) << Missing(PathIn(a, row)) << TestModule(1, PathIn(b, row))
                 << Missing(PathIn(b, row));
    // The files tried last were all missing, yet the result is still 1168: a missing file does not
    // replace the error of an earlier attempt.
    expected << Leave(1168);
    EXPECT_EQ(LogLines(), expected);
    // Each failed attempt's module was closed before the next one.
    EXPECT_EQ(Sim("OpenObjects"), 1);
}

TEST_F(InitDeviceTest, LoadingKindsOfBadFiles)
{
    const QString broken = Broken(Folder("a"), "Type0006.md3");
    // A real shared library without the module export.
    const QString noExport = QStringLiteral("/lib/x86_64-linux-gnu/libz.so.1");
    EXPECT_FALSE(Control.LoadModuleFile(QStringLiteral("Type0006.md3")));
    EXPECT_FALSE(Control.LoadModuleFile(QStringLiteral("bin/mod/Type0006.md3")));
    EXPECT_EQ(Control.OpenModule(QStringLiteral("relative/Type0006.md3")), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Control.OpenModule(Root.filePath("missing.md3")), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Control.OpenModule(broken), ERROR_FILE_NOT_FOUND);
    // The path exists only on some Linux systems; elsewhere these checks are skipped.
    if (QFile::exists(noExport)) {
        EXPECT_FALSE(Control.LoadModuleFile(noExport));
        // The library itself did load and only the export was not found, so the handle stays set
        // although LoadModuleFile returned false. A false result therefore does not mean that
        // m_hModule is null.
        EXPECT_NE(Control.m_hModule, nullptr);
        // OpenModule reports this case with the same code as a missing or unreadable file, so
        // callers cannot tell them apart by the result.
        EXPECT_EQ(Control.OpenModule(noExport), ERROR_FILE_NOT_FOUND);
    }
    EXPECT_TRUE(Control.LoadModuleFile(SimModulePath()));
    EXPECT_EQ(Control.OpenModule(SimModulePath()), ERROR_SUCCESS);
    Control.CloseModule();
    EXPECT_EQ(Control.m_hModule, nullptr);
    EXPECT_EQ(Control.m_pRefMod, nullptr);
}

} // namespace
