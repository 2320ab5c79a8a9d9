#include "ViewFixture.h"

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

class TimerSeriesTest : public ViewFixture
{
protected:
    CScopedClock TestClock{QDateTime(QDate(2026, 12, 16), QTime(10, 0, 0))};

    void SetUp() override
    {
        ViewFixture::SetUp();
        SetFields("3", "60", "5");
    }
    void SetFields(const char* count, const char* interval, const char* delay, int mode = 0)
    {
        Form.SetText(IDC_SERIES_COUNT, count);
        Form.SetText(IDC_INTERVAL, interval);
        Form.SetText(IDC_START_DELAY, delay);
        Form.SetChecked(IDC_START_IMMEDIATELY, mode == 0);
        Form.SetChecked(IDC_START_AFTER, mode == 1);
        Form.SetChecked(IDC_START_AT, mode == 2);
    }
    int Shots() { return Sim("ShotCount", nullptr); }
    void Tick() { View->OnTimer(TIMER_CAPTURE); }
    void AdvanceSeconds(int s) { TestClock.AdvanceMs(qint64(s) * 1000); }
};

TEST_F(TimerSeriesTest, SingleShotSeriesStopsAtOnceWithoutStatus)
{
    SetFields("1", "60", "5");
    View->OnCommand(ID_CAMERA_TIMER);
    ASSERT_TRUE(View->Session.Series.TimerRunning);
    EXPECT_TRUE(View->IsTimerActive(TIMER_CAPTURE));
    EXPECT_TRUE(View->IsCommandChecked(ID_CAMERA_TIMER));
    Tick();
    EXPECT_EQ(Shots(), 1);
    EXPECT_FALSE(View->Session.Series.TimerRunning);
    EXPECT_FALSE(View->IsTimerActive(TIMER_CAPTURE));
    EXPECT_EQ(Form.GetText(IDC_TIMER_INFO), "");
}

TEST_F(TimerSeriesTest, ShotsKeepToTheGridAndTheStatusCountsDown)
{
    View->OnCommand(ID_CAMERA_TIMER);
    Tick();
    EXPECT_EQ(Shots(), 1);
    EXPECT_EQ(Form.GetText(IDC_TIMER_INFO), "Next image in 60 sec. 1 of 3 images");
    AdvanceSeconds(59);
    Tick();
    EXPECT_EQ(Shots(), 1);
    EXPECT_EQ(Form.GetText(IDC_TIMER_INFO), "Next image in 1 sec. 1 of 3 images");
    AdvanceSeconds(1);
    Tick();
    EXPECT_EQ(Shots(), 2);
    AdvanceSeconds(60);
    Tick();
    EXPECT_EQ(Shots(), 3);
    EXPECT_FALSE(View->Session.Series.TimerRunning);
    // Every picture of the series arrives.
    ASSERT_TRUE(PollUntilSaved(3));
    EXPECT_EQ(ShotFiles(), (QStringList{"img-0001.nef", "img-0002.nef", "img-0003.nef"}));
}

TEST_F(TimerSeriesTest, OverdueShotsAreTakenOnConsecutiveTicks)
{
    SetFields("3", "1", "5");
    View->OnCommand(ID_CAMERA_TIMER);
    Tick();
    AdvanceSeconds(3); // the shot took three seconds
    Tick();
    EXPECT_EQ(Shots(), 2);
    Tick(); // no time passed: still one behind the grid
    EXPECT_EQ(Shots(), 3);
    EXPECT_FALSE(View->Session.Series.TimerRunning);
}

TEST_F(TimerSeriesTest, StartModes)
{
    // After a delay.
    SetFields("2", "2", "5", 1); // an interval of 2 is below the spin range but accepted
    View->OnCommand(ID_CAMERA_TIMER);
    ASSERT_TRUE(View->Session.Series.TimerRunning);
    AdvanceSeconds(4);
    Tick();
    EXPECT_EQ(Shots(), 0);
    AdvanceSeconds(1);
    Tick();
    EXPECT_EQ(Shots(), 1);
    View->OnCommand(ID_CAMERA_TIMER); // Ctrl+T stops the series
    EXPECT_FALSE(View->Session.Series.TimerRunning);
    EXPECT_FALSE(View->IsTimerActive(TIMER_CAPTURE));

    // At a date and time: one second in the past is refused, the current second accepted.
    SetFields("1", "60", "5", 2);
    const QDateTime now = TestClock.Now();
    Form.At(IDC_START_DATE).Date = now.date();
    Form.At(IDC_START_TIME).Time = now.time().addSecs(-1);
    View->OnCommand(ID_CAMERA_TIMER);
    EXPECT_FALSE(View->Session.Series.TimerRunning);
    EXPECT_EQ(Prompts.Texts(), QStringList{"Invalid start time!"});
    Form.At(IDC_START_TIME).Time = now.time();
    View->OnCommand(ID_CAMERA_TIMER);
    ASSERT_TRUE(View->Session.Series.TimerRunning);
    Tick();
    EXPECT_EQ(Shots(), 2);
}

