// The camera module over libgphoto2, loaded by the program from the build's
// module folder under its catalogue names, on a scripted camera: which copy
// serves which camera, the release and the transfer into the capture folder,
// live view frames, the settings it maps, and a camera pulled out. And the
// module on libgphoto2 itself with no camera attached.
#include "FakeGphoto.h"

#include "base/AppContext.h"
#include "base/Messages.h"
#include "camera/CameraModuleTable.h"
#include "camera/DeviceInit.h"
#include "camera/LiveViewFrame.h"
#include "camera/MaidCommands.h"
#include "camera/NKCamControl.h"
#include "gphoto/GpCamera.h"
#include "gphoto/GpRows.h"
#include "gphoto/GphotoModuleControl.h"
#include "app/Resources.h"
#include "MemoryForm.h"
#include "view/ShutterlaneView.h"
#include "TestSupport.h"

#include <FreeImage.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>

namespace {

QString ModuleFolder()
{
    return QStringLiteral(GPHOTO_MODULE_DIR);
}

QString ModulePath(const char* file)
{
    return ModuleFolder() + QLatin1Char('/') + QLatin1String(file);
}

QByteArray Bytes(const std::vector<uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A small real JPEG, as a camera's preview.
std::vector<uint8_t> TestJpeg(int width, int height)
{
    static const bool started = (FreeImage_Initialise(FALSE), true);
    (void)started;
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < width * 3; ++x)
            row[x] = BYTE(x * 7 + y * 3);
    }
    FIMEMORY* memory = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(FIF_JPEG, bitmap, memory, JPEG_QUALITYGOOD);
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    std::vector<uint8_t> jpeg(data, data + size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(bitmap);
    return jpeg;
}

// What the camera control tells the view.
class CEvents : public ICamControlEvents
{
public:
    explicit CEvents(CNKCamControl& control) : Control(control) { Control.SetEvents(this); }
    ~CEvents() override { Control.SetEvents(nullptr); }
    void OnTransferBegin() override { ++Begins; }
    void OnTransferEnd(const CTransferResult& result) override
    {
        ++Ends;
        Last = result;
    }
    void OnTransferProgress(uint32_t done, uint32_t total) override
    {
        ++Progress;
        LastDone = done;
        LastTotal = total;
    }
    void OnSourceRemoved() override { ++Removed; }
    void OnItemOpened(const CCameraItem& item) override { Item = item; }
    int Begins = 0, Ends = 0, Progress = 0, Removed = 0;
    CCameraItem Item;
    uint32_t LastDone = 0, LastTotal = 0;
    CTransferResult Last;

private:
    CNKCamControl& Control;
};

// Every copy of the module in the build's folder, held loaded for the test
// with the scripted port installed, so that the program's own loading of a
// copy reaches it.
class GphotoModuleTest : public ::testing::Test
{
protected:
    // libgphoto2 stays loaded for the whole test program. Its camera drivers
    // keep what their initialisers allocate (the leak suppressions name it
    // through libltdl's frames), and with the library gone when the leaks are
    // reported those frames could not be named.
    static void SetUpTestSuite() { static void* const pinned = ::dlopen("libgphoto2.so.6", RTLD_NOW | RTLD_NODELETE); (void)pinned; }

    gpfake::CFakePort Port;
    QTemporaryDir Dir;
    QString Shots;

