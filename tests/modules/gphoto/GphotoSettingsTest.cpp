// The camera settings of the module over libgphoto2, on the scripted camera:
// which configuration entry of the body each setting is, that a read or a
// change touches that entry alone, the body's own names for some entries,
// the focus drive and the AF area, and a dial turned on the body.
#include "FakeGphoto.h"
#include "TestSupport.h"

#include "camera/CameraSettings.h"
#include "camera/MaidCommands.h"
#include "camera/NKCamControl.h"
#include "gphoto/GphotoModuleControl.h"

#include <QFile>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <mutex>
#include <vector>

namespace {

// Registers itself with the control for its own lifetime and keeps the announced capabilities in
// order of arrival, repeats included, so a test can check both which were announced and how often.
// The other callbacks do nothing.
class CChanges : public ICamControlEvents
{
public:
    // The control holds a bare pointer to this object, so the destructor has to take it back, and
    // the control must outlive the recorder.
    explicit CChanges(CNKCamControl& control) : Control(control) { Control.SetEvents(this); }
    ~CChanges() override { Control.SetEvents(nullptr); }
    void OnTransferBegin() override {}
    void OnTransferEnd(const CTransferResult&) override {}
    void OnTransferProgress(uint32_t, uint32_t) override {}
    void OnSourceRemoved() override {}
    void OnCapabilityChanged(uint32_t capability) override { Changed.push_back(capability); }
    std::vector<uint32_t> Changed;

private:
    CNKCamControl& Control;
};

// The copy of the module that serves the D800, with the scripted port.
class GphotoSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The same file that Connect opens. A second dlopen of a loaded library yields the same
        // copy, so the port set through this handle is also there for the control.
        const QByteArray path = QFile::encodeName(QStringLiteral(GPHOTO_MODULE_DIR "/Type0006.md3"));
        Handle = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(Handle, nullptr) << ::dlerror();
        SetPort = reinterpret_cast<GphotoModuleSetPortProc>(::dlsym(Handle, GPHOTO_MODULE_SET_PORT_NAME));
        ASSERT_NE(SetPort, nullptr);
        // Set before any test opens the module, so that its first look for cameras already goes to
        // the scripted port.
        SetPort(&Port);
        SetCompletionTimeoutMs(2000);
    }

    void TearDown() override
    {
        // The order matters: the module is closed while its port still exists, then the port is
        // withdrawn, and only then is the handle closed, since SetPort points into the library.
        Control.CloseModule();
        // A failed assertion in SetUp skips the test body but not TearDown, so both pointers may
        // still be null here.
        if (SetPort)
            SetPort(nullptr);
        if (Handle)
            ::dlclose(Handle);
        SetCompletionTimeoutMs(0);
    }

    // A D800 with the settings entries libgphoto2 gives a Nikon body.
    std::shared_ptr<gpfake::CFakeCamera> Plug()
    {
        auto camera = Port.Plug("Nikon DSC D800", "usb:001,002");
        // Entry name, then its current value and the values it can take. The names are the body's
        // own; a test that needs another kind of body changes config afterwards.
        const std::map<std::string, std::pair<std::string, std::vector<std::string>>> entries = {
            {"expprogram", {"A", {"M", "P", "A", "S", "Auto"}}},
            {"shutterspeed", {"1/250", {"30", "1/60", "1/125", "1/250", "1/500", "Bulb"}}},
            {"f-number", {"f/8", {"f/2.8", "f/4", "f/5.6", "f/8", "f/11"}}},
            {"iso", {"800", {"100", "200", "400", "800", "1600"}}},
            {"isoauto", {"Off", {"On", "Off"}}},
            {"exposurecompensation", {"0", {"-1", "-0.666", "-0.333", "0", "0.333", "0.666", "1"}}},
            {"whitebalance", {"Automatic", {"Automatic", "Daylight", "Cloudy", "Tungsten"}}},
            {"imagequality", {"NEF+Fine", {"JPEG Basic", "JPEG Normal", "JPEG Fine", "NEF (Raw)", "NEF+Fine"}}},
            {"focusmode2", {"AF-S", {"AF-S", "AF-C", "MF (fixed)"}}},
            {"manualfocusdrive", {"0", {}}},
            {"changeafarea", {"", {}}},
        };
        for (const auto& [name, entry] : entries) {
            camera->config[name] = entry.first;
            // An entry without a list, such as "manualfocusdrive", gets no key in choices at all
            // rather than an empty list.
            if (!entry.second.empty())
                camera->choices[name] = entry.second;
        }
        return camera;
    }

    // Plug a camera first, or there is no source to select. A failed assertion here leaves only
    // this helper, and the calling test runs on.
    void Connect()
    {
        ASSERT_EQ(Control.OpenModule(QStringLiteral(GPHOTO_MODULE_DIR "/Type0006.md3")), 0u);
        ASSERT_EQ(Control.SelectSource(), 0u);
    }

    // Uses EXPECT because ASSERT cannot stand in a function that returns a value. After a failure
    // the caller gets the setting as the failed read left it.
    CCameraSetting Read(const char* name)
    {
        CCameraSetting setting;
        const CSettingResult result = Settings.Read(QString::fromLatin1(name), setting);
        EXPECT_TRUE(result.Ok()) << name << ": " << result.Message().toStdString();
        return setting;
    }

    // Members are destroyed in reverse order: Settings and Changes go before the Control they
    // refer to, and Port goes last, after its users.
    gpfake::CFakePort Port;
    void* Handle = nullptr;
    GphotoModuleSetPortProc SetPort = nullptr;
    CNKCamControl Control;
    CChanges Changes{Control};
    CCameraSettings Settings{Control};
};

