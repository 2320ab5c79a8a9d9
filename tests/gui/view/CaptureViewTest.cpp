/*
 * Calls the capture view's commands, timer handlers and field handlers directly, then reads the
 * outcome back from the form, the session, the recorded prompts, the log and the capture folder.
 * The simulated camera is configured by name before a command, which decides how the next shot or
 * battery reading turns out. Releasing and saving are separate steps: after a capture command a
 * test polls until the expected number of images is saved, and only then looks at files and
 * fields. A test that changes a control also calls the view's handler for it, so the new value
 * reaches the view before the next command.
 */
#include "ViewFixture.h"

#include <QFileInfo>

namespace {

using CaptureViewTest = ViewFixture;

// The body issues no command, so all the values checked are the state that the fixture's set-up
// leaves behind.
TEST_F(CaptureViewTest, ConnectsAtStartAndShowsTheCamera)
{
    EXPECT_EQ(Form.GetText(IDC_DEVICE), "Device: Simulated D800");
    EXPECT_EQ(Form.GetText(IDC_NEXT_INDEX), "0001");
    // The sample joins prefix, index and raw extension: "img-" and 0001 give img-0001.nef.
    EXPECT_EQ(Form.GetText(IDC_SAMPLE), "img-0001.nef");
    EXPECT_EQ(Form.GetText(IDC_CAPTURE_FOLDER), Shots);
    EXPECT_EQ(View->Session.LiveViewSupported, 1);
    EXPECT_EQ(View->Session.AfCaptureSupported, 1);
    for (int timer : {TIMER_UPDATE_CONTROLS, TIMER_BATTERY, TIMER_CAMERA_POLL})
        EXPECT_TRUE(View->IsTimerActive(timer)) << timer;
    EXPECT_FALSE(View->IsTimerActive(TIMER_CAPTURE));
    EXPECT_TRUE(Prompts.Taken().empty());
}

TEST_F(CaptureViewTest, OneShotGivesRawAndJpegOneIndexAndTheFormFollows)
{
    // With this on, one release brings two files but counts as one image, so the wait below is for
    // 1 and the form's count is 1 as well.
    SetSim("Jpeg", "1");
    View->OnCommand(ID_CAMERA_CAPTURE);
    ASSERT_TRUE(PollUntilSaved(1));
    EXPECT_EQ(ShotFiles(), (QStringList{"img-0001.jpg", "img-0001.nef"})); // and no temporary file left
    EXPECT_EQ(Form.GetText(IDC_IMAGE_COUNT), "1");
    // The JPEG is saved after the raw file, so its path is the one left in the field. The index
    // moves by one for the pair, from 0001 to 0002.
    EXPECT_EQ(Form.GetText(IDC_LAST_PATH), ShotPath("img-0001.jpg"));
    EXPECT_EQ(Form.GetText(IDC_NEXT_INDEX), "0002");
    EXPECT_FALSE(Form.At(IDC_TRANSFER_PROGRESS).Enabled);
    // The raw file is the whole TIFF-structured picture, the JPEG a real JPEG.
    QFile nef(ShotPath("img-0001.nef")), jpg(ShotPath("img-0001.jpg"));
    ASSERT_TRUE(nef.open(QIODevice::ReadOnly) && jpg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(nef.read(4) == QByteArray("II*\0", 4) || nef.peek(4) == QByteArray("MM\0*", 4));
    // FF D8 is the start-of-image marker that opens a JPEG stream.
    EXPECT_EQ(jpg.read(2), QByteArray("\xFF\xD8"));
    EXPECT_TRUE(LogText().contains("\t\tCShutterlaneView::OnCameraCapture() execute AF-Capture"));
}

// Three shots with the box on, off and on again: the first and third raw files get a .bib file,
// the second does not. This shows that the box is looked at anew for each shot.
TEST_F(CaptureViewTest, SidecarBesideEachRawWhenTheBoxIsTicked)
{
    App().Settings.CurrentIptc.SetHeadline("Finish line");
    Form.SetChecked(IDC_WRITE_IPTC, true);
    View->OnWriteIptcClicked();
    SetSim("Jpeg", "1");
    View->OnCommand(ID_CAMERA_CAPTURE);
    ASSERT_TRUE(PollUntilSaved(1));
    // The JPEG is the last file saved, yet the raw file of the shot gets its sidecar.
    EXPECT_EQ(ShotFiles(), (QStringList{"img-0001.jpg", "img-0001.nef", "img-0001.nef.bib"}));
    Form.SetChecked(IDC_WRITE_IPTC, false);
    View->OnWriteIptcClicked();
    View->OnCommand(ID_CAMERA_CAPTURE);
    // The saved count runs on through the test, so the second and third shots wait for totals of 2
    // and 3.
    ASSERT_TRUE(PollUntilSaved(2));
    EXPECT_FALSE(QFileInfo::exists(ShotPath("img-0002.nef.bib")));
    Form.SetChecked(IDC_WRITE_IPTC, true);
    View->OnWriteIptcClicked();
    View->OnCommand(ID_CAMERA_CAPTURE);
    ASSERT_TRUE(PollUntilSaved(3));
    QFile sidecar(ShotPath("img-0003.nef.bib"));
    ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
    const QByteArray text = sidecar.readAll();
    // The sidecar is text with section headers and CRLF line ends, and the IPTC section has to
    // come first.
    EXPECT_TRUE(text.startsWith("[iptc]\r\n"));
    EXPECT_TRUE(text.contains("Finish line"));
    // The IPTC data sits in the application settings and not in the form, so it is blanked here to
    // keep the headline from carrying over.
    App().Settings.CurrentIptc = CIPTCData();
}

TEST_F(CaptureViewTest, RasterPicturesGoIntoTheCaptureFolder)
{
    SetSim("RasterData", "1");
    View->OnCommand(ID_CAMERA_CAPTURE);
    ASSERT_TRUE(PollUntilSaved(1));
    // Raster data does not go through prefix and index. The picture and its thumbnail get numbered
    // names of their own, yet land in the same folder.
    EXPECT_EQ(ShotFiles(), (QStringList{"Image001.raw", "Thumb001.raw"}));
    // 160 by 120 pixels at three bytes each make 57600 bytes, so the thumbnail file holds the bare
    // samples and no header.
    EXPECT_EQ(QFileInfo(ShotPath("Thumb001.raw")).size(), 160 * 120 * 3);
    // The generator gave no name, so the last saved file is not one of them.
    EXPECT_FALSE(Form.GetText(IDC_LAST_PATH).endsWith(".raw"));
}

TEST_F(CaptureViewTest, ExistingFilesAndOverwrite)
{
    // A JPEG alone already takes up its index: with img-0001.jpg present, the raw shot skips to
    // img-0002.nef and the next index becomes 0003.
    Touch("img-0001.jpg");
    View->OnCommand(ID_CAMERA_CAPTURE);
    ASSERT_TRUE(PollUntilSaved(1));
    EXPECT_TRUE(QFileInfo::exists(ShotPath("img-0002.nef")));
    EXPECT_EQ(Form.GetText(IDC_NEXT_INDEX), "0003");

    // With overwrite on, the next index is used even though the file exists.
    Touch("img-0003.nef");
    Form.SetChecked(IDC_OVERWRITE, true);
    View->OnOverwriteClicked();
    View->OnCommand(ID_CAMERA_CAPTURE);
    ASSERT_TRUE(PollUntilSaved(2));
    // The size tells the picture from the file that Touch made: the name existed before the shot,
    // so its mere existence would prove nothing.
    EXPECT_GT(QFileInfo(ShotPath("img-0003.nef")).size(), 1000);
}

TEST_F(CaptureViewTest, NextIndexFieldSetsIndexAndDigits)
{
    // The rows run in order on one view. The length of the typed text sets the number of digits,
    // so "12" gives two and "12345" five. In the second row the value 1 is taken, but the width
    // stays at the four digits in force from the first row.
    struct Case { const char* typed; const char* sample; } cases[] = {
        {"0007", "img-0007.nef"},
        {"00000001", "img-0001.nef"}, // eight digits are refused: the four stay
        {"12", "img-12.nef"},
        {"12345", "img-12345.nef"},
    };
    for (const Case& c : cases) {
        Form.SetText(IDC_NEXT_INDEX, c.typed);
        View->OnNextIndexChanged();
        EXPECT_EQ(Form.GetText(IDC_SAMPLE), c.sample) << c.typed;
    }
    // Index 12345 with 4 digits is written in full.
    View->Session.CamControl.SetFileIndexDigits(4);
    View->OnCommand(ID_CAMERA_CAPTURE);
    ASSERT_TRUE(PollUntilSaved(1));
    EXPECT_TRUE(QFileInfo::exists(ShotPath("img-12345.nef")));
    // The count goes on from 12345 to 12346, and the field also shows all five digits although the
    // width is set to four.
    EXPECT_EQ(Form.GetText(IDC_NEXT_INDEX), "12346");
}

TEST_F(CaptureViewTest, CaptureFolderProblemsAreReportedAndNothingIsReleased)
{
    // An ordinary file standing where a folder is expected, for the third case.
    Touch("a-file");
    struct Case { QString folder; const char* message; } cases[] = {
        {"", "Can't capture image!\n\nNo capture folder selected."},
        {Shots + "/missing", "Can't capture image!\n\nThe capture folder doesn't exists."},
        {Shots + "/a-file", "Can't capture image!\n\nThe capture folder is not a valid folder."},
    };
    for (const Case& c : cases) {
        // The generator refuses an empty folder, so clear it from scratch.
        View->Session.CamControl.FileNamer = CFileNameGenerator();
        // The new generator does not carry the prefix of the old one. Without this line the
        // missing prefix could be the reason for the refusal instead of the folder.
        View->Session.CamControl.SetFilePrefix("img-");
        View->Session.CamControl.SetCaptureFolder(c.folder);
        View->OnCommand(ID_CAMERA_CAPTURE);
        const auto boxes = Prompts.Taken();
        // Stops here when no box came up, since back() on an empty container is undefined.
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().Text, c.message);
        EXPECT_EQ(boxes.back().Caption, "Error");
        EXPECT_EQ(boxes.back().Icon, PromptIcon::Error);
    }
    // Checked once after the loop, so it covers all three refusals.
    EXPECT_EQ(Sim("ShotCount", nullptr), 0);
}

TEST_F(CaptureViewTest, EmptyPrefixRefusesBeforeReleasing)
{
    Form.SetText(IDC_FILE_PREFIX, "");
    View->OnFilePrefixChanged();
    // An empty prefix is stored just as it was typed. It is refused at capture time, not when it
    // is entered.
    EXPECT_EQ(App().Settings.GetImagePrefix(), "");
    View->OnCommand(ID_CAMERA_CAPTURE);
    EXPECT_EQ(Prompts.Texts(), QStringList{"Can't capture image!\n\nNo file name prefix entered."});
    EXPECT_EQ(Sim("ShotCount", nullptr), 0);
}

TEST_F(CaptureViewTest, MirrorUpAndMissingShootingModeFail)
{
    SetSim("ShootingMode", "4");
    View->OnCommand(ID_CAMERA_CAPTURE);
    // Its own message only: it already says that the image was not captured.
    EXPECT_EQ(Prompts.Texts(),
              QStringList{"Can't capture image!\n\nCamera is in Mirror Up mode.\nPlease select single shot mode."});
    // The log gets two lines for the one refusal, first the cause and then the failed capture,
    // while the user sees a single box.
    EXPECT_TRUE(LogText().contains("\t\tCShutterlaneView::OnCameraCapture() error mirror up\r\n"));
    EXPECT_TRUE(LogText().contains("\t\tCShutterlaneView::OnCameraCapture() capture failed 1\r\n"));

    // The camera stops listing its shooting mode.
    SetSim("ShootingMode", "0");
    SetSim("ToggleCapability", "0x818D");
    View->UpdateBatteryDisplay(); // any waited command lets the module step
    // -1 means that the current mode could not be found. The assertion makes sure the next capture
    // really takes that path.
    ASSERT_EQ(View->Session.CamControl.GetShootingMode(), -1);
    View->OnCommand(ID_CAMERA_CAPTURE);
    // This failure has no explanation of its own, so the general line stands alone; the log holds
    // the mode.
    EXPECT_EQ(Prompts.Texts().last(), "Can't capture image!");
    EXPECT_TRUE(LogText().contains("\t\tCShutterlaneView::OnCameraCapture() shooting mode -1\r\n"));
    EXPECT_EQ(Sim("ShotCount", nullptr), 0);
}

TEST_F(CaptureViewTest, HandHeldLiveViewFocusesReleasesAndComesBack)
{
    // Mode 0 is the one the view logs as Hand-held.
    SetSim("LiveViewMode", "0");
    View->OnCommand(ID_CAMERA_LIVEVIEW);
    ASSERT_EQ(View->Session.CamControl.GetLiveViewState(), 1u);
    View->OnCommand(ID_CAMERA_CAPTURE);
    const QByteArray log = LogText();
    const qsizetype active = log.indexOf("CShutterlaneView::OnCameraCapture() live view active");
    const qsizetype handHeld = log.indexOf("CShutterlaneView::OnCameraCapture() live view mode Hand-held");
    const qsizetype done = log.indexOf("CShutterlaneView::OnCameraCapture() capture succeeded");
    // indexOf gives -1 for a missing line. With the first position at 0 or later and each
    // following one larger, the chain proves that all three lines exist and that they come in this
    // order.
    EXPECT_TRUE(active >= 0 && handHeld > active && done > handHeld) << log.constData();
    // The flag remembers across the transfer that live view has to come back. It is 1 after the
    // release and 0 again once live view has been restarted.
    EXPECT_EQ(View->Session.RestartLiveView, 1);
    ASSERT_TRUE(PollUntilSaved(1));
    // The transfer ended: live view is switched on again through the posted command.
    QCoreApplication::processEvents();
    EXPECT_EQ(View->Session.CamControl.GetLiveViewState(), 1u);
    EXPECT_EQ(View->Session.RestartLiveView, 0);
}

TEST_F(CaptureViewTest, ItemThatStaysOnTheCameraIsTransferredAgainUnderTheNextName)
{
    // The item is not taken off the camera after its transfer, so one release is saved twice. The
    // second copy gets the next index and leaves the first file alone.
    SetSim("Removable", "0");
    View->OnCommand(ID_CAMERA_CAPTURE);
    ASSERT_TRUE(PollUntilSaved(2));
    EXPECT_TRUE(QFileInfo::exists(ShotPath("img-0001.nef")));
    EXPECT_TRUE(QFileInfo::exists(ShotPath("img-0002.nef")));
}

TEST_F(CaptureViewTest, FullDiskLeavesNoPartialFileAndTheCountUnchanged)
{
    {
        // A file size limit below the picture's size makes the write fail part-way.
        CFileSizeLimit limit(256 * 1024);
        // Without the limit in force the write would succeed, and the checks below would say
        // nothing about a full disk.
        ASSERT_TRUE(limit.Active);
        View->OnCommand(ID_CAMERA_CAPTURE);
        // Polls for a fixed time, because no image is expected to be saved while the limit holds.
        // The limit ends with this block, which lets the later poll write the file.
        PollFor(600);
    }

    EXPECT_TRUE(ShotFiles().isEmpty()) << qPrintable(ShotFiles().join(","));
    EXPECT_EQ(View->Session.CamControl.ImagesSaved, 0u);
    EXPECT_EQ(Form.GetText(IDC_IMAGE_COUNT), "0");
    // Nothing is lost: the picture stays on the camera and arrives once there is room.
    ASSERT_TRUE(PollUntilSaved(1));
    // The failed attempt did not use up an index: the picture still becomes 0001.
    EXPECT_EQ(ShotFiles(), QStringList{"img-0001.nef"});
}

TEST_F(CaptureViewTest, SourceRemovedDuringTransferDisconnects)
{
    SetSim("RemoveSource", "transfer");
    // The full-disk test relies on the picture being larger than 256 KiB, so 64 KiB blocks need
    // more than four steps and there is a transfer under way to interrupt.
    SetSim("BlockSize", "65536");
    View->OnCommand(ID_CAMERA_CAPTURE);
    EXPECT_TRUE(PollUntil([&] { return !View->Session.CamControl.IsSourceSelected(); }));
    EXPECT_EQ(Form.GetText(IDC_DEVICE), "Device: - No device selected -");
    EXPECT_FALSE(View->IsTimerActive(TIMER_CAMERA_POLL));
    EXPECT_EQ(View->Session.LiveViewSupported, 0);
    EXPECT_TRUE(ShotFiles().isEmpty());
}

TEST_F(CaptureViewTest, BatteryDisplay)
{
    // The levels sit on both sides of the colour limits: 20 and 21, then 40 and 41. "empty" has a
    // colour of its own at position 0, "mains" fills the bar to 100, and "none" disables both text
    // and bar.
    struct Case { const char* level; QString text; bool enabled; int position; uint32_t color; } cases[] = {
        {"20", "Battery 20%", true, 20, 0xF27903},  {"21", "Battery 21%", true, 21, 0xF3F018},
        {"40", "Battery 40%", true, 40, 0xF3F018},  {"41", "Battery 41%", true, 41, 0x37C316},
        {"empty", "Battery empty", true, 0, 0xE71015}, {"mains", "Power Line", true, 100, 0x37C316},
        {"none", "Battery --", false, 0, 0x37C316},
    };
    for (const Case& c : cases) {
        SetSim("Battery", c.level);
        // Calling the timer handler directly reads the new level at once, with no wait for a tick.
        View->OnTimer(TIMER_BATTERY);
        const auto& bar = Form.At(IDC_BATTERY_BAR);
        EXPECT_EQ(Form.GetText(IDC_BATTERY_TEXT), c.text) << c.level;
        EXPECT_EQ(Form.At(IDC_BATTERY_TEXT).Enabled, c.enabled) << c.level;
        EXPECT_EQ(bar.Enabled, c.enabled) << c.level;
        EXPECT_EQ(bar.Position, c.position) << c.level;
        EXPECT_EQ(bar.BarColor, c.color) << c.level;
        EXPECT_EQ(bar.BackgroundColor, 0xDCDCDCu);
        EXPECT_EQ(bar.High, 100);
    }
}

TEST_F(CaptureViewTest, LiveViewImageFillsTheClientAreaRightOfThePlaceholder)
{
    Form.ClientSize = QSize(600, 500);
    View->OnSize();
    const QRect image = Form.At(IDC_LIVEVIEW).Rect;
    // The area keeps 14 pixels free at the right and bottom: 600 - 14 = 586 and 500 - 14 = 486,
    // which leaves an image of 146 by 472.
    EXPECT_EQ(image.topLeft(), QPoint(440, 14));
    // Left plus width is used because QRect::right() is one less than the real edge.
    EXPECT_EQ(image.left() + image.width(), 586);
    EXPECT_EQ(image.top() + image.height(), 486);
}

TEST_F(CaptureViewTest, LiveViewAreaSaysWhatToDoWhileItShowsNoPicture)
{
    const auto prompt = [&] { return Form.GetText(IDC_LIVEVIEW); };
    EXPECT_TRUE(prompt().startsWith("Live view is off.")) << qPrintable(prompt());
    EXPECT_TRUE(prompt().contains("Camera > Live View (Ctrl+L)")) << qPrintable(prompt());

    View->OnCommand(ID_CAMERA_LIVEVIEW);
    EXPECT_EQ(prompt(), "");
    View->OnCommand(ID_CAMERA_LIVEVIEW);
    EXPECT_TRUE(prompt().startsWith("Live view is off.")) << qPrintable(prompt());

    // A camera whose row has no live view.
    View->Session.LiveViewSupported = 0;
    // The flag was written straight into the session, so the controls have to be updated before
    // the form can show it.
    View->OnTimer(TIMER_UPDATE_CONTROLS);
    EXPECT_TRUE(prompt().startsWith("This camera has no live view.")) << qPrintable(prompt());

    // Without a camera: how to connect one, and how to try without one.
    View->OnCommand(ID_CAMERA_DISCONNECT);
    EXPECT_TRUE(prompt().startsWith("No camera connected.")) << qPrintable(prompt());
    EXPECT_TRUE(prompt().contains("Camera > Connect")) << qPrintable(prompt());
    EXPECT_TRUE(prompt().contains("shutterlane-simcam")) << qPrintable(prompt());
    // Connecting works out the live view support again, so the 0 set by hand above is gone and the
    // prompt is the ordinary one.
    View->OnCommand(ID_CAMERA_CONNECT);
    EXPECT_TRUE(prompt().startsWith("Live view is off.")) << qPrintable(prompt());
}

TEST_F(CaptureViewTest, CommandRules)
{
    // Connected and idle.
    EXPECT_FALSE(View->IsCommandEnabled(ID_CAMERA_CONNECT));
    EXPECT_TRUE(View->IsCommandEnabled(ID_CAMERA_CAPTURE));
    EXPECT_TRUE(View->IsCommandEnabled(ID_CAMERA_AF));
    EXPECT_FALSE(View->IsCommandEnabled(ID_FILE_RECORDLIVEVIEW));
    // Edit IPTC follows the sidecar check box, and a click stores the setting at once.
    EXPECT_FALSE(View->IsCommandEnabled(ID_FILE_EDITIPTC));
    Form.SetChecked(IDC_WRITE_IPTC, true);
    View->OnWriteIptcClicked();
    EXPECT_TRUE(View->IsCommandEnabled(ID_FILE_EDITIPTC));
    // Read from the profile itself, not from the settings in memory, to show that the click has
    // been written out.
    EXPECT_EQ(ReadProfileInt(*OpenProfile(), "config", "WriteIPTCBibble4", 0), 1);

    // Live view on: AF and the timer are off, the live view item is checked.
    View->OnCommand(ID_CAMERA_LIVEVIEW);
    View->OnTimer(TIMER_UPDATE_CONTROLS);
    EXPECT_FALSE(View->IsCommandEnabled(ID_CAMERA_AF));
    EXPECT_FALSE(View->IsCommandEnabled(ID_CAMERA_TIMER));
    EXPECT_TRUE(View->IsCommandChecked(ID_CAMERA_LIVEVIEW));
    EXPECT_FALSE(Form.At(IDC_SERIES_COUNT).Enabled);
    View->OnCommand(ID_CAMERA_LIVEVIEW);
    View->UpdateTimerControls();
    EXPECT_TRUE(Form.At(IDC_SERIES_COUNT).Enabled);

    // A device change while connected changes nothing; Disconnect does.
    QEvent changed(AppMessageEventType(WM_DEVICE_CHANGED));
    // sendEvent delivers before it returns, so the result can be checked without running the event
    // loop.
    QCoreApplication::sendEvent(View.get(), &changed);
    EXPECT_TRUE(View->Session.CamControl.IsSourceSelected());
    View->OnCommand(ID_CAMERA_DISCONNECT);
    EXPECT_FALSE(View->Session.CamControl.IsSourceSelected());
    EXPECT_EQ(Form.GetText(IDC_DEVICE), "Device: - No device selected -");
    EXPECT_EQ(Form.GetText(IDC_BATTERY_TEXT), "Battery --");
    EXPECT_TRUE(View->IsCommandEnabled(ID_CAMERA_CONNECT));
    EXPECT_FALSE(View->IsCommandEnabled(ID_CAMERA_CAPTURE));
    View->OnCommand(ID_CAMERA_CONNECT);
    EXPECT_EQ(Form.GetText(IDC_DEVICE), "Device: Simulated D800");
}

} // namespace
