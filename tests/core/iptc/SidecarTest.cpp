/*
 * Checks the Bibble sidecar that WriteBibbleSidecar puts beside a NEF image, byte by byte against
 * reference files in the source tree. Each test works in a temporary folder of its own and lists
 * that folder afterwards, so a stray or temporary file fails the test just as wrong content does.
 * The later tests provoke errors and expect the system's error number as the result, with an
 * earlier sidecar unchanged.
 */
#include "TestRecords.h"
#include "TestSupport.h"
#include "Version.h"
#include "iptc/IPTCData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

// The marker for a file that cannot be opened holds its path, so two different missing files do
// not compare equal and the failure message names the file.
QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing ") + QFile::encodeName(path) + ">";
    return file.readAll();
}

QByteArray Expected(const char* name)
{
    return ReadBytes(QStringLiteral(SHUTTERLANE_SOURCE_DIR "/tests/core/iptc/data/") + QLatin1String(name));
}

void Touch(const QString& path, const QByteArray& content = "raw")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write(content);
}

// Hidden entries are included so that a temporary file with a leading dot is seen as well.
QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

class SidecarTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(Folder.isValid()); }
    QString Path(const QString& name) const { return Folder.filePath(name); }
    QTemporaryDir Folder;
};

TEST_F(SidecarTest, FullRecordGivesTheExpectedBytes)
{
    Touch(Path("full.nef"));
    ASSERT_EQ(FullRecord().WriteBibbleSidecar(Path("full.nef")), 0);
    const QByteArray written = ReadBytes(Path("full.nef.bib"));
    EXPECT_EQ(written, Expected("full.nef.bib"));
    EXPECT_TRUE(written.startsWith("[iptc]\r\n")) << "no byte-order mark before the header";
    EXPECT_EQ(Entries(Folder.path()), (QStringList{"full.nef", "full.nef.bib"}));
}

TEST_F(SidecarTest, EmptyRecordMarksEveryValueEmpty)
{
    ASSERT_EQ(CIPTCData().WriteBibbleSidecar(Path("empty.nef")), 0);
    const QByteArray written = ReadBytes(Path("empty.nef.bib"));
    EXPECT_EQ(written, Expected("empty.nef.bib"));
    // Splitting at LF leaves the CR at the end of each piece and gives one piece more than there
    // are line ends, hence 21 for 20 lines. Piece 0 is the header, so the values are pieces 1 to
    // 19.
    const QList<QByteArray> lines = written.split('\n');
    ASSERT_EQ(lines.size(), 21); // 20 lines and nothing after the last CR LF
    for (int i = 1; i < 20; ++i)
        EXPECT_TRUE(lines.at(i).endsWith("=\\0\r")) << lines.at(i).constData();
    EXPECT_TRUE(lines.last().isEmpty());
}

TEST_F(SidecarTest, OnlyNefImagesGetASidecarBesideThem)
{
    // A folder whose name ends in .nef: the extension has to come from the file name, not from the
    // whole path.
    QDir(Folder.path()).mkpath("x.nef");
    struct Case { QString Image; int Result; QString Sidecar; };
    const Case cases[] = {
        {Path("DSC_0001.NEF"), 0, Path("DSC_0001.NEF.bib")},
        {Path("img-0001.nef"), 0, Path("img-0001.nef.bib")},
        {Path("Mixed.Nef"), 0, Path("Mixed.Nef.bib")},
        {Path("shot.nef.jpg"), CIPTCData::ErrorInvalidData, QString()},
        {Path("img-0002.jpg"), CIPTCData::ErrorInvalidData, QString()},
        {Path("x.nef/noextension"), CIPTCData::ErrorInvalidData, QString()},
        {QString(), CIPTCData::ErrorInvalidData, QString()},
    };
    QStringList expected = Entries(Folder.path());
    for (const Case& c : cases) {
        EXPECT_EQ(FullRecord().WriteBibbleSidecar(c.Image), c.Result) << qPrintable(c.Image);
        if (!c.Sidecar.isEmpty()) {
            EXPECT_EQ(ReadBytes(c.Sidecar), Expected("full.nef.bib")) << qPrintable(c.Sidecar);
            expected << QFileInfo(c.Sidecar).fileName();
        }
    }
    // Entries returns names in order, while the expected ones were appended in the order of the
    // cases.
    expected.sort();
    EXPECT_EQ(Entries(Folder.path()), expected);
    EXPECT_TRUE(Entries(Path("x.nef")).isEmpty());
}

TEST_F(SidecarTest, WritingAgainLeavesOnlyTheSecondContent)
{
    ASSERT_EQ(FullRecord().WriteBibbleSidecar(Path("a.nef")), 0);
    // Group may read and others may not; the mask below includes ReadOther, so a replacement made
    // with wider permissions fails.
    ASSERT_TRUE(QFile::setPermissions(Path("a.nef.bib"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    ASSERT_EQ(CIPTCData().WriteBibbleSidecar(Path("a.nef")), 0);
    EXPECT_EQ(ReadBytes(Path("a.nef.bib")), Expected("empty.nef.bib"));
    EXPECT_EQ(Entries(Folder.path()), QStringList{"a.nef.bib"});
    // The replaced sidecar keeps the permissions the user gave it.
    EXPECT_EQ(QFile::permissions(Path("a.nef.bib")) & (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
}

TEST_F(SidecarTest, FailedCreationReturnsTheSystemErrorAndWritesNothing)
{
    // A plain file used as a folder gives ENOTDIR, a folder that does not exist gives ENOENT.
    Touch(Path("notafolder"));
    EXPECT_EQ(FullRecord().WriteBibbleSidecar(Path("notafolder/img-0001.nef")), ENOTDIR);
    EXPECT_EQ(FullRecord().WriteBibbleSidecar(Path("missing/img-0001.nef")), ENOENT);
    EXPECT_EQ(Entries(Folder.path()), QStringList{"notafolder"});
}

TEST_F(SidecarTest, SidecarNameTakenByAFolderFailsWithoutLeftovers)
{
    // The folder inside keeps img.nef.bib from being empty, so a plain rmdir could not clear it
    // out of the way.
    QDir(Folder.path()).mkpath("img.nef.bib/inside");
    EXPECT_EQ(FullRecord().WriteBibbleSidecar(Path("img.nef")), EISDIR);
    EXPECT_EQ(Entries(Folder.path()), QStringList{"img.nef.bib"});
}

TEST_F(SidecarTest, FailedWriteKeepsTheEarlierSidecar)
{
    ASSERT_EQ(CIPTCData().WriteBibbleSidecar(Path("img.nef")), 0);
    int result = 0;
    {
        // The full record needs more than 64 bytes, so its write breaks off partway.
        CFileSizeLimit limit(64);
        // Without a limit in force the write would succeed and the checks below would prove
        // nothing about failures.
        ASSERT_TRUE(limit.Active);
        result = FullRecord().WriteBibbleSidecar(Path("img.nef"));
    }
    EXPECT_EQ(result, EFBIG);
    EXPECT_EQ(ReadBytes(Path("img.nef.bib")), Expected("empty.nef.bib"));
    EXPECT_EQ(Entries(Folder.path()), QStringList{"img.nef.bib"});
}

} // namespace
