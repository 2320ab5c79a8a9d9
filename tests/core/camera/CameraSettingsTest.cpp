// Camera settings through the camera control, against the simulated camera:
// the rules of its exposure modes, each setting set and read back, values
// the camera refuses, dials turned on the body, the files a shot makes in
// each image quality, and the EXIF and brightness of the pictures.
#include "CameraTestSupport.h"
#include "ExifReader.h"
#include "TestSupport.h"

#include "camera/CameraSettings.h"
#include "camera/LiveViewFrame.h"

#include <FreeImage.h>
#include <QDir>
#include <QTemporaryDir>

#include <mutex>
#include <thread>
#include <vector>

namespace {

// Records the settings the control reports as changed, and on which thread.
class CChangeRecorder : public CEventCounter
{
public:
    using CEventCounter::CEventCounter;
    // Both vectors grow together under one lock, so Threads[i] is the thread that delivered
    // Changed[i]. A setting reported twice is stored twice.
    void OnCapabilityChanged(uint32_t capability) override
    {
        std::lock_guard lock(Lock);
        Changed.push_back(capability);
        Threads.push_back(QThread::currentThread());
    }
    // Only presence counts, not how often or in which order reports came. The answer covers the
    // time since the last Clear, so a test has to clear before the action it wants to observe.
    bool Saw(uint32_t capability)
    {
        std::lock_guard lock(Lock);
        return std::find(Changed.begin(), Changed.end(), capability) != Changed.end();
    }
    // Empties both vectors under the same lock, which keeps their indexes matched for a report
    // that arrives just afterwards.
    void Clear()
    {
        std::lock_guard lock(Lock);
        Changed.clear();
        Threads.clear();
    }
    // Guards Changed and Threads together.
    std::mutex Lock;
    std::vector<uint32_t> Changed;
    std::vector<QThread*> Threads;
};

class CameraSettingsTest : public CSimCameraTest
{
protected:
    // The base set-up has to run first: it loads the simulated module that the Sim calls below
    // talk to.
    void SetUp() override
    {
        CSimCameraTest::SetUp();
        Sim("BatteryDrainSeconds", "0");
        Sim("LiveViewFps", "0");
        Sim("PictureWidth", "240");
        Sim("PictureHeight", "160");
        ASSERT_TRUE(Shots.isValid());
    }

    // Each test calls this itself instead of SetUp doing it, so that a test can change the
    // simulated camera before connecting, or try the settings with no camera at all. The prefix is
    // what makes the first shot's files start with img-0001.
    void Open()
    {
        Connect(Control);
        ASSERT_TRUE(Control.SetCaptureFolder(Shots.path()));
        ASSERT_TRUE(Control.SetFilePrefix(QStringLiteral("img-")));
    }

    // A dial turned on the body; true once the control has told the
    // receiver about that setting. The camera speaks only while the program
    // calls into it, so the wait keeps reading the battery as the view's
    // timers do.
    bool TurnDial(const char* key, const char* value, uint32_t announced)
    {
        // Cleared before the dial turns, so a report left over from an earlier change cannot end
        // the wait at once.
        Changes.Clear();
        EXPECT_EQ(Sim(key, value), 0) << key << "=" << value;
        return RunEventsUntil(
            [&] {
                // The level itself is not used; the call only gives the camera a chance to speak.
                Control.GetBatteryLevel();
                return Changes.Saw(announced);
            },
            5000);
    }

    // A failed read is recorded as a test failure and the default-constructed setting is returned,
    // so the caller's comparison still runs instead of the test stopping here.
    CCameraSetting Read(const char* name)
    {
        CCameraSetting setting;
        const CSettingResult result = Settings.Read(QString::fromLatin1(name), setting);
        EXPECT_TRUE(result.Ok()) << name << ": " << result.Message().toStdString();
        return setting;
    }

    // Releases the shutter and brings the shot into the folder; the files
    // there afterwards.
    QStringList Shoot()
    {
        // ImagesSaved keeps counting over the life of the control, so a shot is recognised by
        // growth from this value and not by a fixed number.
        const uint32_t before = Control.ImagesSaved;
        EXPECT_EQ(Control.Capture(), ERROR_SUCCESS);
        EXPECT_TRUE(RunEventsUntil(
            [&] {
                Control.CheckForNewImage();
                return Control.ImagesSaved > before;
            },
            10000));
        // A further poll finds nothing more.
        Control.CheckForNewImage();
        // One shot counts as one image even when it leaves two files: RAW + JPEG adds a .jpg and a
        // .nef but raises the counter by 1.
        EXPECT_EQ(Control.ImagesSaved, before + 1);
        // Sorted by name so that callers can compare whole lists; img-0001.jpg comes before
        // img-0001.nef. Files of earlier shots are included unless the test has removed them.
        return QDir(Shots.path()).entryList(QDir::Files, QDir::Name);
    }

