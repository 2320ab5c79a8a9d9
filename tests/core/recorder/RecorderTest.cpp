// The recorder against a real pipeline (Reelfeed's element, avimux, filesink),
// its files read back by ffprobe and by walking the AVI's chunks.
#include "AviReader.h"
#include "JpegFrames.h"
#include "TestGst.h"
#include "TestSupport.h"

#include "base/AppContext.h"
#include "recorder/DShowRecorder.h"
#include "recorder/LiveViewRecording.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>

namespace {

::testing::Environment* const gstEnvironment = ::testing::AddGlobalTestEnvironment(new CGstEnvironment);

// The frames are made on the first call and then shared by the tests. That call must come from a
// running test, since a call during static initialization would come before the global
// environment's SetUp.
const std::vector<JpegFrame>& Frames()
{
    static const std::vector<JpegFrame> frames = MakeJpegFrames(20);
    return frames;
}

// The video stream as ffprobe sees it (frames counted by reading them).
std::map<QString, QString> Probe(const QString& path)
{
    // A tool that is missing, fails or takes over 60 s gives an empty map, so callers check for
    // that first. Reading a missing key with at() would throw instead of reporting a failed
    // expectation.
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                   "stream=codec_tag_string,width,height,r_frame_rate,nb_frames,nb_read_frames,duration", "-of",
                   "default=noprint_wrappers=1", path});
    std::map<QString, QString> values;
    if (!ffprobe.waitForFinished(60000) || ffprobe.exitCode() != 0)
        return values;
    for (const QString& line : QString::fromLocal8Bit(ffprobe.readAllStandardOutput()).split('\n')) {
        const qsizetype eq = line.indexOf('=');
        // Lines without a key before the equals sign are skipped. The value is trimmed because a
        // carriage return would otherwise stay at its end and break the string comparisons.
        if (eq > 0)
            values[line.left(eq)] = line.mid(eq + 1).trimmed();
    }
    return values;
}

class RecorderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Temp belongs to the fixture, so each test gets a folder of its own: recording numbers
        // start with no files in the way and the log starts empty.
        ASSERT_TRUE(Temp.isValid());
        Folder = Temp.path() + QStringLiteral("/captures");
        ASSERT_TRUE(QDir().mkpath(Folder));
        App().Settings.SetImageFolder(Folder);
        App().Settings.SetLogfilePath(Temp.path() + QStringLiteral("/shutterlane.log"));
        App().Settings.EnableLogfile = 1;
        ASSERT_EQ(Frames().size(), size_t(20)) << "jpegenc could not make the test frames";
    }
    void TearDown() override
    {
        // The settings belong to the application object and outlive the fixture. Logging is
        // switched off here, before the fixture's destruction removes the temporary folder the log
        // path points into.
        App().Settings.EnableLogfile = 0;
        App().Settings.SetLogfilePath(QString());
    }

    QString Log() const
    {
        // The file is opened without text mode, so line ends stay as written. The tests rely on
        // this when they look for lines ending in a carriage return and a line feed.
        QFile file(Temp.path() + QStringLiteral("/shutterlane.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }
    QString Recording(int number) const
    {
        // The number is padded with zeros to six digits: 0 gives liveview-record-000000.avi and 12
        // gives liveview-record-000012.avi.
        return Folder + QStringLiteral("/liveview-record-%1.avi").arg(number, 6, 10, QLatin1Char('0'));
    }
    // Records the given frames through the view's commands; the file's name.
    QString Record(CDShowRecorder& recorder, const std::vector<JpegFrame>& frames)
    {
        // The checks here are EXPECT and not ASSERT, because a fatal assertion returns without a
        // value and cannot stand in a function that returns a QString.
        EXPECT_EQ(RecordLiveView(recorder), S_OK);
        EXPECT_TRUE(recorder.IsRecording());
        for (const auto& frame : frames)
            EXPECT_EQ(recorder.PushFrame(frame.data(), int32_t(frame.size())), S_OK);
        StopRecordLiveView(recorder);
        EXPECT_FALSE(recorder.IsRecording());
        return recorder.GetFileName();
    }
    // The file holds the frames, unchanged, and declares their size.
    void ExpectComplete(const QString& path, const std::vector<JpegFrame>& frames, uint32_t width = 640,
                        uint32_t height = 426)
    {
        const auto probe = Probe(path);
        // A fatal failure leaves just this helper, not the test that called it. It keeps the at()
        // calls below from throwing on an empty map.
        ASSERT_FALSE(probe.empty()) << "ffprobe cannot read " << path.toStdString();
        EXPECT_EQ(probe.at("codec_tag_string"), "MJPG");
        EXPECT_EQ(probe.at("width").toUInt(), width);
        EXPECT_EQ(probe.at("height").toUInt(), height);
        EXPECT_EQ(probe.at("r_frame_rate"), "15/1");
        // The first number is the one the container states, the second the one ffprobe got by
        // reading the stream. They would differ if frames were lost or the header were not brought
        // up to date at the stop.
        EXPECT_EQ(probe.at("nb_frames").toULongLong(), frames.size());
        EXPECT_EQ(probe.at("nb_read_frames").toULongLong(), frames.size());
        // At the fixed rate the duration follows from the count alone: 3 frames give 3 / 15 = 0.2
        // s. An empty recording has its duration left unchecked.
        if (!frames.empty()) {
            EXPECT_NEAR(probe.at("duration").toDouble(), double(frames.size()) / 15.0, 0.001);
        }

        const AviFile avi = ReadAvi(path);
        ASSERT_TRUE(avi.Riff);
        EXPECT_TRUE(avi.Indexed);
        EXPECT_EQ(avi.IndexEntries, frames.size());
        // Each JPEG frame can be decoded without its neighbours, so as many index entries must be
        // marked as key frames as there are frames.
        EXPECT_EQ(avi.KeyEntries, frames.size());
        EXPECT_EQ(avi.TotalFrames, frames.size());
        EXPECT_EQ(avi.Compression, FRAME_SOURCE_FOURCC_MJPG);
        // The reader gives the size twice, and both must match. A size corrected in one place
        // alone would pass one pair of checks and fail the other.
        EXPECT_EQ(avi.MainWidth, width);
        EXPECT_EQ(avi.MainHeight, height);
        EXPECT_EQ(avi.Width, width);
        EXPECT_EQ(avi.Height, height);
        // This one is fatal because the loop below indexes both vectors with the same i and would
        // run past the end of the shorter one.
        ASSERT_EQ(avi.Frames.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_TRUE(avi.Frames[i] == frames[i]) << "frame " << i << " differs";
    }

    // The folder and what is in it are removed when the fixture is destroyed, after the test body
    // and TearDown are done with it.
    QTemporaryDir Temp;
    QString Folder;
    // It is in place before the test body starts, so boxes raised by the view's commands can be
    // read back afterwards with Taken() or Texts().
    CRecordingPrompt Prompts;
};

} // namespace

TEST_F(RecorderTest, WritesEveryPushedFrameUnchangedIntoAnIndexedAvi)
{
    CDShowRecorder recorder;
    const QString file = Record(recorder, Frames());
    // The view asks for liveview-record.avi, and the recorder turns that into a numbered name.
    // With an empty folder and a new recorder the number is 0.
    EXPECT_EQ(file, Recording(0));
    ExpectComplete(file, Frames());
    EXPECT_TRUE(Prompts.Taken().empty());

    const QString log = Log();
    // Each line is looked for on its own, so neither the order nor other lines in between matter.
    // The line end is part of the search, which keeps a longer line with the same beginning from
    // matching.
    for (const QString& line : {
             QStringLiteral("--> CShutterlaneView::OnDateiRecordliveview()"),
             QStringLiteral("t\tCShutterlaneView::OnDateiRecordliveview() Start record %1/liveview-record.avi.").arg(Folder),
             QStringLiteral("\t\tCDShowRecorder::StartRecording() setup video format 1: 640 x 426, depth 24, 15.0 fps"),
             QStringLiteral("\t\tCDShowRecorder::StartRecording() create graph index 0, path %1").arg(Recording(0)),
             QStringLiteral("--> CDShowRecorder::CreateGraph() index 0, path %1").arg(Recording(0)),
             QStringLiteral("<-- CDShowRecorder::CreateGraph() returns 0x0"),
             QStringLiteral("\t\tCDShowRecorder::StartRecording() call CBaseRecorder::StartRecording()"),
             QStringLiteral("<-- CDShowRecorder::StartRecording() returns 0x0"),
             QStringLiteral("<-- CShutterlaneView::OnDateiRecordliveview()")})
        EXPECT_TRUE(log.contains(line + QStringLiteral("\r\n"))) << line.toStdString();
}

// A body's live view need not be the size the view asks for: the file
// declares the size of the frames it holds, from the first one on.
TEST_F(RecorderTest, DeclaresTheSizeOfTheFramesRecorded)
{
    // One size is larger and one smaller than the 640 x 426 asked for, so a header that kept the
    // requested size would fail in both cases.
    struct Case { int width, height; } cases[] = {{1024, 768}, {320, 240}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const std::vector<JpegFrame> frames = MakeJpegFrames(4, c.width, c.height);
        ASSERT_EQ(frames.size(), 4u);
        CDShowRecorder recorder;
        const QString file = Record(recorder, frames);
        ExpectComplete(file, frames, uint32_t(c.width), uint32_t(c.height));
        // The next recording starts from the size asked for again.
        const std::vector<JpegFrame> standard(Frames().begin(), Frames().begin() + 2);
        // The same recorder is used again on purpose: a size left over from the first recording
        // would show up here, where the default 640 x 426 is expected.
        ExpectComplete(Record(recorder, standard), standard);
    }
}

TEST(JpegFrameSize, ReadsTheFrameHeaderAndNothingBeyondTheBytes)
{
    // SOI, an APP0 segment, a baseline frame header of 1024 x 768.
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46, 0xFF, 0xFF, 0xC0, 0x00,
                                       0x11, 0x08, 0x03, 0x00, 0x04, 0x00, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11,
                                       0x01, 0x03, 0x11, 0x01};
    int32_t width = 0, height = 0;
    ASSERT_TRUE(JpegFrameSize(jpeg.data(), int32_t(jpeg.size()), width, height));
    // The height comes before the width in a frame header: 0x0300 is 768 and the 0x0400 after it
    // is 1024. Swapping the two would fail here, as the numbers differ.
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 768);
    // A progressive frame header too.
    std::vector<uint8_t> progressive = jpeg;
    // Index 10 is the marker code, one place later than usual because a second 0xFF stands before
    // it as fill. Changing it from C0 to C2 makes the header progressive and leaves the size
    // alone.
    progressive[10] = 0xC2;
    EXPECT_TRUE(JpegFrameSize(progressive.data(), int32_t(progressive.size()), width, height));

    // Each entry breaks one rule of the walk through the segments. The one cut to 16 bytes still
    // holds the height but not the width, and the overlong segment claims 0x7FFF = 32767 bytes in
    // an array of 8.
    struct Case { const char* what; std::vector<uint8_t> bytes; } refused[] = {
        {"no start of image", std::vector<uint8_t>(jpeg.begin() + 2, jpeg.end())},
        {"cut in the frame header", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 16)},
        {"a segment longer than the bytes", {0xFF, 0xD8, 0xFF, 0xE0, 0x7F, 0xFF, 0x00, 0x00}},
        {"the scan before any frame header", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 0, 0, 0, 0, 0, 0}},
        {"a Huffman table is no frame header", {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x07, 0, 4, 0, 3, 0}},
        {"a zero size", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x08, 0x08, 0x00, 0x00, 0x04, 0x00, 0x03}},
        {"garbage between segments", {0xFF, 0xD8, 0x12, 0xFF, 0xC0, 0x00, 0x08, 0x08, 0x03, 0x00, 0x04, 0x00}},
    };
    for (const Case& c : refused)
        EXPECT_FALSE(JpegFrameSize(c.bytes.data(), int32_t(c.bytes.size()), width, height)) << c.what;
    // The length is 100 and not 0, so the refusal has to come from the null pointer itself.
    EXPECT_FALSE(JpegFrameSize(nullptr, 100, width, height));
}