TEST_F(GphotoSettingsTest, EachSettingIsOneEntryOfTheBodyReadAndSetAlone)
{
    auto camera = Plug();
    // The lock is scripted by hand to match mode A, where the body picks the shutter speed itself.
    camera->readOnly = {"shutterspeed"};
    Connect();
    EXPECT_EQ(Settings.Offered(), CCameraSettings::Names());

    struct SCase
    {
        const char* setting;
        // Compared as a sequence, so order and repeats count: "iso" must read "iso" and then
        // "isoauto", once each.
        std::vector<std::string> entriesRead;
        const char* value;
    };
    const SCase cases[] = {
        {"exposuremode", {"expprogram"}, "A"},
        {"shutterspeed", {"shutterspeed"}, "1/250"},
        {"aperture", {"f-number"}, "f/8"},
        {"iso", {"iso", "isoauto"}, "800"},
        {"exposurecompensation", {"exposurecompensation"}, "0"},
        {"whitebalance", {"whitebalance"}, "Automatic"},
        {"imagequality", {"imagequality"}, "NEF+Fine"},
        {"focusmode", {"focusmode2"}, "AF-S"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.setting);
        // Connecting and the earlier cases have read entries too; without this their names would
        // be counted here.
        camera->gets.clear();
        const CCameraSetting setting = Read(c.setting);
        EXPECT_EQ(setting.Value, QString::fromLatin1(c.value));
        EXPECT_EQ(camera->gets, c.entriesRead) << "one read of the entry, and nothing else";
    }
    EXPECT_EQ(Read("aperture").Choices, (QStringList{"f/2.8", "f/4", "f/5.6", "f/8", "f/11"}));
    // "Auto" is not among the choices of the "iso" entry; it is put in front because the body also
    // has "isoauto".
    EXPECT_EQ(Read("iso").Choices.first(), QStringLiteral("Auto"));
    // The entry "expprogram" is not in readOnly, yet the exposure mode is still reported as one
    // that cannot be set.
    EXPECT_TRUE(Read("exposuremode").ReadOnly);
    EXPECT_TRUE(Read("shutterspeed").ReadOnly);
    EXPECT_FALSE(Read("aperture").ReadOnly);
    // "1/500" is one of the entry's choices, so the lock is the only ground for refusing it.
    EXPECT_EQ(Settings.Set(QStringLiteral("shutterspeed"), QStringLiteral("1/500")).Error, ESettingError::ReadOnly);

    // A change writes its entry alone.
    struct SSet
    {
        const char* setting;
        const char* typed;
        std::vector<std::pair<std::string, std::string>> written;
    };
    // A typed value is matched to the body's spelling: "4" is written as "f/4". For ISO, "Auto"
    // only turns the switch on, while a number turns it off first and is written second. The rows
    // run in order on one camera, so "400" starts from automatic ISO.
    const SSet sets[] = {
        {"aperture", "4", {{"f-number", "f/4"}}},
        {"iso", "Auto", {{"isoauto", "On"}}},
        {"iso", "400", {{"isoauto", "Off"}, {"iso", "400"}}},
        {"whitebalance", "Tungsten", {{"whitebalance", "Tungsten"}}},
        {"imagequality", "JPEG Fine", {{"imagequality", "JPEG Fine"}}},
    };
    for (const SSet& s : sets) {
        SCOPED_TRACE(s.typed);
        camera->sets.clear();
        CCameraSetting after;
        const CSettingResult result = Settings.Set(QString::fromLatin1(s.setting), QString::fromLatin1(s.typed), &after);
        ASSERT_TRUE(result.Ok()) << result.Message().toStdString();
        EXPECT_EQ(camera->sets, s.written);
    }
    // The number shows only because the last ISO row left the switch off; with it on, the setting
    // would read "Auto".
    EXPECT_EQ(Read("iso").Value, QStringLiteral("400"));

    // The camera's refusal and its reason.
    camera->setResults["whitebalance"] = GP_ERROR_CAMERA_BUSY;
    // The value itself is valid, so the error comes from the scripted result, and the reason must
    // name the entry concerned.
    const CSettingResult refused = Settings.Set(QStringLiteral("whitebalance"), QStringLiteral("Cloudy"));
    EXPECT_EQ(refused.Error, ESettingError::Refused);
    EXPECT_TRUE(refused.Reason.contains(QStringLiteral("whitebalance"))) << refused.Reason.toStdString();
}

