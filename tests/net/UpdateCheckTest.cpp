// The update check against a web server on the loopback address: the version
// file's two lines, the numeric version comparison, failures that end in a
// bounded time with a message, and download addresses that are never opened
// unless they are web addresses.
#include "TestSupport.h"
#include "VersionServer.h"
#include "UpdateCheck.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Free test cases pin down the comparison, the splitting of the version file and the address
// filter on plain strings, without a server. The fixture tests then send a check through a
// loopback server: a canned answer is set first, the check fetches it, and the resulting boxes,
// opened addresses and getters are compared. The answer has to be set before the check runs,
// because the fetch happens inside that call. Boxes pile up over several runs within one test, so
// loops read them afterwards and count them.
const QString kRunning = QStringLiteral("0.9.7.0");
// The running version is spelled out here rather than filled in, so this text and kRunning have to
// change together. The %1 takes the offered version.
const QString kQuestion = QStringLiteral(
    "A new version is available:\n\nCurrent Version:\t0.9.7.0\t\nNew Version:\t%1\t\n\n"
    "Close the current application before start the installation.\nStart download?");

class UpdateCheckTest : public ::testing::Test
{
protected:
    // The path has to agree with the request line that the first fixture test expects. The port
    // comes from the running server, so call this only while it listens.
    CUpdateCheck Check() { return CUpdateCheck(Server.BaseUrl() + QStringLiteral("/shutterlane/curversion.txt")); }