TEST_F(RecorderTest, StopBeforeAnyFrameLeavesAReadableEmptyRecording)
{
    CDShowRecorder recorder;
    const QString file = Record(recorder, {});
    ASSERT_TRUE(QFile::exists(file));
    const auto probe = Probe(file);
    ASSERT_FALSE(probe.empty());
    EXPECT_EQ(probe.at("codec_tag_string"), "MJPG");
    // No frame came to set the size, so the file declares the width the view asked for.
    EXPECT_EQ(probe.at("width"), "640");
    EXPECT_EQ(ReadAvi(file).TotalFrames, 0u);
}

TEST_F(RecorderTest, NumbersRecordingsOnAndNeverReusesANumber)
{
    const std::vector<JpegFrame> two(Frames().begin(), Frames().begin() + 2);
    {
        CDShowRecorder recorder;
        EXPECT_EQ(Record(recorder, two), Recording(0));
        // With the file gone, a recorder that just looked for the first free name would take 0
        // again. The next recording expects 1, which shows that the recorder remembers its last
        // number.
        ASSERT_TRUE(QFile::remove(Recording(0)));
        // The counter goes on over the run: the deleted number stays unused.
        EXPECT_EQ(Record(recorder, two), Recording(1));
        ExpectComplete(Recording(1), two);
    }
    // A new run starts counting at 0 and skips the files that are there.
    QFile(Recording(0)).open(QIODevice::WriteOnly);
    // A new recorder stands for a new run. Files 0 and 1 both exist now, the first of them empty,
    // so the first free number is 2.
    CDShowRecorder restarted;
    EXPECT_EQ(Record(restarted, two), Recording(2));
    ExpectComplete(Recording(2), two);
    EXPECT_EQ(QFile(Recording(0)).size(), 0); // an existing file is never overwritten
}

