// The session journal in the window, with the simulated camera and its card:
// the shot counter and the Shots pane following each shot, the warning while
// a shot is not stored and the fetch that mends it, the journal's file as a
// setting, and the offer to resume an interrupted series.
#include "TestSupport.h"
#include "app/MainFrame.h"
#include "base/AppContext.h"
#include "HeldSimCamera.h"
#include "journal/JournalStore.h"
#include "view/CaptureForm.h"
#include "view/JournalTools.h"
#include "view/ShotCounter.h"
#include "view/ShotsPane.h"
#include "view/ShutterlaneView.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Each test runs the real main window, capture form and journal tools against a simulated camera,
// with the journal, pictures and card under one temporary folder. SetUp only writes the settings
// and loads the simulator; a test calls Open itself, so it can first put a journal on disk for the
// window to find. Captures and offers finish later, so the tests run the event loop until the
// counter, pane or prompts reach the expected state. Close ends one window so that the same test
// can open another on the same settings.
class ShotsTest : public ::testing::Test
{
protected:
    // Declared first and so destroyed last, after the window and the simulator that use its files.
    QTemporaryDir Dir;
    CRecordingPrompt Prompts;
    CHeldSimCamera Sim;
    std::unique_ptr<CMainFrame> Frame;
    // Form and Tools are not deleted here; they are valid only between Open and Close.
    CCaptureForm* Form = nullptr;
    CJournalTools* Tools = nullptr;

    void SetUp() override
    {
        CAppSettings& s = App().Settings;
        s.SetImageFolder(Dir.filePath("shots"));
        ASSERT_TRUE(QDir().mkpath(s.GetImageFolder()));
        s.SetImagePrefix("img-");
        s.LastModelIndex = 0;
        s.ModuleFolders = QStringList{CAppSettings::GetAppFolder() + "/mod"};
        s.SetJournalFile(Dir.filePath("journal.sqlite"));
        // The module has to be loaded before its settings can be made, and they are in place
        // before Open connects the camera.
        ASSERT_TRUE(Sim.Load()) << Sim.Error;
        Sim("CaptureDelayMs", "5");
        Sim("BatteryDrainSeconds", "0");
        // Each release gives two files, hence the .nef and .jpg pair in every expected list.
        Sim("ImageQuality", "RAW + JPEG fine");
        Sim("CardFolder", QFile::encodeName(Dir.filePath("card")).constData());
    }

    void Open()
    {
        Frame = std::make_unique<CMainFrame>();
        Form = new CCaptureForm;
        Frame->SetView(Form);
        Form->ConnectCommands(*Frame);
        Tools = InstallJournalParts(*Frame, *Form);
        Form->InitialUpdate();
        Frame->show();
        QApplication::processEvents();
    }

    // May run twice: the second test closes its window itself and TearDown calls this again, when
    // resetting an empty pointer does nothing.
    void Close()
    {
        Frame.reset();
        Form = nullptr;
        Tools = nullptr;
    }

    void TearDown() override
    {
        Close();
        Sim.Release();
    }

    CCaptureSession& Session() { return Form->View().Session; }
    // Compares only the end, so text in front is ignored: "12 shots, 2 stored" would also match "2
    // shots, 2 stored".
    bool CounterSays(const QString& text) { return Tools->Counter()->text().endsWith(text); }
};