    // Runs the command; returns the addresses handed to the browser.
    std::vector<QUrl> RunCommand(CUpdateCheck& check)
    {
        std::vector<QUrl> opened;
        // The stub stands in for the browser: it notes the address and answers true, so no real
        // program is started. An empty result therefore means that the command never got as far as
        // opening something.
        RunUpdateCheckCommand(check, kRunning, [&](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        return opened;
    }

    CVersionServer Server;
    // The command is never handed this object; it records the prompts while it exists, which is
    // why it is a fixture member and outlives each run.
    CRecordingPrompt Boxes;
};

TEST(VersionCompare, NumbersCompareOneByOne)
{
    struct Case { const char* Candidate; const char* Running; bool Newer; };
    const Case cases[] = {
        {"0.9.8.0", "0.9.7.0", true},
        {"0.9.10.0", "0.9.7.0", true},     // byte-wise "0.9.1" sorts before "0.9.7"
        {"0.9.7.0", "0.9.10.0", false},
        {"0.9.7.0", "0.9.7.0", false},
        {"0.10.0.0", "0.9.99.0", true},
        {"1.0.0.0", "0.9.7.0", true},
        {"0.9.7.1", "0.9.7", true},        // a missing number counts as 0
        {"0.9.7", "0.9.7.0", false},
        {" 0.9.8.0 ", "0.9.7.0", true},
        {"0.9.07.1", "0.9.7.0", true},
        // Not a version: never newer, however it sorts as text.
        {"", "0.9.7.0", false},
        {"<html>", "0.9.7.0", false},
        {"A.0.0.0", "0.9.7.0", false},
        {"0.9.8.x", "0.9.7.0", false},
        {"0.9..8", "0.9.7.0", false},
        {"0.9.8.0.1", "0.9.7.0", false},
        {"0.9.-8.0", "0.9.7.0", false},
        {"1.0.0.0e", "0.9.7.0", false},
        {"99999999999.0.0.0", "0.9.7.0", false},
        {"\xd9\xa1.0.0.0", "0.9.7.0", false}, // an Arabic-Indic digit one
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsNewerVersion(QString::fromUtf8(c.Candidate), QString::fromUtf8(c.Running)), c.Newer)
            << c.Candidate << " against " << c.Running;
}

TEST(VersionFile, CarriageReturnsDroppedLineFeedsEndLines)
{
    struct Case { QByteArray Body; QString Line1; QString Line2; };
    const Case cases[] = {
        {"0.9.8.0\nhttps://a.example/s\n", "0.9.8.0", "https://a.example/s"},
        {"0.9.8.0\r\nhttps://a.example/s\r\n", "0.9.8.0", "https://a.example/s"},
        {"0.9.\r8.0\r\r\nhttps://a.example/s", "0.9.8.0", "https://a.example/s"},
        {"0.9.8.0\nhttps://a.example/s\nmore\nlines\n", "0.9.8.0", "https://a.example/s"},
        {"0.9.8.0", "0.9.8.0", ""},
        {"", "", ""},
        {"\n\n", "", ""},
    };
    for (const Case& c : cases) {
        const QStringList lines = CUpdateCheck::SplitVersionFile(c.Body);
        // Two entries come back even for an empty body, with missing lines as empty strings, so
        // callers may index both. This has to be an ASSERT because the next lines do index them.
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[0], c.Line1) << c.Body.toStdString();
        EXPECT_EQ(lines[1], c.Line2) << c.Body.toStdString();
    }
}

TEST(DownloadAddress, OnlyWebAddressesGoToTheBrowser)
{
    // The scheme is matched without regard to case, and blanks around the address are tolerated.
    for (const char* good : {"http://dl.example/setup.tar.gz", "https://dl.example/shutterlane-0.9.8.0.tar.gz",
                             "HTTPS://dl.example/x", "  https://dl.example/x  "})
        EXPECT_TRUE(SafeDownloadUrl(QString::fromUtf8(good)).has_value()) << good;
    for (const char* bad : {"", "file:///tmp/setup.sh", "/tmp/setup.sh", "setup.exe", "C:\\setup.exe",
                            "~/setup.sh", "ftp://dl.example/setup", "javascript:alert(1)", "mailto:a@b.example",
                            "smb://host/share/setup.exe", "https://", "http:///setup", "sh -c 'rm -rf ~'"})
        EXPECT_FALSE(SafeDownloadUrl(QString::fromUtf8(bad)).has_value()) << bad;
}

TEST(UpdateAddress, EnvironmentNamesAnotherServer)
{
    // A variable that is not set yields a null array, one set to nothing an empty one. The isNull
    // test at the end relies on this to put back exactly the earlier state.
    const QByteArray saved = qgetenv("SHUTTERLANE_UPDATE_URL");
    qunsetenv("SHUTTERLANE_UPDATE_URL");
    // The checks are EXPECT, not ASSERT, so a failure does not leave the test before the variable
    // is restored.
    EXPECT_EQ(UpdateVersionFileAddress(), ProductWebServer() + "/shutterlane/curversion.txt");
    EXPECT_TRUE(ProductWebServer().startsWith("https://")) << "the version file is fetched over https by default";
    // The trailing slash has to be absorbed: the joined address has one slash before
    // "shutterlane", not two.
    qputenv("SHUTTERLANE_UPDATE_URL", "http://127.0.0.1:8080/");
    EXPECT_EQ(UpdateVersionFileAddress(), "http://127.0.0.1:8080/shutterlane/curversion.txt");
    if (saved.isNull())
        qunsetenv("SHUTTERLANE_UPDATE_URL");
    else
        qputenv("SHUTTERLANE_UPDATE_URL", saved);
}

TEST_F(UpdateCheckTest, NewerVersionAskedWithBothVersionsAndOpenedInTheBrowser)
{
    Server.Answer(200, "0.9.8.0\nhttps://dl.example/shutterlane-0.9.8.0.tar.gz\n");
    CUpdateCheck check = Check();
    const std::vector<QUrl> opened = RunCommand(check);

    ASSERT_EQ(Server.Requests.size(), 1);
    EXPECT_EQ(Server.Requests[0], "GET /shutterlane/curversion.txt HTTP/1.1");
    const auto boxes = Boxes.Taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, kQuestion.arg("0.9.8.0"));
    EXPECT_EQ(boxes[0].Caption, "New Version");
    EXPECT_EQ(boxes[0].Icon, PromptIcon::Question);
    EXPECT_EQ(boxes[0].Buttons, PromptButtons::YesNo);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("https://dl.example/shutterlane-0.9.8.0.tar.gz"));
    // The findings stay readable after the command has finished.
    EXPECT_EQ(check.GetNewestVersion(), "0.9.8.0");
    EXPECT_EQ(check.GetDownloadAddress(), "https://dl.example/shutterlane-0.9.8.0.tar.gz");
}

TEST_F(UpdateCheckTest, NoToTheQuestionOpensNothing)
{
    Server.Answer(200, "0.9.10.0\r\nhttps://dl.example/s\r\n");
    // The preceding test sets no answer and its address is opened, so No has to be set explicitly,
    // and before the command runs.
    Boxes.SetNextAnswer(IDNO);
    CUpdateCheck check = Check();
    EXPECT_TRUE(RunCommand(check).empty());
    EXPECT_EQ(Boxes.Texts(), QStringList{kQuestion.arg("0.9.10.0")});
}