TEST_F(RecorderTest, DestroyingTheRecorderFinishesTheFile)
{
    const std::vector<JpegFrame> three(Frames().begin(), Frames().begin() + 3);
    {
        // The inner scope ends without a stop command, so it is left to the destructor to write
        // out the three frames, the index and the final header. The file is read after the scope,
        // when the recorder no longer exists.
        CDShowRecorder recorder;
        ASSERT_EQ(RecordLiveView(recorder), S_OK);
        for (const auto& frame : three)
            ASSERT_EQ(recorder.PushFrame(frame.data(), int32_t(frame.size())), S_OK);
    }
    ExpectComplete(Recording(0), three);
}

// The live view thread pushes while the user interface thread stops: every
// frame accepted before the stop is in the file, in order, and the file is
// complete; pushes after it are refused.
TEST_F(RecorderTest, PushesRacingTheStopLeaveACompleteFile)
{
    CDShowRecorder recorder;
    ASSERT_EQ(RecordLiveView(recorder), S_OK);
    // Both vectors are written by the pushing thread alone and read after join(), so they need no
    // lock. While the thread runs, the test looks at the atomic counters instead.
    std::vector<JpegFrame> accepted;
    std::atomic<int> acceptedCount{0};
    std::atomic<bool> quit{false};
    std::vector<HRESULT> refusals;
    std::atomic<int> refusedCount{0};
    std::thread liveView([&] {
        for (size_t i = 0; !quit; ++i) {
            const auto& frame = Frames()[i % Frames().size()];
            const HRESULT hr = recorder.PushFrame(frame.data(), int32_t(frame.size()));
            // The comparison is with S_OK itself. A refused push may return S_FALSE, which counts
            // as success for SUCCEEDED(), and its frame would then be wrongly expected in the
            // file.
            if (hr == S_OK) {
                accepted.push_back(frame);
                ++acceptedCount;
            } else {
                refusals.push_back(hr);
                ++refusedCount;
            }
        }
    });
    // Waiting for 40 accepted frames, twice through the 20 test frames, makes sure the stop meets
    // a recording in full flow and not one that has hardly begun.
    while (acceptedCount < 40)
        std::this_thread::yield();
    StopRecordLiveView(recorder);
    // The count is read after the stop has returned. A push may already have been accepted while
    // its thread has not yet counted it, hence the one extra frame allowed below.
    const int atStop = acceptedCount;
    // The thread must get a chance to push once more before it is told to quit, or there might be
    // no refusal to look at. The wait ends at the first refusal, or after 1000 x 5 ms = 5 s.
    for (int i = 0; i < 1000 && refusedCount == 0; ++i) // a push after the stop
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    quit = true;
    liveView.join();

    // At most the push that was on its way when the stop began ends after it.
    EXPECT_LE(int(accepted.size()), atStop + 1);
    ASSERT_FALSE(refusals.empty());
    for (HRESULT hr : refusals)
        EXPECT_TRUE(hr == VFW_E_WRONG_STATE || hr == S_FALSE) << std::hex << hr;
    ExpectComplete(Recording(0), accepted);
}