TEST_F(ShotsTest, CounterAndPaneFollowEachShotAndTheWarningLastsUntilTheCameraGivesThePictureAgain)
{
    Open();
    EXPECT_EQ(Tools->Counter()->text(), "0 shots, 0 stored");
    Form->View().OnCameraCapture();
    ASSERT_TRUE(RunEventsUntil([&] { return CounterSays("1 shot, 1 stored"); }, 10000))
        << qPrintable(Tools->Counter()->text());
    EXPECT_FALSE(Tools->Counter()->IsWarning());
    // The pane gets its own wait, since the counter's text does not prove that the pane has caught
    // up.
    ASSERT_TRUE(RunEventsUntil([&] { return Tools->Pane()->ReleaseCount() == 1; }, 5000));
    EXPECT_EQ(Tools->Pane()->ReleaseText(0), "button: stored");
    EXPECT_EQ(Tools->Pane()->FileTexts(0), (QStringList{"img-0001.nef: stored", "img-0001.jpg: stored"}));

    // The camera goes away during the next picture's transfer: the shot is
    // not stored, and the counter says so until the camera is back.
    Sim("RemoveSource", "transfer");
    Form->View().OnCameraCapture();
    ASSERT_TRUE(RunEventsUntil([&] { return CounterSays("2 shots, 1 stored: 1 not stored"); }, 10000))
        << qPrintable(Tools->Counter()->text());
    EXPECT_TRUE(Tools->Counter()->IsWarning());
    ASSERT_TRUE(RunEventsUntil([&] { return Tools->Pane()->ReleaseText(1) == "button: not stored"; }, 5000));
    // Files not yet stored are listed by their path on the camera; after the fetch the same row
    // shows the local img-0002 names.
    EXPECT_EQ(Tools->Pane()->FileTexts(1),
              (QStringList{"/DCIM/100ND800/DSC_0002.NEF: on camera", "/DCIM/100ND800/DSC_0002.JPG: on camera"}));

    // Connecting is all the test does here; the fetch must follow from it without a further
    // command.
    ASSERT_EQ(Session().Connect(), 0u);
    ASSERT_TRUE(RunEventsUntil([&] { return CounterSays("2 shots, 2 stored"); }, 10000))
        << qPrintable(Tools->Counter()->text());
    EXPECT_FALSE(Tools->Counter()->IsWarning());
    EXPECT_EQ(Frame->PromptPane()->text(), "1 shot fetched from the camera");
    ASSERT_TRUE(RunEventsUntil([&] { return Tools->Pane()->ReleaseText(1) == "button: stored"; }, 5000));
    EXPECT_EQ(Tools->Pane()->FileTexts(1), (QStringList{"img-0002.nef: stored", "img-0002.jpg: stored"}));
    // Neither the loss nor the fetch may raise a message box.
    EXPECT_TRUE(Prompts.Texts().isEmpty()) << qPrintable(Prompts.Texts().join('\n'));

    // The journal's file is a setting: another file starts another record.
    const QString other = Dir.filePath("other/journal.sqlite");
    Tools->Pane()->ChooseFile = [&](const QString& current) {
        EXPECT_EQ(current, Dir.filePath("journal.sqlite"));
        return other;
    };
    Tools->Pane()->ChangeJournal();
    EXPECT_EQ(App().Settings.GetJournalFile(), other);
    EXPECT_EQ(Session().Journal.Path(), other);
    EXPECT_EQ(Tools->Pane()->JournalText(), "Journal: " + other);
    EXPECT_EQ(Tools->Pane()->ReleaseCount(), 0);
    // No events have run since the change, so the counter is refreshed by hand before its text is
    // read.
    Tools->Counter()->Refresh();
    EXPECT_EQ(Tools->Counter()->text(), "0 shots, 0 stored");
}

TEST_F(ShotsTest, InterruptedSeriesIsOfferedOnceYesResumesItAndNoLetsItGo)
{
    struct Case { int answer; ESeriesState after; bool running; } cases[] = {
        {IDYES, ESeriesState::Running, true},
        {IDNO, ESeriesState::Abandoned, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        QFile::remove(Dir.filePath("journal.sqlite"));
        int64_t seriesId = 0;
        {
            CJournalStore store;
            ASSERT_TRUE(store.Open(Dir.filePath("journal.sqlite")).Usable());
            CJournalRun gone = ThisRun("window", 1);
            // The replaced boot id makes the run look like one from another boot, not this
            // process's own.
            gone.BootId = "another boot";
            CJournalSeries series;
            series.Camera = {"Simulated D800", "6000001"};
            series.StartedMs = QDateTime::currentMSecsSinceEpoch();
            series.ImageCount = 100;
            series.IntervalSeconds = 60;
            series.StartMode = "immediately";
            // With 60 s between ticks, a first shot 30 s ago puts the second 30 s ahead: one tick
            // has gone by, and no shot falls due while the test looks.
            series.FirstShotSecs = QDateTime::currentSecsSinceEpoch() - 30;
            series.TicksDone = 1;
            series.NextIndex = 2;
            series.Folder = App().Settings.GetImageFolder();
            series.Prefix = "img-";
            series.IndexDigits = 4;
            seriesId = store.AddSeries(series, store.AddRun(gone));
        }
        // Prompts keeps its record across both cases, so offers are counted from here.
        const size_t asked = Prompts.Taken().size();
        // Set before Open, because the offer may already appear while the window opens.
        Prompts.SetNextAnswer(c.answer);
        Open();
        ASSERT_TRUE(RunEventsUntil([&] { return Prompts.Taken().size() > asked; }, 5000));
        const CRecordingPrompt::Shown offer = Prompts.Taken().back();
        EXPECT_TRUE(offer.Text.startsWith("A timer series was interrupted: 1 of 100 images, 60 s apart")) << qPrintable(offer.Text);
        EXPECT_EQ(offer.Buttons, PromptButtons::YesNo);
        EXPECT_EQ(offer.Icon, PromptIcon::Question);
        EXPECT_EQ(Session().Series.IsRunning(), c.running);
        if (c.running) {
            EXPECT_TRUE(Frame->PromptPane()->text().startsWith("Series resumed: 1 of 100 ticks gone by"))
                << qPrintable(Frame->PromptPane()->text());
        } else {
            // Asked once per run, even when the camera connects again.
            ASSERT_EQ(Session().Connect(), 0u);
        }
        QApplication::processEvents();
        EXPECT_EQ(Prompts.Taken().size(), asked + 1);
        EXPECT_EQ(Session().Journal.Series(seriesId)->State, c.after);
        Close();
    }
    // A series let go is not offered again.
    const size_t asked = Prompts.Taken().size();
    Open();
    // The condition is never true, so this waits the full 300 ms to give an unwanted offer time to
    // appear.
    RunEventsUntil([] { return false; }, 300);
    EXPECT_EQ(Prompts.Taken().size(), asked);
}

} // namespace