TEST_F(UpdateCheckTest, VersionFilesAndWhatTheCheckMakesOfThem)
{
    struct Case { QByteArray Body; bool Newer; const char* Newest; const char* Download; };
    const Case cases[] = {
        {"0.9.8.0\nhttps://dl.example/a\n", true, "0.9.8.0", "https://dl.example/a"},
        {"0.9.8.0\r\nhttps://dl.example/a\r\n", true, "0.9.8.0", "https://dl.example/a"},
        {"0.9.10.0\nhttps://dl.example/b", true, "0.9.10.0", "https://dl.example/b"},
        {"0.9.7.0\nhttps://dl.example/a\n", false, "", ""},
        {"0.9.6.9\nhttps://dl.example/a\n", false, "", ""},
        {"", false, "", ""},
        {"0.9.7.0", false, "", ""},
        // A newer version without a download address offers nothing.
        {"0.9.8.0\n", false, "", ""},
        {"<html><body>Welcome</body></html>\nhttps://dl.example/a\n", false, "", ""},
    };
    for (const Case& c : cases) {
        Server.Answer(200, c.Body);
        CUpdateCheck check = Check();
        EXPECT_EQ(check.CheckForUpdate(kRunning), c.Newer) << c.Body.toStdString();
        EXPECT_EQ(check.GetNewestVersion(), c.Newest) << c.Body.toStdString();
        EXPECT_EQ(check.GetDownloadAddress(), c.Download) << c.Body.toStdString();
        // An old, empty or unreadable version is a normal result, not a failure, so no failure
        // text is set.
        EXPECT_EQ(check.GetFailureText(), "") << c.Body.toStdString();
    }
}

TEST_F(UpdateCheckTest, NoNewerVersionSaysSo)
{
    for (const QByteArray& body : {QByteArray("0.9.7.0\nhttps://dl.example/a\n"), QByteArray(""), QByteArray("0.9.7.0")}) {
        Server.Answer(200, body);
        CUpdateCheck check = Check();
        EXPECT_TRUE(RunCommand(check).empty());
    }
    const auto boxes = Boxes.Taken();
    // One box for each of the three bodies, gathered over the whole loop.
    ASSERT_EQ(boxes.size(), 3u);
    for (const auto& box : boxes) {
        EXPECT_EQ(box.Text, "No new version available.");
        EXPECT_EQ(box.Caption, "Check Version");
        EXPECT_EQ(box.Icon, PromptIcon::Information);
        EXPECT_EQ(box.Buttons, PromptButtons::Ok);
    }
}

TEST_F(UpdateCheckTest, EarlierFindingsAreClearedByTheNextCheck)
{
    Server.Answer(200, "0.9.8.0\nhttps://dl.example/a\n");
    // The same object has to serve both checks; a new one would start out empty and prove nothing
    // about clearing.
    CUpdateCheck check = Check();
    ASSERT_TRUE(check.CheckForUpdate(kRunning));
    Server.Answer(404, "", "Not Found");
    EXPECT_FALSE(check.CheckForUpdate(kRunning));
    EXPECT_EQ(check.GetNewestVersion(), "");
    EXPECT_EQ(check.GetDownloadAddress(), "");
}

TEST_F(UpdateCheckTest, ErrorPageIsNotAVersionFile)
{
    // An error page that happens to look like a version file is still an error.
    Server.Answer(404, "0.9.8.0\nhttps://dl.example/a\n", "Not Found");
    CUpdateCheck check = Check();
    EXPECT_TRUE(RunCommand(check).empty());
    EXPECT_EQ(check.GetNewestVersion(), "");
    const auto boxes = Boxes.Taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "Check Version");
    EXPECT_EQ(boxes[0].Icon, PromptIcon::Warning);
    EXPECT_EQ(boxes[0].Text, "The version information could not be read from " + check.GetVersionFileAddress() +
                                 ".\n\nThe server answered with HTTP status 404.");
}

TEST_F(UpdateCheckTest, ServerThatNeverAnswersEndsWithAMessage)
{
    Server.NeverAnswer();
    CUpdateCheck check = Check();
    check.TimeoutMs = 3000; // time for the request to reach the server on a slow machine
    std::vector<bool> busy;
    bool opened = false;
    // The assignment both records the call and gives the callback its result, true.
    RunUpdateCheckCommand(check, kRunning, [&](const QUrl&) { return opened = true; },
                          [&](bool on) { busy.push_back(on); });
    EXPECT_FALSE(opened);
    // Busy is switched on once and off again even though the check fails, so the caller's busy
    // display does not stay on.
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    // The request did arrive, so the message stems from the missing answer and not from a failed
    // connection.
    ASSERT_EQ(Server.Requests.size(), 1);
    const auto boxes = Boxes.Taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "The version information could not be read from " + check.GetVersionFileAddress() +
                                 ".\n\nThe server did not answer in time.");
    EXPECT_EQ(boxes[0].Icon, PromptIcon::Warning);
}