TEST_F(RecorderTest, RefusesAPushWhileNotRecording)
{
    CDShowRecorder recorder;
    const auto& frame = Frames().front();
    EXPECT_EQ(recorder.PushFrame(frame.data(), int32_t(frame.size())), VFW_E_WRONG_STATE);
    // An empty recording is started and stopped in between, so the second push shows that a
    // stopped recorder refuses frames in the same way as one that never started.
    Record(recorder, {});
    EXPECT_EQ(recorder.PushFrame(frame.data(), int32_t(frame.size())), VFW_E_WRONG_STATE);
}

TEST_F(RecorderTest, RefusesACaptureFolderItCannotUse)
{
    // Opening for writing creates an empty file, and the temporary QFile closes it at once. It
    // gives a path that exists but is not a folder.
    QFile(Temp.path() + QStringLiteral("/plain-file")).open(QIODevice::WriteOnly);
    const struct { QString folder; QString box; const char* log; } cases[] = {
        {QString(), "Can't record live view!\n\nNo capture folder selected.",
         "t\tCShutterlaneView::OnDateiRecordliveview() Can't record live view! No capture folder selected."},
        {Temp.path() + QStringLiteral("/missing"), "Can't record live view!\n\nThe capture folder doesn't exists.",
         "t\tCShutterlaneView::OnDateiRecordliveview() Can't record live view! The capture folder doesn't exists."},
        {Temp.path() + QStringLiteral("/plain-file"),
         "Can't record live view!\n\nThe capture folder is not a valid folder.",
         "t\tCShutterlaneView::OnDateiRecordliveview() Can't record live view! The capture folder is not a valid "
         "folder."},
    };
    for (const auto& c : cases) {
        // Each case has its own prompt object and recorder, so exactly one box is expected and
        // nothing carries over from the case before.
        CRecordingPrompt prompts;
        CDShowRecorder recorder;
        App().Settings.SetImageFolder(c.folder);
        EXPECT_EQ(RecordLiveView(recorder), E_INVALIDARG);
        EXPECT_FALSE(recorder.IsRecording());
        const auto boxes = prompts.Taken();
        ASSERT_EQ(boxes.size(), 1u) << c.log;
        EXPECT_EQ(boxes[0].Text, c.box);
        EXPECT_EQ(boxes[0].Caption, QStringLiteral("Error"));
        EXPECT_EQ(boxes[0].Icon, PromptIcon::Error);
        EXPECT_TRUE(Log().contains(QString::fromLatin1(c.log) + QStringLiteral("\r\n"))) << c.log;
        // The refusal comes before the view hands a path to the recorder, so the output path is
        // still empty.
        EXPECT_TRUE(recorder.GetOutputPath().isEmpty());
    }
}