TEST_F(GphotoSettingsTest, BodiesThatNameEntriesOtherwise)
{
    auto camera = Plug();
    // Removing "isoauto" takes away the automatic ISO switch and removing "changeafarea" the AF
    // area; the other three come back below under other names.
    for (const char* name : {"shutterspeed", "f-number", "isoauto", "focusmode2", "changeafarea"})
        camera->config.erase(name);
    camera->config["shutterspeed2"] = "1/60";
    camera->config["aperture"] = "5.6";
    camera->choices["aperture"] = {"4", "5.6", "8"};
    camera->config["focusmode"] = "Automatic";
    camera->config["manualfocusdrive"] = "None";
    // This body drives focus by named steps instead of a signed number.
    camera->choices["manualfocusdrive"] = {"Near 1", "Near 2", "Near 3", "None", "Far 1", "Far 2", "Far 3"};
    Connect();
    EXPECT_EQ(Read("shutterspeed").Value, QStringLiteral("1/60"));
    EXPECT_EQ(Read("aperture").Value, QStringLiteral("5.6"));
    EXPECT_EQ(Read("focusmode").Value, QStringLiteral("Automatic"));
    // Without an automatic ISO switch, no "Auto".
    EXPECT_FALSE(Read("iso").Choices.contains(QStringLiteral("Auto")));
    camera->sets.clear();
    // The reverse of the D800 case: "f/8" is typed and the body's plain "8" is written.
    ASSERT_TRUE(Settings.Set(QStringLiteral("aperture"), QStringLiteral("f/8")).Ok());
    // Medium is the second of three steps, hence "Far 2".
    ASSERT_TRUE(Settings.DriveFocus(EFocusDirection::Far, EFocusStep::Medium).Ok());
    EXPECT_EQ(camera->sets, (std::vector<std::pair<std::string, std::string>>{{"aperture", "8"},
                                                                              {"manualfocusdrive", "Far 2"}}));
    EXPECT_FALSE(Settings.CanSetAfPoint());
}