TEST_F(UpdateCheckTest, AnswerLargerThan64KiBIsNotAVersionFile)
{
    // The first two lines alone would offer an update; the size, 29 + 71680 bytes against a limit
    // of 65536, is what rejects the answer.
    Server.Answer(200, "0.9.8.0\nhttps://dl.example/a\n" + QByteArray(70 * 1024, 'x'));
    CUpdateCheck check = Check();
    EXPECT_FALSE(check.CheckForUpdate(kRunning));
    EXPECT_EQ(check.GetFailureText(), "The answer of the server is larger than 64 KiB.");

    // Exactly 64 KiB is still read.
    const QByteArray head = "0.9.8.0\nhttps://dl.example/a\n";
    // The head takes 29 bytes, so 65507 fill bytes reach the limit exactly. They form a third
    // line, which is ignored.
    Server.Answer(200, head + QByteArray(CUpdateCheck::kMaxVersionFileBytes - head.size(), 'x'));
    EXPECT_TRUE(check.CheckForUpdate(kRunning));
    // The failure text of the oversized answer is gone after the successful check on the same
    // object.
    EXPECT_EQ(check.GetFailureText(), "");
}

TEST_F(UpdateCheckTest, ServerNotReachableEndsWithAMessage)
{
    // Taken while the server still listens, since the address includes its port.
    const QString address = Server.BaseUrl() + "/shutterlane/curversion.txt";
    Server.close(); // nobody listens on the port any more
    CUpdateCheck check(address);
    EXPECT_TRUE(RunCommand(check).empty());
    const auto boxes = Boxes.Taken();
    ASSERT_EQ(boxes.size(), 1u);
    // Only the beginning is fixed; the reason after the blank line may vary, but must not be
    // empty.
    EXPECT_TRUE(boxes[0].Text.startsWith("The version information could not be read from " + address + ".\n\n"))
        << boxes[0].Text.toStdString();
    EXPECT_GT(check.GetFailureText().size(), 0);
}

TEST_F(UpdateCheckTest, VersionFileAddressMustBeAWebAddress)
{
    for (const QString& address : {QStringLiteral("file:///etc/hostname"), QStringLiteral("/etc/hostname"),
                                  QStringLiteral("ftp://127.0.0.1/shutterlane/curversion.txt")}) {
        // The constructor accepts any address; the refusal shows only when the check runs.
        CUpdateCheck check(address);
        EXPECT_FALSE(check.CheckForUpdate(kRunning)) << address.toStdString();
        EXPECT_EQ(check.GetFailureText(), "The address of the version file is not a web address.");
    }
}

TEST_F(UpdateCheckTest, DownloadAddressThatIsNotAWebAddressIsRefused)
{
    for (const QByteArray& address : {QByteArray("file:///tmp/setup.sh"), QByteArray("/tmp/setup.sh"),
                                     QByteArray("setup.exe"), QByteArray("javascript:alert(1)")}) {
        Server.Answer(200, "0.9.8.0\n" + address + "\n");
        CUpdateCheck check = Check();
        EXPECT_TRUE(RunCommand(check).empty()) << address.toStdString();
    }
    const auto boxes = Boxes.Taken();
    // Four addresses give two boxes each: the question at an even index, then the refusal at the
    // odd one after it. The address is thus judged after the user agrees.
    ASSERT_EQ(boxes.size(), 8u);
    for (size_t i = 0; i < boxes.size(); i += 2) {
        EXPECT_EQ(boxes[i].Caption, "New Version");
        EXPECT_EQ(boxes[i + 1].Caption, "Error");
        EXPECT_EQ(boxes[i + 1].Icon, PromptIcon::Error);
        EXPECT_TRUE(boxes[i + 1].Text.startsWith("The download address is not a web address and is not opened:\n"));
    }
    // Box 1 belongs to the first address, and the refusal shows that address to the user.
    EXPECT_TRUE(boxes[1].Text.endsWith("file:///tmp/setup.sh"));
}

} // namespace