TEST_F(TimerSeriesTest, FieldsAreCheckedBeforeASeriesStarts)
{
    struct Case { const char* count; const char* interval; const char* delay; const char* duration; const char* message; } cases[] = {
        {"0", "60", "5", "10", "Please enter an integer between 1 and 4294967295."},
        {"", "60", "5", "10", "Please enter a positive integer."},
        {"3", "432001", "5", "10", "Please enter an integer between 1 and 432000."},
        {"3", "60", "1", "10", "Please enter an integer between 2 and 300."},
        {"3", "60", "-4", "10", "Please enter an integer between 2 and 300."},
        {"3", "60", "x", "10", "Please enter an integer."},
        {"3", "60", "5", "9", "Please enter an integer between 10 and 100000."},
    };
    for (const Case& c : cases) {
        SetFields(c.count, c.interval, c.delay);
        Form.SetText(IDC_TRIGGER_DURATION, c.duration);
        View->OnCommand(ID_CAMERA_TIMER);
        EXPECT_FALSE(View->Session.Series.TimerRunning) << c.message;
        ASSERT_FALSE(Prompts.Taken().empty());
        EXPECT_EQ(Prompts.Taken().back().Text, c.message);
    }
}

TEST_F(TimerSeriesTest, AFailedShotStopsTheSeries)
{
    SetSim("RefuseRelease", "1");
    View->OnCommand(ID_CAMERA_TIMER);
    Tick();
    EXPECT_FALSE(View->Session.Series.TimerRunning);
    EXPECT_EQ(Prompts.Texts(), QStringList{"Can't capture image!"});
    EXPECT_EQ(Form.GetText(IDC_TIMER_INFO), "");
}

// A message box that lets the window's timer tick underneath it, as a modal
// loop does.
class CTickingPrompt : public CRecordingPrompt
{
public:
    std::function<void()> WhileShown;
    int Show(const QString& text, const QString& caption, PromptIcon icon, PromptButtons buttons) override
    {
        if (WhileShown)
            WhileShown();
        return CRecordingPrompt::Show(text, caption, icon, buttons);
    }
};

TEST_F(TimerSeriesTest, TicksDuringAShotsMessageBoxStartNoSecondShot)
{
    CTickingPrompt ticking; // replaces the fixture's prompt for this test
    ticking.WhileShown = [this] { Tick(); Tick(); };
    SetSim("ShootingMode", "4"); // every shot fails with the mirror-up message box
    View->OnCommand(ID_CAMERA_TIMER);
    Tick();
    EXPECT_EQ(ticking.Texts().size(), 1); // one shot's box, no nested shot
    EXPECT_FALSE(View->Session.Series.TimerRunning);
}

// The serial trigger, with a pseudo-terminal as the port (it has no modem
// lines, so a driver of the test records them).
class CLineLog : public ISerialLineDriver
{
public:
    int ChangeLines(int, bool set, int bits) override
    {
        std::lock_guard lock(Lock);
        Calls.push_back(QString(set ? "set " : "clear ") + (bits == TIOCM_DTR ? "DTR" : "RTS"));
        return 0;
    }
    QStringList Take()
    {
        std::lock_guard lock(Lock);
        QStringList taken = Calls;
        Calls.clear();
        return taken;
    }
    std::mutex Lock;
    QStringList Calls;
};

class TriggerTest : public TimerSeriesTest
{
protected:
    int Master = -1, Slave = -1;
    char PortName[128] = {};
    CLineLog Lines;

    void SetUp() override
    {
        TimerSeriesTest::SetUp();
        ASSERT_EQ(openpty(&Master, &Slave, PortName, nullptr, nullptr), 0);
        EnableTrigger(PortName, Lines, "10");
    }
    void TearDown() override
    {
        TimerSeriesTest::TearDown();
        ::close(Master);
        ::close(Slave);
    }
    // The line changes made so far, waiting (at most 2.5 s) until there are
    // `count`: the pulse end runs on the timer's thread, possibly before the
    // test looks, and changes the lines after it has marked itself done.
    QStringList TakeLines(int count)
    {
        QStringList taken = Lines.Take();
        for (int i = 0; i < 500 && taken.size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            taken += Lines.Take();
        }
        return taken;
    }
};