TEST_F(GphotoSettingsTest, FocusDriveAndAfArea)
{
    auto camera = Plug();
    Connect();
    ASSERT_TRUE(Settings.CanDriveFocus());
    ASSERT_TRUE(Settings.CanSetAfPoint());
    EXPECT_FALSE(Settings.CanReadAfPoint()) << "the body does not tell where its AF area is";
    camera->sets.clear();
    // With a numeric entry the sign carries the direction and the size the step: near and large
    // gives -1000, far and small gives 20.
    ASSERT_TRUE(Settings.DriveFocus(EFocusDirection::Near, EFocusStep::Large).Ok());
    ASSERT_TRUE(Settings.DriveFocus(EFocusDirection::Far, EFocusStep::Small).Ok());
    ASSERT_TRUE(Settings.SetAfPoint(QPoint(320, 200)).Ok());
    EXPECT_EQ(camera->sets, (std::vector<std::pair<std::string, std::string>>{
                                {"manualfocusdrive", "-1000"}, {"manualfocusdrive", "20"}, {"changeafarea", "320x200"}}));
}

TEST_F(GphotoSettingsTest, ADialTurnedOnTheBodyIsAnnouncedByItsEntry)
{
    auto camera = Plug();
    camera->readOnly = {"shutterspeed"};
    Connect();
    // The starting point for the end of the test, where the same setting must have become
    // writable.
    EXPECT_TRUE(Read("shutterspeed").ReadOnly);
    // libgphoto2 names the entry; older versions give the property code only.
    struct SEvent
    {
        const char* text;
        const char* entry;
        const char* value;
        uint32_t announced;
    };
    // The second event carries no entry name, so 500f alone has to lead to ISO. The third names
    // "isoauto", which is announced as ISO as well, since both entries make up that setting.
    const SEvent events[] = {
        {"PTP Property 5007 changed, \"f-number\" to \"f/11\"", "f-number", "f/11", kShutterlaneCapability_Aperture},
        {"PTP Property 500f changed", "iso", "1600", kShutterlaneCapability_Iso},
        {"PTP Property d1a2 changed, \"isoauto\" to \"On\"", "isoauto", "On", kShutterlaneCapability_Iso},
    };
    for (const SEvent& e : events) {
        SCOPED_TRACE(e.text);
        Changes.Changed.clear();
        // The value changes before the event is queued, so a read prompted by the announcement
        // already finds the new one.
        camera->config[e.entry] = e.value;
        gpcam::CGpEvent event;
        event.type = gpcam::CGpEvent::EType::Other;
        event.text = e.text;
        camera->events.push_back(event);
        ASSERT_TRUE(RunEventsUntil(
            [&] {
                // The level is not used; the control is called again on each pass until the change
                // has been announced.
                Control.GetBatteryLevel();
                return !Changes.Changed.empty();
            },
            3000));
        // Exactly one announcement, and no other setting along with it.
        EXPECT_EQ(Changes.Changed, std::vector<uint32_t>{e.announced});
    }
    EXPECT_EQ(Read("aperture").Value, QStringLiteral("f/11"));
    // The "iso" entry holds 1600 by now, but the switch turned on by the third event takes
    // precedence.
    EXPECT_EQ(Read("iso").Value, QStringLiteral("Auto"));

    // The mode dial: the shutter speed becomes settable, the aperture not.
    Changes.Changed.clear();
    camera->config["expprogram"] = "S";
    // Replaces the whole set, which frees the shutter speed and locks the aperture in one step.
    camera->readOnly = {"f-number"};
    gpcam::CGpEvent mode;
    mode.type = gpcam::CGpEvent::EType::Other;
    mode.text = "PTP Property 500e changed, \"expprogram\" to \"S\"";
    camera->events.push_back(mode);
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            Control.GetBatteryLevel();
            // One event about the mode must bring at least three announcements, because settings
            // whose lock changed with it are stale too. Which three is not checked; the reads
            // below check the outcome.
            return Changes.Changed.size() >= 3;
        },
        3000));
    EXPECT_EQ(Read("exposuremode").Value, QStringLiteral("S"));
    EXPECT_TRUE(Read("aperture").ReadOnly);
    EXPECT_FALSE(Read("shutterspeed").ReadOnly);
}

} // namespace
