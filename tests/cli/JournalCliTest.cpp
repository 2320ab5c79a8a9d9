// The session journal through shutterlane-cli, with real processes: import
// from the simulated camera's card, and journals that are damaged or cannot
// be written.
#include "JournalCliFixture.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

TEST_F(JournalCliTest, ImportFetchesOnlyWhatTheJournalHasNotStoredAndAllAlsoTheCamerasOwnShots)
{
    // One shot stored, one whose transfer broke off (on the card), and one
    // taken for another journal: the card holds all three. Every transfer of
    // the second run breaks off: the program tries the kept picture again
    // while it runs, and a second try that came through would store it.
    ASSERT_EQ(Run({"capture", "--folder", Shots}).Code, 0);
    WriteSim("FailTransfer=100\n");
    EXPECT_EQ(Run({"capture", "--folder", Shots}).Code, 4);
    WriteSim({});
    const QString elsewhere = Dir.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_EQ(Run({"capture", "--folder", elsewhere}, Dir.filePath("other.sqlite")).Code, 0);
    ASSERT_EQ(QDir(Card + "/DCIM/100ND800").entryList(QDir::Files).size(), 6);
    ASSERT_EQ(Pictures(), (QStringList{"img-0001.jpg", "img-0001.nef"}));

    const CCliRun missing = Run({"import", "--missing", "--folder", Shots, "--sidecar", "xmp"});
    ASSERT_EQ(missing.Code, 0) << qPrintable(Details(missing));
    EXPECT_TRUE(missing.Out.contains("1 shot fetched from the camera")) << qPrintable(missing.Out);
    // The stored shot's files were not downloaded again.
    EXPECT_EQ(missing.Out.count(QRegularExpression("Saved [^\\n]*\\.(nef|jpg) ")), 2) << qPrintable(missing.Out);
    EXPECT_EQ(Pictures(), (QStringList{"img-0001.jpg", "img-0001.nef", "img-0002.jpg", "img-0002.nef"}));
    EXPECT_TRUE(QFile::exists(Shots + "/img-0002.nef.xmp")) << "with the usual sidecars";
    std::vector<CJournalRelease> releases = Releases();
    ASSERT_EQ(releases.size(), 2u);
    EXPECT_TRUE(releases[1].IsStored());
    EXPECT_EQ(releases[1].Files[0].CameraPath, "/DCIM/100ND800/DSC_0002.NEF");

    const CCliRun all = Run({"import", "--all", "--folder", Shots});
    ASSERT_EQ(all.Code, 0) << qPrintable(Details(all));
    EXPECT_TRUE(all.Out.contains("1 shot fetched from the camera")) << qPrintable(all.Out);
    releases = Releases();
    ASSERT_EQ(releases.size(), 3u);
    // Its time is the camera's for the picture, which may come before the
    // second shot's by the computer's clock.
    const auto onCamera = std::find_if(releases.begin(), releases.end(),
                                       [](const CJournalRelease& r) { return r.Source == EReleaseSource::Camera; });
    ASSERT_NE(onCamera, releases.end());
    EXPECT_EQ(onCamera->Files[0].CameraPath, "/DCIM/100ND800/DSC_0003.NEF");
    EXPECT_TRUE(onCamera->IsStored());

    const CCliRun again = Run({"import", "--all", "--folder", Shots});
    EXPECT_EQ(again.Code, 0);
    EXPECT_TRUE(again.Out.contains("Nothing to fetch")) << qPrintable(again.Out);
    const CCliRun json = Run({"journal", "--json"});
    EXPECT_EQ(json.Code, 0);
    const QJsonObject summary = QJsonDocument::fromJson(json.Out.toUtf8()).object()["summary"].toObject();
    EXPECT_EQ(summary["shots"].toInt(), 3);
    EXPECT_EQ(summary["stored"].toInt(), 3);
}

TEST_F(JournalCliTest, JournalThatIsDamagedOrCannotBeWrittenIsAClearMessageAndTheShotIsStored)
{
    QFile plain(Dir.filePath("plain-file"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    struct Case { const char* name; QString journal; QByteArray contents; const char* says; bool recorded; } cases[] = {
        {"damaged", Dir.filePath("damaged.sqlite"), QByteArray(5000, 'z'), "could not be used (the file is damaged", true},
        {"below a file", Dir.filePath("plain-file/journal.sqlite"), {}, "cannot be written (Not a directory)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.contents.isEmpty()) {
            QFile file(c.journal);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.contents);
        }
        for (const QString& name : Pictures())
            QFile::remove(Shots + "/" + name);
        const CCliRun run = Run({"capture", "--folder", Shots}, c.journal);
        EXPECT_EQ(run.Code, 0) << qPrintable(Details(run));
        EXPECT_EQ(Pictures(), (QStringList{"img-0001.jpg", "img-0001.nef"}));
        EXPECT_TRUE(run.Err.contains(c.journal) && run.Err.contains(c.says)) << qPrintable(run.Err);
        const CCliRun journal = Run({"journal"}, c.journal);
        if (c.recorded) {
            EXPECT_TRUE(run.Err.contains(c.journal + ".damaged-")) << qPrintable(run.Err);
            EXPECT_TRUE(journal.Out.contains("1 shot, 1 stored")) << qPrintable(Details(journal));
        } else {
            EXPECT_TRUE(journal.Out.contains("No journal")) << qPrintable(Details(journal));
        }
    }
}

} // namespace
