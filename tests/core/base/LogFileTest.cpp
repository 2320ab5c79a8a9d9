/*
 * Drives the log writer against files in a temporary folder and compares the bytes that land
 * there. Settings, writer and clock belong to the fixture, so a test changes a setting and the
 * next write or reset acts on it. The clock is held at 09:05:07 with tick 5, which makes the
 * prefix of a line predictable to the byte.
 */
#include "base/AppSettings.h"
#include "base/LogFile.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class LogFileTest : public ::testing::Test
{
protected:
    QTemporaryDir Dir;
    CAppSettings Settings;
    // Built from Settings, so it must stay declared after it: members are constructed in order of
    // declaration and destroyed in reverse.
    CLogFile Log{Settings};
    CScopedClock TestClock{QDateTime(QDate(2026, 12, 16), QTime(9, 5, 7)), 5};

    QString PathIn(const QString& name) { return Dir.filePath(name); }
    QByteArray Read(const QString& path)
    {
        QFile f(path);
        // A missing file reads as empty, so the tests for "no file" ask QFile::exists instead.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(LogFileTest, LineFormat)
{
    Settings.EnableLogfile = 1;
    Settings.SetLogfilePath(PathIn("log.txt"));
    Log.Write("Shutterlane Version: %s", "0.9.7.0");
    TestClock.SetTick(-5); // past 2^31 ms the counter reads negative
    // The percent signs arrive through an argument and must come out untouched. The tick -5 fills
    // the same eight places as 5 does, sign included: -0000005.
    Log.Write("%s", "name with 100% and %d inside");
    EXPECT_EQ(Read(PathIn("log.txt")),
              "09:05:07 (00000005): Shutterlane Version: 0.9.7.0\r\n"
              "09:05:07 (-0000005): name with 100% and %d inside\r\n");
}

TEST_F(LogFileTest, SilentCases)
{
    // Enabled with an empty path: nothing anywhere.
    Settings.EnableLogfile = 1;
    Settings.SetLogfilePath(QString());
    Log.Write("x");
    EXPECT_TRUE(QDir(Dir.path()).isEmpty());

    // Disabled with a path: no file.
    Settings.EnableLogfile = 0;
    Settings.SetLogfilePath(PathIn("off.txt"));
    Log.Write("x");
    EXPECT_FALSE(QFile::exists(PathIn("off.txt")));

    // A folder that does not exist: no file, no crash.
    Settings.EnableLogfile = 1;
    Settings.SetLogfilePath(PathIn("missing/log.txt"));
    Log.Write("x");
    EXPECT_FALSE(QFile::exists(PathIn("missing/log.txt")));
}

TEST_F(LogFileTest, ResetDeletesEvenWhenDisabledSoTwoStartsKeepOnlyTheSecond)
{
    Settings.SetLogfilePath(PathIn("log.txt"));
    Settings.EnableLogfile = 1;
    Log.Reset();
    Log.Write("first run");
    Log.Reset();
    Log.Write("second run");
    EXPECT_EQ(Read(PathIn("log.txt")), "09:05:07 (00000005): second run\r\n");

    Settings.EnableLogfile = 0;
    // Unlike Write, Reset acts with logging switched off, so the file of an earlier run does not
    // linger.
    Log.Reset();
    EXPECT_FALSE(QFile::exists(PathIn("log.txt")));
}

TEST_F(LogFileTest, LongMessageIsCutAtACharacterBoundary)
{
    Settings.EnableLogfile = 1;
    Settings.SetLogfilePath(PathIn("log.txt"));
    // 1022 ASCII bytes then a two-byte character that would straddle the limit.
    const std::string text = std::string(1022, 'a') + "\xC3\xA9" + std::string(5000, 'b');
    // The limit falls at 1023 bytes: 1022 letters plus the first byte of the character. Keeping
    // that byte would leave broken UTF-8, so the whole character goes and 1022 letters remain.
    Log.Write("%s", text.c_str());
    const QByteArray line = Read(PathIn("log.txt"));
    EXPECT_EQ(line, QByteArray("09:05:07 (00000005): ") + QByteArray(1022, 'a') + "\r\n");
}

TEST_F(LogFileTest, ManyThreadsLoseNoLineAndNeverInterleave)
{
    Settings.EnableLogfile = 1;
    Settings.SetLogfilePath(PathIn("log.txt"));
    constexpr int kThreads = 8, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i)
                Log.Write("thread %d line %d %s", t, i, std::string(200, char('a' + t)).c_str());
        });
    for (auto& th : threads)
        th.join();

    const QList<QByteArray> lines = Read(PathIn("log.txt")).split('\n');
    ASSERT_EQ(lines.size(), kThreads * kLines + 1); // the last split piece is empty
    // The back reference wants the first letter 199 times more, 200 in all, so a line with another
    // thread's text mixed in fails to match. The carriage return is still there because the split
    // takes only the line feed.
    const QRegularExpression form(QStringLiteral("^09:05:07 \\(00000005\\): thread (\\d) line (\\d+) ([a-h])\\3{199}\r$"));
    std::vector<int> perThread(kThreads, 0);
    for (int i = 0; i < kThreads * kLines; ++i) {
        const auto m = form.match(QString::fromLatin1(lines[i]));
        ASSERT_TRUE(m.hasMatch()) << lines[i].constData();
        ++perThread[m.captured(1).toInt()];
    }
    for (int count : perThread)
        EXPECT_EQ(count, kLines);
}

} // namespace
