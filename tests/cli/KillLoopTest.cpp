// One timer series killed with SIGKILL at random points and resumed, twenty
// times, with real processes: after each kill the journal opens and no stored
// file is damaged or written over; the last resume completes the count with
// the numbering intact.
#include "JournalCliFixture.h"

#include <QThread>

#include <csignal>
#include <map>
#include <random>

namespace {

TEST_F(JournalCliTest, SeriesKilledTwentyTimesAtRandomPointsIsResumedToItsFullCountWithItsNumberingIntact)
{
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

    // The series must outlast twenty starts of the program: how long one
    // takes here (a sanitised build is slower) sets its length.
    QElapsedTimer started;
    started.start();
    ASSERT_EQ(Run({"list"}).Code, 0);
    const int count = std::clamp(int(20 * (started.elapsed() + 1100) * 1.25 / 1000) + 4, 24, 240);
    const QStringList first = {"capture", "--count", QString::number(count), "--interval", "1", "--folder", Shots,
                               "--prefix", "k-", "--sidecar", "xmp", "--journal", Journal};
    const QStringList resume = {"capture", "--resume", "--sidecar", "xmp", "--journal", Journal};

    const QRegularExpression running("started\\.|Series resumed");
    const QRegularExpression released("Next image in");
    const QRegularExpression rawStored("Saved [^\\n]*\\.nef ");
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        QProcess process;
        StartCli(process, round == 0 ? first : resume, Environment());
        QString seen;
        ASSERT_TRUE(WaitForLine(process, seen, running, 60000))
            << qPrintable(seen + process.readAllStandardError());
        // Where the kill lands: anywhere in the next second; during a
        // release or its transfer; or between a raw file and its JPEG and
        // sidecars.
        switch (uniform(0, 2)) {
        case 0:
            QThread::msleep(uint32_t(uniform(0, 1000)));
            break;
        case 1:
            WaitForLine(process, seen, released, 3000);
            QThread::msleep(uint32_t(uniform(0, 60)));
            break;
        default:
            WaitForLine(process, seen, rawStored, 3000);
            QThread::msleep(uint32_t(uniform(0, 8)));
            break;
        }
        ASSERT_EQ(process.state(), QProcess::Running) << "the series ended before its last kill: "
                                                      << qPrintable(seen + process.readAllStandardError());
        ::kill(pid_t(process.processId()), SIGKILL);
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
        CheckStoredFiles(Journal, "after kill " + QString::number(round + 1));
        if (HasFatalFailure())
            return;
    }

    // The last resume completes the count.
    const CCliRun last = Run({"capture", "--resume", "--sidecar", "xmp"});
    ASSERT_EQ(last.Code, 0) << qPrintable(Details(last));
    CheckStoredFiles(Journal, "at the end");

    CJournalStore store;
    ASSERT_TRUE(store.Open(Journal, CJournalStore::EMode::OpenExisting).Usable());
    const std::vector<CJournalSeries> ended = store.SeriesInState(ESeriesState::Ended);
    ASSERT_EQ(ended.size(), 1u);
    const CJournalSeries& series = ended[0];
    EXPECT_EQ(series.TicksDone, uint32_t(count));
    EXPECT_GT(series.Taken, 20u);
    EXPECT_TRUE(store.SeriesInState(ESeriesState::Interrupted).empty());

    // Every shot is stored, each with its raw file and JPEG; a release the
    // kill cut short before the camera took a picture says so. Each tick is
    // released once or missed while no program ran. The pictures in the
    // folder are exactly those the journal records: numbered from 1 without
    // a gap, no name used twice, none written over.
    std::set<int64_t> ticks;
    uint32_t cutShort = 0;
    std::map<QString, QString> recorded;
    for (const CJournalRelease& release : store.Releases(0)) {
        SCOPED_TRACE("tick " + std::to_string(release.Tick));
        EXPECT_EQ(release.SeriesId, series.Id);
        EXPECT_TRUE(ticks.insert(release.Tick).second) << "released twice";
        if (!release.IsShot()) {
            ++cutShort;
            EXPECT_TRUE(release.Detail.contains("went away during the release")) << qPrintable(release.Detail);
            EXPECT_TRUE(release.Files.empty());
            continue;
        }
        EXPECT_TRUE(release.IsStored()) << qPrintable(release.Detail);
        EXPECT_EQ(release.Files.size(), 2u);
        for (const CJournalFile& file : release.Files) {
            recorded[QFileInfo(file.Path).fileName()] = file.Sha256;
            EXPECT_FALSE(file.Sha256.isEmpty()) << qPrintable(file.Path);
        }
    }
    EXPECT_EQ(ticks.size(), series.Taken + cutShort);
    EXPECT_EQ(series.Taken + cutShort + series.TicksMissed, uint32_t(count));
    QStringList expected;
    for (const auto& [name, sha] : recorded)
        expected << name;
    EXPECT_EQ(Pictures(), expected) << "every picture in the folder is one the journal records";
    QSet<int> indices;
    for (const QString& name : Pictures())
        indices.insert(name.mid(2, 4).toInt());
    for (int index = 1; index <= int(indices.size()); ++index)
        EXPECT_TRUE(indices.contains(index)) << "no picture named " << index;

    // What the killed programs left half written is gone.
    EXPECT_TRUE(QDir(Shots).entryList({".shutterlane-*"}, QDir::Files | QDir::Hidden).isEmpty());

    // The command line's journal agrees.
    const CCliRun journal = Run({"journal"});
    EXPECT_EQ(journal.Code, 0) << qPrintable(Details(journal));
    EXPECT_TRUE(journal.Out.contains(QString("%1 shots, %1 stored").arg(series.Taken))) << qPrintable(journal.Out);
}

} // namespace