TEST_F(RecorderTest, FailsWithInvalidArgumentWithoutAUsableOutputPath)
{
    CDShowRecorder recorder;
    // StartRecording() is called directly here, without the view's command that would have set an
    // output path.
    EXPECT_EQ(recorder.StartRecording(640, 426, 24, 15.0), E_INVALIDARG);
    EXPECT_TRUE(Log().contains("<-- CDShowRecorder::StartRecording() error no output path is available\r\n"));

    // The folder goes away between the view's check and the file probe.
    const QString gone = Temp.path() + QStringLiteral("/gone");
    ASSERT_TRUE(QDir().mkpath(gone));
    recorder.SetOutputPath(gone + QStringLiteral("/liveview-record.avi"));
    ASSERT_TRUE(QDir(gone).removeRecursively());
    // HRESULT is signed, so it is cast to compare with the hexadecimal form. 0x80070057 is
    // E_INVALIDARG, the same code as in the first half of the test.
    EXPECT_EQ(uint32_t(recorder.StartRecording(640, 426, 24, 15.0)), 0x80070057u);
    EXPECT_FALSE(recorder.IsRecording());
    const QString log = Log();
    EXPECT_TRUE(log.contains("\t\tCDShowRecorder::StartRecording() nest output path is empty.\r\n"));
    EXPECT_TRUE(log.contains("<-- CDShowRecorder::StartRecording() returns 0x80070057\r\n"));
}

TEST_F(RecorderTest, WithoutTheElementEveryStartFailsAndSaysSo)
{
    // The constructor does not throw when the element cannot be created. It logs the error, and
    // the object stays usable but refuses each start and push that follows.
    CDShowRecorder recorder("no-such-frame-source");
    EXPECT_TRUE(Log().contains("\t\t CDShowRecorder::CDShowRecorder() error create first source filter 0x80040154\r\n"));

    EXPECT_EQ(RecordLiveView(recorder), E_INVALIDARG);
    EXPECT_FALSE(recorder.IsRecording());
    EXPECT_EQ(Prompts.Texts(), QStringList{QStringLiteral("Start record failed!\n\nError: 0x80070057")});
    const QString log = Log();
    for (const char* line : {"\t\tCDShowRecorder::StartRecording() error can't get source filter 1 interface.",
                             "\t\tCDShowRecorder::StartRecording() source 0 is not available.",
                             "t\tCShutterlaneView::OnDateiRecordliveview() Start record failed 0x80070057."})
        EXPECT_TRUE(log.contains(QString::fromLatin1(line) + QStringLiteral("\r\n"))) << line;
    // A failed start must leave no file behind, not even an empty one.
    EXPECT_TRUE(QDir(Folder).entryList(QDir::Files).isEmpty());
    const auto& frame = Frames().front();
    EXPECT_EQ(recorder.PushFrame(frame.data(), int32_t(frame.size())), VFW_E_WRONG_STATE);
}