TEST_F(TriggerTest, LinesRiseOnTicksFallAtThePulseEndAndAtTheStop)
{
    View->OnCommand(ID_CAMERA_TIMER);
    EXPECT_TRUE(LogText().contains(QString(" CShutterlaneView::StartTimer() trigger comport %1 is emabled, duration 10\r\n")
                                       .arg(PortName).toUtf8()));
    EXPECT_EQ(Lines.Take(), (QStringList{"clear DTR", "clear RTS"}));
    EXPECT_TRUE(View->Session.Series.SerialPort.IsOpen());

    Tick(); // a shot, then the lines go up and a 10 ms pulse end follows
    EXPECT_EQ(TakeLines(4), (QStringList{"set DTR", "set RTS", "clear DTR", "clear RTS"}));
    EXPECT_EQ(View->Session.Series.TriggerPulseTimer, 0u);
    EXPECT_TRUE(LogText().contains("CShutterlaneView::OnCaptureTimer() set DTR\r\n"));
    EXPECT_TRUE(LogText().contains("CShutterlaneView::TriggerComportTimer() clear DTR\r\n"));

    // Every tick of a running series raises them again; with a minute's
    // pulse the stop, not the pulse end, lowers them.
    App().Settings.DurationTriggerCOMPort = 60000;
    Tick();
    EXPECT_EQ(Lines.Take(), (QStringList{"set DTR", "set RTS"}));
    EXPECT_NE(View->Session.Series.TriggerPulseTimer, 0u);
    View->OnCommand(ID_CAMERA_TIMER);
    EXPECT_FALSE(View->Session.Series.SerialPort.IsOpen());
    EXPECT_EQ(View->Session.Series.TriggerPulseTimer, 0u); // the pending pulse end was cancelled before the close
    EXPECT_EQ(Lines.Take(), (QStringList{"clear DTR", "clear RTS"}));
}

TEST_F(TriggerTest, NegativeDurationKeepsTheLinesUpUntilTheStop)
{
    Form.SetText(IDC_TRIGGER_DURATION, "-5");
    View->OnTriggerDurationChanged();
    EXPECT_EQ(App().Settings.DurationTriggerCOMPort, -5);
    Form.SetText(IDC_TRIGGER_DURATION, "10"); // the field check itself passes
    App().Settings.DurationTriggerCOMPort = -5;
    View->OnCommand(ID_CAMERA_TIMER);
    Lines.Take();
    Tick();
    EXPECT_EQ(Lines.Take(), (QStringList{"set DTR", "set RTS"}));
    EXPECT_EQ(View->Session.Series.TriggerPulseTimer, 0u); // such a timer is refused
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(Lines.Take().isEmpty());
    View->OnCommand(ID_CAMERA_TIMER);
    EXPECT_EQ(Lines.Take(), (QStringList{"clear DTR", "clear RTS"}));
}

TEST_F(TriggerTest, PortProblemsAreLoggedAndTheSeriesRunsOn)
{
    App().Settings.SetUsedCOMPort(QString());
    View->OnCommand(ID_CAMERA_TIMER);
    EXPECT_TRUE(LogText().contains(" CShutterlaneView::StartTimer() trigger comport  is emabled, duration 10\r\n"));
    EXPECT_FALSE(View->Session.Series.SerialPort.IsOpen());
    Tick();
    EXPECT_TRUE(Lines.Take().isEmpty());
    View->OnCommand(ID_CAMERA_TIMER);

    App().Settings.SetUsedCOMPort("/dev/no-such-port");
    View->OnCommand(ID_CAMERA_TIMER);
    EXPECT_TRUE(LogText().contains(
        " CShutterlaneView::StartTimer() error on open comport /dev/no-such-port, error: No such file or directory \r\n"));
    EXPECT_TRUE(View->Session.Series.TimerRunning);
    Tick();
    EXPECT_EQ(Shots(), 2);
}

TEST_F(TriggerTest, ViewDestroyedWithAPulsePendingRunsNoCallbackAfterwards)
{
    Form.SetText(IDC_TRIGGER_DURATION, "1000");
    View->OnTriggerDurationChanged();
    View->OnCommand(ID_CAMERA_TIMER);
    Tick();
    ASSERT_NE(View->Session.Series.TriggerPulseTimer, 0u);
    View->OnDestroy();
    View.reset(); // the pending pulse end is cancelled with the view
    Lines.Take();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_TRUE(Lines.Take().isEmpty());
}

} // namespace