    // Control is declared before the members that are built from it. Destruction runs in reverse,
    // so the recorder can still detach itself from a living control.
    CNKCamControl Control;
    CChangeRecorder Changes{Control};
    CCameraSettings Settings{Control};
    QTemporaryDir Shots;
};

TEST_F(CameraSettingsTest, ExposureModesDecideWhatIsReadOnly)
{
    Open();
    EXPECT_EQ(Settings.Offered(), CCameraSettings::Names());
    struct SRule
    {
        // One row per mode: which settings the camera then keeps to itself, and whether Bulb is
        // among the shutter speeds.
        const char* mode;
        bool shutterReadOnly, apertureReadOnly, compensationReadOnly, bulbOffered;
    };
    // A setting is read-only where the camera chooses it: the shutter speed in A, the aperture in
    // S, both in P, and in Auto the compensation as well. M leaves all three free and is the one
    // mode here with Bulb.
    const SRule rules[] = {
        {"A", true, false, false, false}, {"S", false, true, false, false}, {"M", false, false, false, true},
        {"Auto", true, true, true, false}, {"P", true, true, false, false},
    };
    for (const SRule& rule : rules) {
        SCOPED_TRACE(rule.mode);
        // The mode is changed by the dial and not through Settings, because exposuremode is
        // read-only to the program in every row. The announcement is awaited before anything is
        // read, so the checks below see the new mode.
        ASSERT_TRUE(TurnDial("ExposureMode", rule.mode, kShutterlaneCapability_ExposureMode));
        const CCameraSetting mode = Read("exposuremode");
        EXPECT_EQ(mode.Value, QString::fromLatin1(rule.mode));
        EXPECT_TRUE(mode.ReadOnly);
        EXPECT_EQ(Read("shutterspeed").ReadOnly, rule.shutterReadOnly);
        EXPECT_EQ(Read("aperture").ReadOnly, rule.apertureReadOnly);
        EXPECT_EQ(Read("exposurecompensation").ReadOnly, rule.compensationReadOnly);
        EXPECT_EQ(Read("shutterspeed").Choices.contains(QStringLiteral("Bulb")), rule.bulbOffered);
        for (const char* free : {"iso", "whitebalance", "imagequality", "focusmode"})
            EXPECT_FALSE(Read(free).ReadOnly) << free;
        // The same value is tried in each mode, so the mode alone decides the outcome: accepted in
        // S and M, refused as read-only in A, Auto and P.
        const CSettingResult refused = Settings.Set(QStringLiteral("shutterspeed"), QStringLiteral("1/250"));
        EXPECT_EQ(refused.Error, rule.shutterReadOnly ? ESettingError::ReadOnly : ESettingError::None);
    }

    // In aperture priority the camera meters the shutter speed: two stops
    // more ISO, two stops shorter, and the change is announced.
    ASSERT_TRUE(TurnDial("ExposureMode", "A", kShutterlaneCapability_ExposureMode));
    // The aperture is fixed first so that ISO is the only thing that moves the metered time. From
    // ISO 100 to 400 is two doublings, and the time follows from 1/60 through 1/125 to 1/250.
    ASSERT_TRUE(Settings.Set(QStringLiteral("aperture"), QStringLiteral("f/8")).Ok());
    ASSERT_TRUE(Settings.Set(QStringLiteral("iso"), QStringLiteral("100")).Ok());
    EXPECT_EQ(Read("shutterspeed").Value, QStringLiteral("1/60"));
    // Drops the reports caused by the settings above; what Saw finds below can only stem from the
    // step to ISO 400.
    Changes.Clear();
    ASSERT_TRUE(Settings.Set(QStringLiteral("iso"), QStringLiteral("400")).Ok());
    EXPECT_EQ(Read("shutterspeed").Value, QStringLiteral("1/250"));
    EXPECT_TRUE(RunEventsUntil([&] { return Changes.Saw(kShutterlaneCapability_ShutterSpeed); }, 5000));
    // Checked after the wait for the shutter speed, when events have already been run, so an ISO
    // report had its chance to arrive.
    EXPECT_FALSE(Changes.Saw(kShutterlaneCapability_Iso)) << "the program's own change is not announced back";
}

TEST_F(CameraSettingsTest, EachSettingSetAndReadBack)
{
    // In M both the shutter speed and the aperture can be set, which the cases below need. It is
    // chosen before the connection, so there is no announcement to wait for.
    Sim("ExposureMode", "M");
    Open();
    struct SCase
    {
        // What a user types and what the camera calls it are kept apart, since Set accepts looser
        // spellings.
        const char* name;
        const char* typed;
        const char* camera;
    };
    // Three kinds of loose input are covered: another case ("auto" gives "Auto"), a missing prefix
    // ("8" gives "f/8") and a number written differently ("+1" gives "+1.0").
    const SCase cases[] = {
        {"shutterspeed", "1/250", "1/250"},
        {"shutterspeed", "2.5", "2.5"},
        {"aperture", "f/11", "f/11"},
        {"aperture", "8", "f/8"},
        {"iso", "800", "800"},
        {"iso", "auto", "Auto"},
        {"exposurecompensation", "-0.7", "-0.7"},
        {"exposurecompensation", "+1", "+1.0"},
        {"whitebalance", "Cloudy", "Cloudy"},
        {"imagequality", "RAW + JPEG normal", "RAW + JPEG normal"},
        {"imagequality", "jpeg basic", "JPEG basic"},
        {"focusmode", "AF-C", "AF-C"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.typed);
        // Declared inside the loop so that no value from the previous case can pass for this
        // one's.
        CCameraSetting after;
        const CSettingResult result = Settings.Set(QString::fromLatin1(c.name), QString::fromLatin1(c.typed), &after);
        ASSERT_TRUE(result.Ok()) << result.Message().toStdString();
        EXPECT_EQ(after.Value, QString::fromLatin1(c.camera));
        // Read again separately, so the value is confirmed by a fresh query and not only by what
        // Set handed back.
        EXPECT_EQ(Read(c.name).Value, QString::fromLatin1(c.camera));
    }
    // The 36 characters end just after "125,", which leaves the rest of the long list out of the
    // comparison. The value is Auto because that was the last ISO case above.
    EXPECT_EQ(Read("iso").Line().left(36), QStringLiteral("iso = Auto (choices: Auto, 100, 125,"));
    EXPECT_EQ(Read("exposuremode").Line(), QStringLiteral("exposuremode = M (read-only)"));
    const CSettingResult mode = Settings.Set(QStringLiteral("exposuremode"), QStringLiteral("A"));
    EXPECT_EQ(mode.Error, ESettingError::ReadOnly);
    EXPECT_EQ(Read("exposuremode").Value, QStringLiteral("M"));
}

TEST_F(CameraSettingsTest, RefusedValuesSayWhatIsAllowed)
{
    // 800 is a valid ISO, so the error can only come from the missing connection.
    CSettingResult result = Settings.Set(QStringLiteral("iso"), QStringLiteral("800"));
    EXPECT_EQ(result.Error, ESettingError::NoCamera);

    Open();
    result = Settings.Set(QStringLiteral("iso"), QStringLiteral("12345"));
    EXPECT_EQ(result.Error, ESettingError::NotAllowed);
    // The refusal carries the permitted values, so a caller can show them without asking again.
    EXPECT_TRUE(result.Allowed.contains(QStringLiteral("25600")));
    EXPECT_TRUE(result.Message().startsWith(QStringLiteral("\"12345\" is not a value of iso; allowed: Auto, 100, ")))
        << result.Message().toStdString();
    // A refused value leaves the setting as it was, here the 100 the simulated camera started
    // with.
    EXPECT_EQ(Read("iso").Value, QStringLiteral("100"));

    result = Settings.Set(QStringLiteral("brightness"), QStringLiteral("1"));
    EXPECT_EQ(result.Error, ESettingError::UnknownName);
    // For an unknown name, Allowed holds the setting names instead of the values of one setting.
    EXPECT_EQ(result.Allowed, CCameraSettings::Names());

    // A camera without the setting does not list it.
    Sim("ToggleCapability", QByteArray::number(kShutterlaneCapability_WhiteBalance).constData());
    // Gives the camera a call in which to report the change, so that the control knows of it
    // before Offered is asked.
    Control.GetBatteryLevel();
    EXPECT_FALSE(Settings.Offered().contains(QStringLiteral("whitebalance")));
    // The name is a known one, so the error differs from the UnknownName given for "brightness"
    // above.
    EXPECT_EQ(Settings.Set(QStringLiteral("whitebalance"), QStringLiteral("Auto")).Error, ESettingError::NotOffered);

    // The camera's own reason reaches the caller.
    result = Settings.DriveFocus(EFocusDirection::Near, EFocusStep::Small);
    EXPECT_EQ(result.Error, ESettingError::Refused);
    EXPECT_TRUE(result.Reason.contains(QStringLiteral("live view"))) << result.Reason.toStdString();
}

TEST_F(CameraSettingsTest, DialTurnedOnTheBodyReachesTheReceiverOnTheOwnerThread)
{
    Open();
    ASSERT_TRUE(TurnDial("Iso", "1600", kShutterlaneCapability_Iso));
    EXPECT_EQ(Read("iso").Value, QStringLiteral("1600"));
    EXPECT_FALSE(Changes.Saw(kShutterlaneCapability_WhiteBalance)) << "only what changed is announced";

    // With live view on, the worker is the one inside the camera when the
    // dial turns; the receiver still hears of it on the control's thread.
    ASSERT_TRUE(Control.StartLiveView());
    // Atomic because the test's thread writes it while the worker reads it.
    std::atomic<bool> running{true};
    // The worker's frames are not looked at; the loop only keeps it calling into the camera.
    std::thread worker([&] {
        CLiveViewFrame frame;
        while (running)
            Control.GetLiveViewImage(frame);
    });
    Changes.Clear();
    ASSERT_EQ(Sim("WhiteBalance", "Shade"), 0);
    // Unlike TurnDial, this wait does not read the battery: the worker's calls are what let the
    // camera speak, and this thread only runs events.
    EXPECT_TRUE(RunEventsUntil([&] { return Changes.Saw(kShutterlaneCapability_WhiteBalance); }, 5000));
    running = false;
    worker.join();
    // Read without the lock, after the worker has been joined. The wait above has already required
    // at least one report, so the loop is not expected to run over an empty list.
    for (QThread* thread : Changes.Threads)
        EXPECT_EQ(thread, QThread::currentThread());
    EXPECT_EQ(Read("whitebalance").Value, QStringLiteral("Shade"));
}

TEST_F(CameraSettingsTest, ImageQualityDecidesTheFilesOfAShot)
{
    Open();
    struct SCase
    {
        const char* quality;
        QStringList files;
    };
    // Numbers go on from shot to shot even though the loop deletes the earlier files, and the two
    // files of one shot share a number.
    const SCase cases[] = {
        {"RAW + JPEG fine", {"img-0001.jpg", "img-0001.nef"}},
        {"JPEG normal", {"img-0002.jpg"}},
        {"RAW", {"img-0003.nef"}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.quality);
        ASSERT_TRUE(Settings.Set(QStringLiteral("imagequality"), QString::fromLatin1(c.quality)).Ok());
        // Empties the folder, so the list Shoot returns holds this shot's files alone.
        for (const QString& old : QDir(Shots.path()).entryList(QDir::Files))
            QFile::remove(Shots.filePath(old));
        EXPECT_EQ(Shoot(), c.files);
    }
}

TEST_F(CameraSettingsTest, PicturesCarryTheirSettingsInExifAndFollowTheExposure)
{
    FreeImage_Initialise(FALSE);
    Sim("ExposureMode", "M");
    Open();
    const std::pair<const char*, const char*> settings[] = {
        {"iso", "800"},          {"shutterspeed", "1/250"}, {"aperture", "8"},
        {"exposurecompensation", "-0.7"}, {"whitebalance", "Daylight"}, {"imagequality", "RAW + JPEG fine"},
    };
    for (const auto& [name, value] : settings)
        ASSERT_TRUE(Settings.Set(QString::fromLatin1(name), QString::fromLatin1(value)).Ok()) << name;
    ASSERT_EQ(Shoot(), (QStringList{"img-0001.jpg", "img-0001.nef"}));

    // Holds the JPEG at index 0 and the NEF at index 1; the comparison after the second shot
    // relies on that order.
    std::vector<SExif> shot;
    for (const char* file : {"img-0001.jpg", "img-0001.nef"}) {
        SCOPED_TRACE(file);
        const SExif exif = ReadExif(Shots.filePath(QString::fromLatin1(file)));
        EXPECT_EQ(exif.model, "Simulated D800");
        EXPECT_EQ(exif.exposureTime, Exiv2::Rational(1, 250));
        // Compared as a value and not as a fraction, since 8/1 and 80/10 mean the same aperture.
        EXPECT_DOUBLE_EQ(RationalValue(exif.fNumber), 8.0);
        EXPECT_EQ(exif.iso, 800);
        // The dial's -0.7 is a rounded label for two thirds of a stop, and the file holds the
        // exact fraction.
        EXPECT_DOUBLE_EQ(RationalValue(exif.bias), -2.0 / 3);
        EXPECT_EQ(exif.whiteBalance, 1) << "a white balance chosen by hand";
        shot.push_back(exif);
    }

    // Two stops shorter: a darker picture, in both files.
    ASSERT_TRUE(Settings.Set(QStringLiteral("shutterspeed"), QStringLiteral("1/1000")).Ok());
    // Nothing was deleted this time: two files from the first shot and two from this one.
    ASSERT_EQ(Shoot().size(), 4);
    for (size_t i = 0; i < 2; ++i) {
        const char* file = i == 0 ? "img-0002.jpg" : "img-0002.nef";
        SCOPED_TRACE(file);
        const SExif shorter = ReadExif(Shots.filePath(QString::fromLatin1(file)));
        EXPECT_EQ(shorter.exposureTime, Exiv2::Rational(1, 1000));
        // From 1/250 to 1/1000 is a quarter of the light. The margin of 20 levels keeps a tiny
        // difference from counting as darker. Each file is compared with the earlier one of its
        // own format.
        EXPECT_LT(shorter.meanLevel, shot[i].meanLevel - 20);
    }
    FreeImage_DeInitialise();
}

TEST_F(CameraSettingsTest, FocusDriveAndAfAreaSteerTheLens)
{
    Open();
    ASSERT_TRUE(Settings.CanDriveFocus());
    // Needed for the steps below, as the camera refuses to drive the focus without live view.
    ASSERT_TRUE(Control.StartLiveView());
    struct SStep
    {
        EFocusDirection direction;
        EFocusStep step;
        int position;
    };
    // The positions add up from a start at 600: Small moves 5, Medium 25 and Large 100, with Near
    // counting down and Far up. So 600 - 5 = 595, - 25 = 570, + 100 = 670, + 5 = 675.
    const SStep steps[] = {
        {EFocusDirection::Near, EFocusStep::Small, 595}, {EFocusDirection::Near, EFocusStep::Medium, 570},
        {EFocusDirection::Far, EFocusStep::Large, 670},  {EFocusDirection::Far, EFocusStep::Small, 675},
    };
    for (const SStep& s : steps) {
        ASSERT_TRUE(Settings.DriveFocus(s.direction, s.step).Ok());
        // Without a value, Sim returns the current one, so the position comes from the simulated
        // lens and not from the control.
        EXPECT_EQ(Sim("FocusPosition"), s.position);
    }
    ASSERT_TRUE(Settings.Set(QStringLiteral("focusmode"), QStringLiteral("MF")).Ok());
    const CSettingResult manual = Settings.DriveFocus(EFocusDirection::Far, EFocusStep::Large);
    EXPECT_EQ(manual.Error, ESettingError::Refused);
    EXPECT_TRUE(manual.Reason.contains(QStringLiteral("manual focus"))) << manual.Reason.toStdString();
    // The refused drive must not have moved the lens from where the last step left it.
    EXPECT_EQ(Sim("FocusPosition"), 675);

    QPoint point;
    ASSERT_TRUE(Settings.ReadAfPoint(point).Ok());
    // The area's place before the program has set one.
    EXPECT_EQ(point, QPoint(320, 213));
    ASSERT_TRUE(Settings.SetAfPoint(QPoint(100, 50)).Ok());
    ASSERT_TRUE(Settings.ReadAfPoint(point).Ok());
    EXPECT_EQ(point, QPoint(100, 50));
    // The refused point must leave the previous one in force, which the next read confirms.
    EXPECT_EQ(Settings.SetAfPoint(QPoint(640, 10)).Error, ESettingError::Refused);
    ASSERT_TRUE(Settings.ReadAfPoint(point).Ok());
    EXPECT_EQ(point, QPoint(100, 50));
}

} // namespace