namespace {

// The frames a file at the live view's rate holds for pushes at the given
// intervals (ms after the push before): slot n of the file's grid holds the
// last frame pushed by its middle, the last frame one slot at the stop, and
// a pause longer than the element's limit counts as that limit.
std::vector<size_t> SlotFrames(const std::vector<int>& intervalsMs, double fileRate)
{
    // The truncation matters for rates that do not divide evenly: 15 fps gives 666666 and not
    // 666667, while 25 fps gives exactly 400000.
    const int64_t step = int64_t(10000000.0 / fileRate); // 100-ns units, as the element truncates
    const int64_t maxGap = 100000000;                    // 10 s
    std::vector<int64_t> arrivals{0};
    // The last interval runs from the last push to the stop, so it adds no arrival. Intervals of
    // 100, 12000, 100 and 100 ms give arrivals at 0, 100, 10100 and 10200 ms, the long one cut to
    // 10 s.
    for (size_t i = 0; i + 1 < intervalsMs.size(); ++i)
        arrivals.push_back(arrivals.back() + std::min<int64_t>(int64_t(intervalsMs[i]) * 10000, maxGap));
    std::vector<size_t> slots;
    // A slot takes the last frame that arrived by its middle, the middle itself included. At 10
    // fps with pushes 50 ms apart, slot 0 has its middle at 50 ms and takes frame 1, so frame 0 is
    // dropped. At 25 fps with pushes 100 ms apart, frame 0 fills slots 0 and 1, and frame 1 fills
    // slots 2 to 4.
    for (int64_t n = 0; n * step + step / 2 < arrivals.back(); ++n) {
        size_t k = 0;
        while (k + 1 < arrivals.size() && arrivals[k + 1] <= n * step + step / 2)
            ++k;
        slots.push_back(k);
    }
    // The loop stops before the last arrival, so the last frame gets its slot here. Even a single
    // push therefore gives one frame.
    slots.push_back(arrivals.size() - 1);
    return slots;
}

} // namespace

