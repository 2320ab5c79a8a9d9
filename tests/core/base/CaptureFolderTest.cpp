// The capture folder before a shot: the default folder is made when it is
// missing, a folder the user entered is only checked.
#include "TestSupport.h"
#include "base/AppSettings.h"
#include "base/CaptureFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

class CaptureFolderTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
    QString Path(const QString& name) const { return Dir.filePath(name); }
    QTemporaryDir Dir;
};

TEST_F(CaptureFolderTest, OnlyTheMissingDefaultFolderIsMade)
{
    QFile(Path("plain-file")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QDir().mkpath(Path("there")));
    struct Case { QString Folder; QString Default; ECaptureFolderState State; bool ThereAfter; };
    const Case cases[] = {
        {Path("Pictures"), Path("Pictures"), ECaptureFolderState::Created, true},
        // With its missing parents, and whatever separators the two are written with.
        {Path("home/anna/Pictures"), Path("home/anna/Pictures/"), ECaptureFolderState::Created, true},
        {Path("a//b/./Bilder"), Path("a/b/Bilder"), ECaptureFolderState::Created, true},
        // A folder the user entered: refused, not made.
        {Path("entered"), Path("Pictures2"), ECaptureFolderState::Missing, false},
        {Path("entered"), QString(), ECaptureFolderState::Missing, false},
        {Path("there"), Path("Pictures3"), ECaptureFolderState::Ready, true},
        {Path("there"), Path("there"), ECaptureFolderState::Ready, true},
        {Path("plain-file"), Path("plain-file"), ECaptureFolderState::NotAFolder, true},
        {QString(), QString(), ECaptureFolderState::NotSelected, false},
    };
    for (const Case& c : cases) {
        int error = -1;
        EXPECT_EQ(PrepareCaptureFolder(c.Folder, c.Default, &error), c.State) << qPrintable(c.Folder);
        EXPECT_EQ(error, 0) << qPrintable(c.Folder);
        EXPECT_EQ(!c.Folder.isEmpty() && QFileInfo::exists(c.Folder), c.ThereAfter) << qPrintable(c.Folder);
    }
    EXPECT_TRUE(QFileInfo(Path("home/anna/Pictures")).isDir());
}

// A Pictures folder that is a link to a drive that is not mounted: the
// drive's folder is never made in its place.
TEST_F(CaptureFolderTest, ADefaultFolderBehindABrokenLinkIsNotMade)
{
    const QString nas = Path("media/nas/Pictures");
    ASSERT_TRUE(QFile::link(nas, Path("Pictures")));
    ASSERT_TRUE(QFile::link(Path("media/share"), Path("share")));
    struct Case { QString Folder; ECaptureFolderState State; int Error; };
    const Case cases[] = {
        {Path("Pictures"), ECaptureFolderState::CreateFailed, ENOENT},
        {Path("share/Pictures"), ECaptureFolderState::CreateFailed, ENOENT},
    };
    for (const Case& c : cases) {
        int error = 0;
        EXPECT_EQ(PrepareCaptureFolder(c.Folder, c.Folder, &error), c.State) << qPrintable(c.Folder);
        EXPECT_EQ(error, c.Error) << qPrintable(c.Folder);
        EXPECT_FALSE(IsCaptureFolderUsable(c.State));
    }
    EXPECT_FALSE(QFileInfo::exists(Path("media")));

    // A path through a file is no missing folder that could be made.
    QFile(Path("plain")).open(QIODevice::WriteOnly);
    EXPECT_EQ(PrepareCaptureFolder(Path("plain/Pictures"), Path("plain/Pictures")), ECaptureFolderState::Missing);
}

TEST_F(CaptureFolderTest, TheDefaultIsTheUsersPicturesFolder)
{
    // The desktop's own list of user folders names the Pictures folder.
    const QString pictures = Path("My Pictures");
    QFile dirs(qEnvironmentVariable("XDG_CONFIG_HOME") + "/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write(("XDG_PICTURES_DIR=\"" + pictures + "\"\n").toUtf8());
    dirs.close();

    EXPECT_EQ(DefaultCaptureFolder(), pictures);
    CAppSettings settings;
    settings.SetDefaults();
    EXPECT_EQ(settings.GetImageFolder(), pictures);
    EXPECT_EQ(PrepareCaptureFolder(settings.GetImageFolder()), ECaptureFolderState::Created);
    EXPECT_TRUE(QFileInfo(pictures).isDir());
    EXPECT_EQ(PrepareCaptureFolder(settings.GetImageFolder()), ECaptureFolderState::Ready);
    QFile::remove(dirs.fileName());
}

} // namespace