    void SetUp() override
    {
        const QStringList files = QDir(ModuleFolder()).entryList({QStringLiteral("*.md3")}, QDir::Files);
        ASSERT_FALSE(files.isEmpty()) << qPrintable(ModuleFolder());
        for (const QString& file : files) {
            void* handle = ::dlopen(QFile::encodeName(ModuleFolder() + "/" + file).constData(), RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(handle, nullptr) << ::dlerror();
            auto setPort = reinterpret_cast<GphotoModuleSetPortProc>(::dlsym(handle, GPHOTO_MODULE_SET_PORT_NAME));
            ASSERT_NE(setPort, nullptr);
            Handles.push_back({handle, setPort});
        }
        UsePort(&Port);
        SetCompletionTimeoutMs(2000);
        CAppSettings& s = App().Settings;
        SavedFolders = s.ModuleFolders;
        SavedModel = s.LastModelIndex;
        s.ModuleFolders = QStringList{ModuleFolder()};
        Shots = Dir.filePath("shots");
        ASSERT_TRUE(QDir().mkpath(Shots));
        ::unsetenv(GPHOTO_KEEP_ON_CARD_ENV);
        // No configuration file of the user's reaches the module.
        SavedConfigHome = qgetenv("XDG_CONFIG_HOME");
        ::setenv("XDG_CONFIG_HOME", QFile::encodeName(Dir.path()).constData(), 1);
    }

    void TearDown() override
    {
        ::unsetenv(GPHOTO_KEEP_ON_CARD_ENV);
        qputenv("XDG_CONFIG_HOME", SavedConfigHome);
        UsePort(nullptr);
        for (const auto& [handle, setPort] : Handles)
            ::dlclose(handle);
        App().Settings.ModuleFolders = SavedFolders;
        App().Settings.LastModelIndex = SavedModel;
        SetCompletionTimeoutMs(0);
    }

    void UsePort(gpcam::IGpPort* port)
    {
        for (const auto& [handle, setPort] : Handles)
            setPort(port);
    }

    // Opens the copy of the module with that file name and selects its first camera.
    static uint32_t Connect(CNKCamControl& control, const char* file)
    {
        const uint32_t opened = control.OpenModule(ModulePath(file));
        return opened != 0 ? opened : control.SelectSource();
    }

    void PrepareNaming(CNKCamControl& control)
    {
        ASSERT_TRUE(control.SetCaptureFolder(Shots));
        ASSERT_TRUE(control.SetFilePrefix("img-"));
    }

    // The view's camera poll, until count pictures are stored or a while passed.
    static bool PollUntilSaved(CNKCamControl& control, uint32_t count)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (control.ImagesSaved < count && elapsed.elapsed() < 10000) {
            control.CheckForNewImage();
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
        return control.ImagesSaved >= count;
    }

    QStringList ShotFiles() const { return QDir(Shots).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    // The next case of a table: an empty capture folder and a D800 plugged in alone.
    std::shared_ptr<gpfake::CFakeCamera> PlugAloneIntoEmptyFolder()
    {
        for (const QString& name : ShotFiles())
            QFile::remove(Shots + "/" + name);
        Port.cameras.clear();
        return Port.Plug("Nikon DSC D800", "usb:001,002");
    }

    std::vector<std::pair<void*, GphotoModuleSetPortProc>> Handles;
    QStringList SavedFolders;
    int32_t SavedModel = 0;
    QByteArray SavedConfigHome;
};

TEST_F(GphotoModuleTest, EveryServedRowIsBuiltUnderItsCatalogueNameWithTheCataloguesFlags)
{
    for (const gpcam::CGpRow& row : gpcam::Rows()) {
        EXPECT_TRUE(QFileInfo::exists(ModulePath(row.moduleFile))) << row.moduleFile;
        const CCameraModuleEntry* entry = nullptr;
        for (const CCameraModuleEntry& e : CameraModuleTable) {
            if (QLatin1String(e.ModuleFile) == QLatin1String(row.moduleFile))
                entry = &e;
        }
        ASSERT_NE(entry, nullptr) << row.moduleFile;
        EXPECT_EQ(entry->LiveView, row.liveViewHeader != 0) << row.moduleFile;
        EXPECT_EQ(entry->AfCapture, row.afCapture) << row.moduleFile;
    }
    // Nothing else in the folder.
    EXPECT_EQ(QDir(ModuleFolder()).entryList({"*.md3"}, QDir::Files).size(), qsizetype(gpcam::Rows().size()));
}

TEST_F(GphotoModuleTest, EachCopyListsOnlyTheCamerasOfItsRow)
{
    Port.Plug("Nikon DSC D800E", "usb:001,002");
    Port.Plug("Nikon DSC D90 (PTP mode)", "usb:001,003");
    Port.Plug("Nikon DSC D4s", "usb:001,004");          // no row serves it
    Port.Plug("Canon EOS D60", "usb:001,005");          // a D60, but not a Nikon
    Port.Plug("Nikon DSC D3s (PTP mode)", "usb:001,006");
    Port.Plug("Nikon D2H SLR (PTP mode)", "usb:001,007");  // libgphoto2 cannot release it
    Port.Plug("Nikon D2Hs (PTP mode)", "usb:001,009");
    Port.Plug("Nikon DSC D300 (PTP mode)", "usb:001,008");
    struct Case { const char* file; uint32_t result; const char* name; uint32_t sources; } cases[] = {
        {"Type0006.md3", 0, "Nikon DSC D800E", 1},
        {"Type0003.md3", 0, "Nikon DSC D90 (PTP mode)", 1},
        {"Type0001.md3", 0, "Nikon DSC D3s (PTP mode)", 2},
        {"D2_Mod.md3", 0, "Nikon D2Hs (PTP mode)", 1},
        {"Type0007.md3", ERROR_NOT_FOUND, "", 0},
        {"D40_Mod.md3", ERROR_NOT_FOUND, "", 0},
        {"Type0002.md3", ERROR_NOT_FOUND, "", 0},
    };
    for (const Case& c : cases) {
        CNKCamControl control;
        EXPECT_EQ(Connect(control, c.file), c.result) << c.file;
        EXPECT_EQ(control.GetDeviceName(), QString(c.name)) << c.file;
        MaidEnum sources{};
        ASSERT_TRUE(CommandCapGet(control.m_pRefMod, kNkMAIDCapability_Children,
                                  kNkMAIDDataType_EnumPtr, &sources));
        EXPECT_EQ(sources.ulElements, c.sources) << c.file;
        control.CloseModule();
    }
    // A copy under a name that is no catalogue row serves nothing.
    const QString stranger = Dir.filePath("Other.md3");
    ASSERT_TRUE(QFile::copy(ModulePath("Type0006.md3"), stranger));
    void* handle = ::dlopen(QFile::encodeName(stranger).constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    reinterpret_cast<GphotoModuleSetPortProc>(::dlsym(handle, GPHOTO_MODULE_SET_PORT_NAME))(&Port);
    {
        CNKCamControl control;
        ASSERT_EQ(control.OpenModule(stranger), 0u);
        EXPECT_EQ(control.SelectSource(), uint32_t(ERROR_NOT_FOUND));
    }
    reinterpret_cast<GphotoModuleSetPortProc>(::dlsym(handle, GPHOTO_MODULE_SET_PORT_NAME))(nullptr);
    ::dlclose(handle);
    for (const auto& camera : Port.cameras)
        EXPECT_EQ(camera->sessions, 0) << camera->info.model;
}

// Two bodies of one row on the bus: two sources, each opened by a control of
// its own, each with its serial number and port, each shot stored apart.
TEST_F(GphotoModuleTest, TwoCamerasOfARowAreTwoSourcesEachKnownByItsSerialNumber)
{
    auto left = Port.Plug("Nikon DSC D800", "usb:001,002");
    auto right = Port.Plug("Nikon DSC D800E", "usb:001,003");
    left->config["serialnumber"] = "3000001";
    right->config["serialnumber"] = "3000002";
    right->shot = {{"capt0000.nef", 500 * 1024}};  // its picture differs from the left one's
    CNKCamControl first, second;
    ASSERT_EQ(first.OpenModule(ModulePath("Type0006.md3")), 0u);
    std::vector<uint32_t> sources;
    ASSERT_EQ(first.ListSources(sources), 0u);
    ASSERT_EQ(sources.size(), 2u);
    ASSERT_EQ(first.SelectSource(), 0u);
    second.WantedSourceId = sources[1];
    ASSERT_EQ(second.OpenModule(ModulePath("Type0006.md3")), 0u);
    ASSERT_EQ(second.SelectSource(), 0u);
    EXPECT_EQ(first.GetSerialNumber(), "3000001");
    EXPECT_EQ(first.GetPort(), "usb:001,002");
    EXPECT_EQ(second.GetSerialNumber(), "3000002");
    EXPECT_EQ(second.GetDeviceName(), "Nikon DSC D800E");
    EXPECT_EQ(second.GetPort(), "usb:001,003");

    CNKCamControl* controls[] = {&first, &second};
    const char* folders[] = {"left", "right"};
    for (size_t i = 0; i < 2; ++i) {
        const QString folder = Shots + "/" + folders[i];
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(controls[i]->SetCaptureFolder(folder));
        ASSERT_TRUE(controls[i]->SetFilePrefix("img-"));
        ASSERT_EQ(controls[i]->Capture(), 0u);
    }
    for (size_t i = 0; i < 2; ++i)
        ASSERT_TRUE(PollUntilSaved(*controls[i], 1)) << folders[i];
    EXPECT_EQ(left->releases, 1);
    EXPECT_EQ(right->releases, 1);
    EXPECT_EQ(QFileInfo(Shots + "/left/img-0001.nef").size(), 600 * 1024);
    EXPECT_EQ(QFileInfo(Shots + "/right/img-0001.nef").size(), 500 * 1024);
}

TEST_F(GphotoModuleTest, TheDeviceSearchFindsTheRowOfTheCameraInHand)
{
    struct Case {
        const char* model; int32_t lastModel; int32_t row; const char* file; int32_t liveView; int32_t afCapture;
    } cases[] = {
        {"Nikon DSC D800", 8, 0, "Type0006.md3", 1, 1},
        {"Nikon DSC D200 (PTP mode)", 0, 7, "D200_Mod.md3", 0, 0},
        {"Nikon DSC D7000 (PTP mode)", 2, 2, "Type0004.md3", 1, 1},  // the last used module, at once
    };
    for (const Case& c : cases) {
        Port.cameras.clear();
        Port.Plug(c.model, "usb:002,010");
        App().Settings.LastModelIndex = c.lastModel;
        CNKCamControl control;
        CDeviceState device;
        EXPECT_EQ(InitDevice(control, device), 0u) << c.model;
        EXPECT_EQ(App().Settings.LastModelIndex, c.row) << c.model;
        // The module file named is the one that found the camera, not the one tried first.
        EXPECT_EQ(device.ModuleFile, QString(c.file)) << c.model;
        EXPECT_EQ(device.LiveViewSupported, c.liveView) << c.model;
        EXPECT_EQ(device.AfCaptureSupported, c.afCapture) << c.model;
        EXPECT_EQ(control.GetDeviceName(), QString(c.model));
    }
}

TEST_F(GphotoModuleTest, AShotIsTakenFromTheCamerasMemoryInBlocksWithItsJpegUnderOneNumber)
{
    // libgphoto2 numbers each file of a release into a Nikon's memory on.
    auto camera = Port.Plug("Nikon DSC D800", "usb:001,002");
    camera->shot = {{"capt0000.nef", 700 * 1024}, {"capt0001.jpg", 90 * 1024}};
    CNKCamControl control;
    CEvents events(control);
    PrepareNaming(control);
    ASSERT_EQ(Connect(control, "Type0006.md3"), 0u);
    EXPECT_EQ(camera->config["capturetarget"], "Internal RAM");

    ASSERT_EQ(control.Capture(), 0u);
    EXPECT_EQ(camera->releases, 1);
    EXPECT_FALSE(camera->WasSet("autofocusdrive", "1"));  // a plain release does not focus
    const auto nef = camera->files.at("//capt0000.nef");
    const auto jpg = camera->files.at("//capt0001.jpg");
    ASSERT_TRUE(PollUntilSaved(control, 1));

    // One shot, both files in one poll.
    EXPECT_EQ(ShotFiles(), (QStringList{"img-0001.jpg", "img-0001.nef"}));
    EXPECT_EQ(events.Last.Files.size(), 2u);
    EXPECT_EQ(ReadAll(Shots + "/img-0001.nef"), Bytes(nef));
    EXPECT_EQ(ReadAll(Shots + "/img-0001.jpg"), Bytes(jpg));
    // 256 KiB blocks: three for the raw file, one for the JPEG.
    EXPECT_EQ(camera->reads["capt0000.nef"], 3);
    EXPECT_EQ(camera->reads["capt0001.jpg"], 1);
    EXPECT_EQ(events.Begins, 2);  // one for each file
    EXPECT_GE(events.Progress, 4);
    EXPECT_EQ(events.LastDone, events.LastTotal);
    // Taken from the camera's memory once stored, and not fetched again.
    EXPECT_EQ(camera->deleted, (std::vector<std::string>{"capt0000.nef", "capt0001.jpg"}));
    for (int i = 0; i < 5; ++i)
        control.CheckForNewImage();
    EXPECT_EQ(control.ImagesSaved, 1u);
    EXPECT_EQ(ShotFiles().size(), 2);

    // The next shot gets the next number.
    ASSERT_EQ(control.Capture(), 0u);
    ASSERT_TRUE(PollUntilSaved(control, 2));
    EXPECT_EQ(ShotFiles(), (QStringList{"img-0001.jpg", "img-0001.nef", "img-0002.jpg", "img-0002.nef"}));
}

// The camera announces the JPEG of a raw + JPEG shot at a later event wait:
// the program still gets both files in one poll, the one the camera's end of
// the capture (or, from a camera that never tells it, a short quiet time)
// hands them on in.
TEST_F(GphotoModuleTest, TheFilesOfAReleaseReachTheProgramTogether)
{
    for (const bool complete : {true, false}) {
        SCOPED_TRACE(complete ? "the camera tells the end of the capture" : "the camera never tells it");
        auto camera = PlugAloneIntoEmptyFolder();
        camera->shot = {{"capt0000.nef", 300 * 1024}, {"capt0001.jpg", 40 * 1024}};
        camera->filesApart = true;
        camera->capturesComplete = complete;
        CNKCamControl control;
        CEvents events(control);
        PrepareNaming(control);
        ASSERT_EQ(Connect(control, "Type0006.md3"), 0u);
        ASSERT_EQ(control.Capture(), 0u);
        // The first poll that stores anything stores the whole shot.
        ASSERT_TRUE(RunEventsUntil([&] {
            control.CheckForNewImage();
            return control.ImagesSaved > 0;
        }, 10000));
        EXPECT_EQ(control.ImagesSaved, 1u);
        EXPECT_EQ(events.Last.Files.size(), 2u);
        EXPECT_EQ(ShotFiles(), (QStringList{"img-0001.jpg", "img-0001.nef"}));
        EXPECT_EQ(camera->deleted.size(), 2u);
    }
}

// The first release of a session goes through libgphoto2's capture, which
// returns the first file and keeps what else it saw queued, a file of the card
// behind the release's end, and takes the end itself when the release has one
// file. Each shot is still one item, ready at the first poll after the
// release; the next release triggers.
TEST_F(GphotoModuleTest, TheFirstReleaseThroughLibgphotosCaptureIsOneItemAtOnce)
{
    struct Case { const char* what; const char* folder; std::vector<std::pair<std::string, size_t>> shot; } cases[] = {
        {"raw + JPEG on the card", "/store_00010001/DCIM/100NIKON", {{"DSC_0001.NEF", 300 * 1024}, {"DSC_0001.JPG", 40 * 1024}}},
        {"a JPEG on the card", "/store_00010001/DCIM/100NIKON", {{"DSC_0001.JPG", 40 * 1024}}},
        {"raw + JPEG from the camera's memory", "/", {{"capt0000.nef", 300 * 1024}, {"capt0001.jpg", 40 * 1024}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto camera = PlugAloneIntoEmptyFolder();
        camera->folder = c.folder;
        camera->shot = c.shot;
        CNKCamControl control;
        CEvents events(control);
        PrepareNaming(control);
        ASSERT_EQ(Connect(control, "Type0006.md3"), 0u);
        for (uint32_t shot = 1; shot <= 2; ++shot) {
            ASSERT_EQ(control.Capture(), 0u);
            control.CheckForNewImage();
            ASSERT_EQ(control.ImagesSaved, shot);
            EXPECT_EQ(events.Last.Files.size(), c.shot.size());
        }
        EXPECT_EQ(camera->releases, 2);
        EXPECT_EQ(camera->captures, 1);
        EXPECT_EQ(ShotFiles().size(), 2 * c.shot.size());
        for (const QString& name : ShotFiles())
            EXPECT_TRUE(name.startsWith("img-0001.") || name.startsWith("img-0002.")) << qPrintable(name);
    }
}

// An idle camera (connected, nothing on its way) is asked for events a few
// times a second, however often the program steps the module.
TEST_F(GphotoModuleTest, TheIdleEventWaitDoesNotSpin)
{
    auto camera = Port.Plug("Nikon DSC D800", "usb:001,002");
    CNKCamControl control;
    PrepareNaming(control);
    ASSERT_EQ(Connect(control, "Type0006.md3"), 0u);
    const int before = camera->eventWaits;
    int polls = 0;
    QElapsedTimer second;
    second.start();
    while (second.elapsed() < 1000) {
        control.CheckForNewImage();
        ++polls;
    }
    EXPECT_GT(polls, 20);
    EXPECT_LE(camera->eventWaits - before, 1000 / gpcam::kIdleEventLookMs + 1) << polls << " polls";
    EXPECT_EQ(camera->eventWaitMs, 0);
}

TEST_F(GphotoModuleTest, KeepOnCardLeavesThePictureOnTheCardAndFetchesItOnce)
{
    // libgphoto2 keeps the capture target in the user's own gphoto settings:
    // it is changed only when it must be, and set back at the close.
    struct Case { const char* env; const char* file; const char* before; const char* target; size_t deleted; } cases[] = {
        {"1", nullptr, "Memory card", "Memory card", 0},
        {"1", nullptr, "Internal RAM", "Memory card", 0},
        {nullptr, "keep-on-card = yes\n", "Internal RAM", "Memory card", 0},
        {"0", "keep-on-card = yes\n", "Memory card", "Internal RAM", 1},
        {nullptr, "# keep-on-card = yes\n", "Memory card", "Internal RAM", 1},
        {nullptr, nullptr, "Internal RAM", "Internal RAM", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : "-") + " / " + (c.file ? c.file : "-"));
        if (c.env)
            ::setenv(GPHOTO_KEEP_ON_CARD_ENV, c.env, 1);
        else
            ::unsetenv(GPHOTO_KEEP_ON_CARD_ENV);
        QDir().mkpath(Dir.filePath("shutterlane"));
        QFile config(Dir.filePath("shutterlane/gphoto.conf"));
        config.remove();
        if (c.file) {
            ASSERT_TRUE(config.open(QIODevice::WriteOnly));
            config.write(c.file);
            config.close();
        }
        auto camera = PlugAloneIntoEmptyFolder();
        camera->config["capturetarget"] = c.before;
        {
            CNKCamControl control;
            PrepareNaming(control);
            ASSERT_EQ(Connect(control, "Type0006.md3"), 0u);
            EXPECT_EQ(camera->config["capturetarget"], c.target);
            ASSERT_EQ(control.Capture(), 0u);
            ASSERT_TRUE(PollUntilSaved(control, 1));
            for (int i = 0; i < 5; ++i)
                control.CheckForNewImage();
            EXPECT_EQ(control.ImagesSaved, 1u);
            EXPECT_EQ(ShotFiles(), QStringList{"img-0001.nef"});
            EXPECT_EQ(camera->deleted.size(), c.deleted);
        }
        EXPECT_EQ(camera->config["capturetarget"], c.before);
        const bool set = std::any_of(camera->sets.begin(), camera->sets.end(),
                                     [](const auto& s) { return s.first == "capturetarget"; });
        EXPECT_EQ(set, std::string(c.before) != c.target);
    }
}

TEST_F(GphotoModuleTest, TheCardIsListedAndItsPicturesFetchedWithoutTakingThemFromIt)
{
    const auto camera = Port.Plug("Nikon DSC D800E", "usb:001,002");
    camera->config["serialnumber"] = "3012345";
    const std::string folder = "/store_00010001/DCIM/100NIKON";
    camera->files[folder + "/DSC_0001.NEF"] = gpfake::Pattern(300000, 1);
    camera->files[folder + "/DSC_0001.JPG"] = gpfake::Pattern(40000, 2);
    // Neither a picture nor in the card's DCIM folders.
    camera->files["/store_00010001/NIKON001.DSC"] = gpfake::Pattern(10, 3);
    CNKCamControl control;
    CEvents events(control);
    ASSERT_EQ(Connect(control, "Type0006.md3"), 0u);
    PrepareNaming(control);
    EXPECT_EQ(control.GetSerialNumber(), "3012345");

    std::vector<CCardFile> card;
    ASSERT_TRUE(control.ListCard(card));
    ASSERT_EQ(card.size(), 2u);
    EXPECT_EQ(card[0].Path, QString::fromStdString(folder + "/DSC_0001.JPG"));
    EXPECT_EQ(card[0].Size, 40000);
    EXPECT_EQ(card[1].Path, QString::fromStdString(folder + "/DSC_0001.NEF"));
    EXPECT_EQ(card[1].TimeSecs, camera->fileTime);

    // The raw file first, as the program asks: one item, one number.
    ASSERT_TRUE(control.FetchFromCard({card[1].Path, card[0].Path}));
    ASSERT_TRUE(PollUntilSaved(control, 1));
    EXPECT_EQ(ShotFiles(), (QStringList{"img-0001.jpg", "img-0001.nef"}));
    EXPECT_EQ(ReadAll(Shots + "/img-0001.nef"), Bytes(camera->files[folder + "/DSC_0001.NEF"]));
    ASSERT_EQ(events.Item.Files.size(), 2u);
    EXPECT_EQ(events.Item.Files[0].Path, card[1].Path);
    EXPECT_EQ(events.Item.Files[0].Size, 300000);
    EXPECT_TRUE(events.Item.Files[0].OnCard);
    EXPECT_TRUE(camera->deleted.empty()) << "the card keeps its pictures";

    // Only pictures of the card's DCIM folders that are there.
    EXPECT_FALSE(control.FetchFromCard({"/store_00010001/NIKON001.DSC"}));
    EXPECT_FALSE(control.FetchFromCard({QString::fromStdString(folder + "/DSC_0002.NEF")}));
}

TEST_F(GphotoModuleTest, ReleaseAutofocusAndAfReleaseDriveTheCamera)
{
    auto camera = Port.Plug("Nikon DSC D800", "usb:001,002");
    CNKCamControl control;
    ASSERT_EQ(Connect(control, "Type0006.md3"), 0u);

    ASSERT_EQ(control.AutoFocus(), 0u);
    EXPECT_EQ(camera->sets.back(), (std::pair<std::string, std::string>{"autofocusdrive", "1"}));
    EXPECT_EQ(camera->releases, 0);

    camera->sets.clear();
    ASSERT_EQ(control.AFCapture(), 0u);
    ASSERT_EQ(camera->sets.size(), 2u);
    EXPECT_EQ(camera->sets[0], (std::pair<std::string, std::string>{"autofocusdrive", "1"}));
    EXPECT_EQ(camera->sets[1].first, "<release>");

    // A release the camera refuses fails the command, and so does a focus
    // that fails before an AF release.
    camera->triggerResult = GP_ERROR_CAMERA_BUSY;
    EXPECT_EQ(control.Capture(), uint32_t(ERROR_BAD_COMMAND));
    camera->config.erase("autofocusdrive");
    EXPECT_EQ(control.AFCapture(), uint32_t(ERROR_BAD_COMMAND));
    EXPECT_TRUE(control.IsSourceSelected());
}

TEST_F(GphotoModuleTest, BatteryAndShootingModeAsTheProgramReadsThem)
{
    auto camera = Port.Plug("Nikon DSC D90 (PTP mode)", "usb:001,002");
    CNKCamControl control;
    ASSERT_EQ(Connect(control, "Type0003.md3"), 0u);
    struct Battery { const char* text; int32_t level; } batteries[] = {
        {"85%", 85}, {"100%", 100}, {"2%", 2}, {"0%", 1}, {"", 0}, {"full", 0}, {"120%", 0}, {"-5%", 0},
    };
    for (const Battery& b : batteries) {
        camera->config["batterylevel"] = b.text;
        EXPECT_EQ(control.GetBatteryLevel(), b.level) << b.text;
    }
    // The remote modes and timelapse release one frame over USB.
    struct Mode { const char* text; int32_t mode; } modes[] = {
        {"Single Shot", 0}, {"Continuous Low Speed", 1}, {"Burst", 2}, {"Continuous High Speed", 2},
        {"Timer", 3},       {"Mirror Up", 4},            {"Quiet Release", 0}, {"Remote", 0},
        {"Quick Response Remote", 0}, {"Delayed Remote", 0}, {"Timelapse", 0}, {"Continuous Quiet Release", 1},
        {"Unknown value 8017", -1},
    };
    for (const Mode& m : modes) {
        camera->config["capturemode"] = m.text;
        EXPECT_EQ(control.GetShootingMode(), m.mode) << m.text;
    }
    // The body reports no live view mode through the library.
    EXPECT_EQ(control.GetLiveViewMode(), -1);

    // Settings the body lacks are not listed: the program reads its
    // "no reading" values.
    control.CloseModule();
    camera->config.erase("batterylevel");
    camera->config.erase("capturemode");
    ASSERT_EQ(Connect(control, "Type0003.md3"), 0u);
    EXPECT_EQ(control.GetBatteryLevel(), 0);
    EXPECT_EQ(control.GetShootingMode(), -1);
}

TEST_F(GphotoModuleTest, LiveViewFramesCarryTheHeaderOfTheRowsBodies)
{
    const std::vector<uint8_t> jpeg = TestJpeg(64, 48);
    struct Case { const char* model; const char* file; uint32_t header; } cases[] = {
        {"Nikon DSC D800", "Type0006.md3", 384},
        {"Nikon DSC D4", "Type0007.md3", 384},
        {"Nikon DSC D7000 (PTP mode)", "Type0004.md3", 128},
        {"Nikon DSC D5100 (PTP mode)", "Type0005.md3", 128},
        {"Nikon DSC D5000 (PTP mode)", "Type0003.md3", 64},
        {"Nikon DSC D700 (PTP mode)", "Type0001.md3", 64},
        {"Nikon DSC D3x (PTP mode)", "Type0002.md3", 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Port.cameras.clear();
        auto camera = Port.Plug(c.model, "usb:003,004");
        camera->preview = jpeg;
        CNKCamControl control;
        ASSERT_EQ(Connect(control, c.file), 0u);
        CLiveViewFrame frame;
        // Not before live view is on.
        EXPECT_EQ(control.GetLiveViewImage(frame), uint32_t(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(camera->opens, 1);

        ASSERT_TRUE(control.StartLiveView());
        EXPECT_EQ(camera->config["viewfinder"], "1");
        EXPECT_EQ(control.GetLiveViewState(), 1u);

        // The frame as the module hands it over: the header, then the JPEG.
        MaidArray array{};
        ASSERT_TRUE(control.m_pRefSrc->GetArray(kNkMAIDCapability_LiveViewImage, array));
        ASSERT_EQ(array.ulElements, c.header + jpeg.size());
        const auto* bytes = static_cast<const uint8_t*>(array.pData);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bytes + c.header), qsizetype(jpeg.size())), Bytes(jpeg));
        for (uint32_t offset : {64u, 128u, 384u}) {
            if (offset < c.header) {
                EXPECT_FALSE(bytes[offset] == 0xFF && bytes[offset + 1] == 0xD8) << offset;
            }
        }
        FreeArrayData(array);

        // And as the program reads it: the JPEG, which decodes.
        ASSERT_EQ(control.GetLiveViewImage(frame), 0u);
        ASSERT_EQ(frame.GetLength(), int32_t(jpeg.size()));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(frame.GetBuffer()), frame.GetLength()), Bytes(jpeg));
        FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(frame.GetBuffer()), DWORD(frame.GetLength()));
        FIBITMAP* decoded = FreeImage_LoadFromMemory(FIF_JPEG, memory);
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(FreeImage_GetWidth(decoded), 64u);
        EXPECT_EQ(FreeImage_GetHeight(decoded), 48u);
        FreeImage_Unload(decoded);
        FreeImage_CloseMemory(memory);

        ASSERT_TRUE(control.StopLiveView());
        EXPECT_EQ(camera->config["viewfinder"], "0");
        EXPECT_EQ(control.GetLiveViewState(), 0u);
    }

    // A body of a live view row that libgphoto2 gives no viewfinder setting
    // refuses live view at once, and the camera is not asked for frames.
    {
        Port.cameras.clear();
        auto camera = Port.Plug("Nikon DSC D800", "usb:003,006");
        camera->config.erase("viewfinder");
        camera->preview = jpeg;
        CNKCamControl control;
        ASSERT_EQ(Connect(control, "Type0006.md3"), 0u);
        EXPECT_FALSE(control.StartLiveView());
        EXPECT_EQ(control.GetLiveViewState(), 0u);
        CLiveViewFrame frame;
        EXPECT_EQ(control.GetLiveViewImage(frame), uint32_t(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(camera->previews, 0);
        EXPECT_TRUE(control.IsSourceSelected());
    }

    // A body without live view lists none.
    Port.cameras.clear();
    Port.Plug("Nikon DSC D80 (PTP mode)", "usb:003,005")->preview = jpeg;
    CNKCamControl control;
    ASSERT_EQ(Connect(control, "D80_Mod.md3"), 0u);
    EXPECT_FALSE(control.StartLiveView());
    CLiveViewFrame frame;
    EXPECT_EQ(control.GetLiveViewImage(frame), uint32_t(ERROR_FILE_NOT_FOUND));
}

TEST_F(GphotoModuleTest, ACameraPulledOutIsRemovedAndNothingWaitsForIt)
{
    // Noticed at a block read, at the event wait of a step, or at a reading
    // of the battery, when the view polls nothing else.
    enum class EWhen { Transfer, EventWait, Reading };
    struct Case { const char* when; EWhen at; } cases[] = {
        {"during the transfer", EWhen::Transfer},
        {"while idle", EWhen::EventWait},
        {"at a reading", EWhen::Reading},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        auto camera = PlugAloneIntoEmptyFolder();
        camera->shot = {{"capt0000.nef", 900 * 1024}};
        CNKCamControl control;
        CEvents events(control);
        PrepareNaming(control);
        ASSERT_EQ(Connect(control, "Type0006.md3"), 0u);
        if (c.at == EWhen::EventWait) {
            camera->unplugAtEventWait = true;
        } else if (c.at == EWhen::Reading) {
            camera->unplugged = true;
        } else {
            camera->unplugAtRead = 1;
            ASSERT_EQ(control.Capture(), 0u);
        }
        QElapsedTimer elapsed;
        elapsed.start();
        while (control.IsSourceSelected() && elapsed.elapsed() < 3000) {
            if (c.at == EWhen::Reading)
                EXPECT_EQ(control.GetBatteryLevel(), 0);
            else
                control.CheckForNewImage();
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
        EXPECT_TRUE(camera->unplugged);
        EXPECT_FALSE(control.IsSourceSelected());
        EXPECT_EQ(events.Removed, 1);
        EXPECT_EQ(control.ImagesSaved, 0u);
        EXPECT_TRUE(ShotFiles().isEmpty()) << qPrintable(ShotFiles().join(","));
        // The session ended with the source; the module itself goes on.
        EXPECT_EQ(camera->sessions, 0);
        EXPECT_EQ(control.SelectSource(), uint32_t(ERROR_NOT_FOUND));
        control.CloseModule();
    }
}

// The capture view, connected through its ordinary device search.
class GphotoViewTest : public GphotoModuleTest
{
protected:
    CMemoryForm Form;
    CRecordingPrompt Prompts;
    std::unique_ptr<CShutterlaneView> View;
    QTemporaryDir LogDir;

    void SetUp() override
    {
        GphotoModuleTest::SetUp();
        CAppSettings& s = App().Settings;
        s.SetImageFolder(Shots);
        s.SetImagePrefix("img-");
        s.LastModelIndex = 0;
        s.EnableLogfile = 1;
        s.SetLogfilePath(LogDir.filePath("log.txt"));
        s.WriteIPTCBibble4 = 0;
        s.TriggerCOMPort = 0;
        s.SetUsedCOMPort(QString());
        Form.At(IDC_LIVEVIEW_PLACEHOLDER).Rect = QRect(440, 14, 1, 1);
    }

    void TearDown() override
    {
        if (View) {
            View->OnDestroy();
            View.reset();
        }
        App().Settings.EnableLogfile = 0;
        App().Settings.SetLogfilePath(QString());
        GphotoModuleTest::TearDown();
    }

    void Open()
    {
        View = std::make_unique<CShutterlaneView>(Form);
        View->OnInitialUpdate();
    }

    // Runs the camera poll, as its timer does, until done() (at most 10 s).
    template <typename Done> bool PollUntil(Done done)
    {
        return RunEventsUntil([&] {
            View->OnTimer(TIMER_CAMERA_POLL);
            QCoreApplication::processEvents();
            return done();
        }, 10000);
    }
};

TEST_F(GphotoViewTest, TheCaptureCommandStoresTheShotThroughTheView)
{
    auto camera = Port.Plug("Nikon DSC D800E", "usb:001,002");
    camera->shot = {{"capt0000.nef", 500 * 1024}, {"capt0000.jpg", 60 * 1024}};
    Open();
    ASSERT_TRUE(View->Session.CamControl.IsSourceSelected());
    EXPECT_EQ(Form.GetText(IDC_DEVICE), "Device: Nikon DSC D800E");
    EXPECT_EQ(View->Session.LiveViewSupported, 1);
    EXPECT_EQ(View->Session.AfCaptureSupported, 1);
    View->OnTimer(TIMER_BATTERY);
    EXPECT_EQ(Form.GetText(IDC_BATTERY_TEXT), "Battery 80%");

    View->OnCommand(ID_CAMERA_CAPTURE);
    EXPECT_EQ(camera->releases, 1);
    EXPECT_TRUE(camera->WasSet("autofocusdrive", "1"));  // the row releases with autofocus
    const auto nef = camera->files.at("//capt0000.nef");
    ASSERT_TRUE(PollUntil([&] { return View->Session.CamControl.ImagesSaved >= 1; }));
    EXPECT_EQ(ShotFiles(), (QStringList{"img-0001.jpg", "img-0001.nef"}));
    EXPECT_EQ(ReadAll(Shots + "/img-0001.nef"), Bytes(nef));
    EXPECT_EQ(Form.GetText(IDC_IMAGE_COUNT), "1");
    EXPECT_EQ(Form.GetText(IDC_NEXT_INDEX), "0002");
    EXPECT_TRUE(Prompts.Taken().empty());
}

// The rows without AF-capture focus, then release. A body that libgphoto2
// gives no autofocus drive focuses as it releases: the shot is taken all the
// same.
TEST_F(GphotoViewTest, RowsThatFocusFirstReleaseWithOrWithoutADrive)
{
    struct Case { const char* model; bool drive; } cases[] = {
        {"Nikon DSC D70 (PTP mode)", false},
        {"Nikon DSC D200 (PTP mode)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Port.cameras.clear();
        auto camera = Port.Plug(c.model, "usb:001,002");
        if (!c.drive)
            camera->config.erase("autofocusdrive");
        if (View) {
            View->OnDestroy();
            View.reset();
        }
        Open();
        ASSERT_TRUE(View->Session.CamControl.IsSourceSelected());
        EXPECT_EQ(View->Session.AfCaptureSupported, 0);
        View->OnCommand(ID_CAMERA_CAPTURE);
        EXPECT_EQ(camera->releases, 1);
        EXPECT_EQ(camera->WasSet("autofocusdrive", "1"), c.drive);
        EXPECT_TRUE(PollUntil([&] { return View->Session.CamControl.ImagesSaved >= 1; }));
        EXPECT_TRUE(Prompts.Taken().empty());
    }
}

TEST_F(GphotoViewTest, ACameraPulledOutDuringTheTransferDisconnectsTheView)
{
    auto camera = Port.Plug("Nikon DSC D800", "usb:001,002");
    camera->shot = {{"capt0000.nef", 800 * 1024}};
    camera->unplugAtRead = 1;
    Open();
    ASSERT_TRUE(View->Session.CamControl.IsSourceSelected());
    View->OnCommand(ID_CAMERA_CAPTURE);
    EXPECT_TRUE(PollUntil([&] { return !View->Session.CamControl.IsSourceSelected(); }));
    EXPECT_TRUE(camera->unplugged);
    EXPECT_EQ(Form.GetText(IDC_DEVICE), "Device: - No device selected -");
    EXPECT_FALSE(View->IsTimerActive(TIMER_CAMERA_POLL));
    EXPECT_TRUE(ShotFiles().isEmpty());
    EXPECT_EQ(camera->sessions, 0);
}

TEST_F(GphotoViewTest, WithoutACameraConnectSaysItCannotSelectASource)
{
    // The module on libgphoto2 itself; nothing is attached here.
    UsePort(nullptr);
    Open();
    EXPECT_FALSE(View->Session.CamControl.IsSourceSelected());
    const size_t before = Prompts.Taken().size();
    View->OnCommand(ID_CAMERA_CONNECT);
    EXPECT_FALSE(View->Session.CamControl.IsSourceSelected());
    const auto boxes = Prompts.Taken();
    ASSERT_EQ(boxes.size(), before + 1);
    EXPECT_EQ(boxes.back().Text, "Can't select source!");
    EXPECT_EQ(boxes.back().Caption, "Error");
    EXPECT_EQ(boxes.back().Icon, PromptIcon::Error);
    EXPECT_EQ(Form.GetText(IDC_DEVICE), "Device: - No device selected -");
    EXPECT_EQ(Port.detections, 0);
    // Every copy was tried.
    const QFile log(LogDir.filePath("log.txt"));
    EXPECT_TRUE(ReadAll(log.fileName()).contains("D2_Mod.md3"));
}

} // namespace