// "Record at the live view's frame rate": the frames are pushed at another
// rate than the file's (the program's clock, driven by the test, stands for
// the camera), and the file lasts as long as the pushing did.
TEST_F(RecorderTest, AtTheLiveViewRateTheFileLastsAsLongAsTheRecording)
{
    std::vector<int> tenSecondsAt30(300);
    // Every third interval is 34 ms, so three of them make 100 ms and all 300 make exactly 10 s.
    for (size_t i = 0; i < tenSecondsAt30.size(); ++i)
        tenSecondsAt30[i] = i % 3 == 2 ? 34 : 33;
    std::vector<int> unsteady{40, 250, 10, 10, 90, 400, 33, 33, 33, 70};
    std::vector<int> pause{100, 12000, 100, 100};
    struct Case { const char* Name; double LiveViewFps; std::vector<int> IntervalsMs; int FileRate; };
    const Case cases[] = {
        {"10 s of a 30 fps camera", 29.7, tenSecondsAt30, 30},
        {"a 10 fps camera into a 25 fps file", 25.0, std::vector<int>(20, 100), 25},
        {"a 20 fps camera into a 10 fps file", 10.0, std::vector<int>(40, 50), 10},
        {"an unsteady camera", 15.0, unsteady, 15},
        {"no measured rate", 0.0, std::vector<int>(10, 200), 15},
        {"a pause longer than 10 s", 10.0, pause, 10},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Arrival times come from the intervals in the table and not from how fast this loop runs,
        // so the expected slots are the same on a slow machine.
        CScopedClock clock;
        CDShowRecorder recorder;
        ASSERT_EQ(RecordLiveView(recorder, Folder, true, c.LiveViewFps), S_OK);
        std::vector<JpegFrame> pushed;
        int64_t spanMs = 0;
        for (size_t i = 0; i < c.IntervalsMs.size(); ++i) {
            pushed.push_back(Frames()[i % Frames().size()]);
            EXPECT_EQ(recorder.PushFrame(pushed.back().data(), int32_t(pushed.back().size())), S_OK);
            // The clock moves after the push, so interval i is the time frame i stays current. The
            // last one passes between the last push and the stop.
            clock.AdvanceMs(c.IntervalsMs[i]);
            // The cap is the same 10 s as in SlotFrames(). The case with the pause thus spans 100
            // + 10000 + 100 + 100 = 10300 ms, although the clock moves 12300 ms.
            spanMs += std::min(c.IntervalsMs[i], 10000);
        }
        StopRecordLiveView(recorder);
        // Each case uses a new recorder that starts counting at 0 and skips the files of the
        // earlier cases, so the numbers still rise by one per case.
        const QString file = Recording(number++);
        ASSERT_EQ(recorder.GetFileName(), file);

        std::vector<JpegFrame> expected;
        // The same pushed frame may appear several times in a row or not at all, depending on
        // whether the file's rate is above or below the camera's.
        for (size_t k : SlotFrames(c.IntervalsMs, c.FileRate))
            expected.push_back(pushed[k]);
        const auto probe = Probe(file);
        ASSERT_FALSE(probe.empty()) << "ffprobe cannot read " << file.toStdString();
        EXPECT_EQ(probe.at("codec_tag_string"), "MJPG");
        EXPECT_EQ(probe.at("r_frame_rate"), QString("%1/1").arg(c.FileRate));
        EXPECT_EQ(probe.at("nb_read_frames").toULongLong(), expected.size());
        // As long as the recording, to within a frame of the file or of the camera.
        const double slot = 1.0 / c.FileRate;
        // The last frame gets one slot however long it was current. Twenty pushes 100 ms apart
        // into 25 fps give 48 slots, which is 1.92 s for a span of 2 s: more than a slot of 0.04 s
        // off, but within the last interval of 0.1 s.
        EXPECT_NEAR(probe.at("duration").toDouble(), spanMs / 1000.0, std::max(slot, c.IntervalsMs.back() / 1000.0));

        const AviFile avi = ReadAvi(file);
        EXPECT_TRUE(avi.Indexed);
        EXPECT_EQ(avi.IndexEntries, expected.size());
        // Repeated frames must have index entries of their own, marked as key frames like the
        // others.
        EXPECT_EQ(avi.KeyEntries, expected.size());
        ASSERT_EQ(avi.Frames.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_TRUE(avi.Frames[i] == expected[i]) << "frame " << i << " differs";
    }
    EXPECT_TRUE(Log().contains("\t\tCDShowRecorder::StartRecording() frames keep their arrival times\r\n"));
}

// Off (the default), the same pushes of a 30 fps camera give the fixed rate:
// one frame of 1/15 s per push, 20 s for 10 s.
TEST_F(RecorderTest, WithoutTheOptionEveryFrameLastsOneFifteenth)
{
    CScopedClock clock;
    CDShowRecorder recorder;
    // The measured rate of 30 is passed along with the option switched off, so the checks below
    // also show that it has no influence then.
    ASSERT_EQ(RecordLiveView(recorder, Folder, false, 30.0), S_OK);
    for (int i = 0; i < 300; ++i) {
        const auto& frame = Frames()[size_t(i) % Frames().size()];
        EXPECT_EQ(recorder.PushFrame(frame.data(), int32_t(frame.size())), S_OK);
        clock.AdvanceMs(i % 3 == 2 ? 34 : 33);
    }
    StopRecordLiveView(recorder);
    const auto probe = Probe(Recording(0));
    ASSERT_FALSE(probe.empty());
    EXPECT_EQ(probe.at("r_frame_rate"), "15/1");
    EXPECT_EQ(probe.at("nb_read_frames"), "300");
    EXPECT_NEAR(probe.at("duration").toDouble(), 20.0, 0.001);
    EXPECT_FALSE(Log().contains("arrival times"));
}

TEST(LiveViewRecordRate, TheLiveViewsRateRoundedWithinItsBounds)
{
    // A rate of 0.3 would round to 0 and is raised to 1, and 240 is cut to 60. Zero, a negative
    // rate and NaN count as not measured and give 15. NaN needs its own case because a comparison
    // such as "rate <= 0" is false for it.
    const std::pair<double, double> cases[] = {
        {29.7, 30}, {14.5, 15}, {0.3, 1}, {240, 60}, {0, 15}, {-3, 15}, {std::nan(""), 15},
    };
    for (const auto& [measured, file] : cases)
        EXPECT_EQ(LiveViewRecordRate(measured), file) << measured;
}
