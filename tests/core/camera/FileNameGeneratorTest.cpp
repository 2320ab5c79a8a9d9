/*
 * Checks how picture names are built from folder, prefix, padded index and extension, and which
 * index comes next. Each test starts with an empty temporary folder and plants files in it to
 * block names. The arguments of GetNextFileName are the extension, a key for the item and a flag:
 * the same key with another extension shares an index, and a flag of 1 skips the search for
 * existing files. Names come back as full paths, and an empty string means that none could be
 * made.
 */
#include "camera/FileNameGenerator.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class FileNamesTest : public ::testing::Test
{
protected:
    QTemporaryDir Dir;
    CFileNameGenerator Names;

    void SetUp() override
    {
        // Index and digits are left at their defaults, and the tests count on these being 1 and 4.
        Names.SetFolder(Dir.path());
        Names.SetPrefix("img-");
    }
    // Creates an empty file, as its name is all that matters. A failed assertion here leaves just
    // this helper, not the calling test.
    void Touch(const QString& name)
    {
        QFile f(Dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QString Path(const QString& name) { return Dir.path() + "/" + name; }
};

TEST_F(FileNamesTest, ExistingFileOfAnyKnownTypeBlocksTheIndexAndTwoFilesOfAnItemShareIt)
{
    Touch("img-0001.jpg");
    // Index 1 is blocked by the jpg although a nef is asked for, so 2 is taken and 3 comes next.
    EXPECT_EQ(Names.GetNextFileName("nef", 7, 0), Path("img-0002.nef"));
    EXPECT_EQ(Names.GetNextIndex(), 3);
    EXPECT_EQ(Names.GetNextFileName("jpg", 7, 0), Path("img-0002.jpg")); // same item, other type
    EXPECT_EQ(Names.GetNextIndex(), 3);
    EXPECT_EQ(Names.GetSampleFileName("nef"), "img-0003.nef");

    // A new item takes index 3. Its second nef cannot share that name, so it moves on to 4.
    EXPECT_EQ(Names.GetNextFileName("nef", 8, 0), Path("img-0003.nef"));
    EXPECT_EQ(Names.GetNextFileName("nef", 8, 0), Path("img-0004.nef")); // same item, same type again
}

// Each index is blocked by a different type. A search that went on from the extension that
// matched, instead of the first one, could pass over the file at the next index and return a taken
// name.
TEST_F(FileNamesTest, SearchRestartsWithTheFirstExtensionAfterEachHit)
{
    Touch("img-0001.dat");
    Touch("img-0002.jpg");
    Touch("img-0003.tif");
    EXPECT_EQ(Names.GetNextFileName("nef", 1, 0), Path("img-0004.nef"));
}

TEST_F(FileNamesTest, UnreadableFileStillBlocksItsName)
{
    // A dangling link cannot be opened for reading, yet a picture must not replace it.
    ASSERT_TRUE(QFile::link(Dir.filePath("nowhere"), Dir.filePath("img-0001.nef")));
    // QFile::exists follows links and answers false for a dangling one, so a check resting on it
    // alone would hand out index 1.
    EXPECT_EQ(Names.GetNextFileName("nef", 1, 0), Path("img-0002.nef"));
}

TEST_F(FileNamesTest, OverwriteProbesNothing)
{
    Touch("img-0001.nef");
    EXPECT_EQ(Names.GetNextFileName("nef", 1, 1), Path("img-0001.nef"));
    // The index still advances when overwriting, so the next picture gets another name.
    EXPECT_EQ(Names.GetNextIndex(), 2);
}

TEST_F(FileNamesTest, DigitsAndIndexFormatting)
{
    // Digits are a minimum width: 12345 keeps its five digits at width 4. The sign counts towards
    // the width, so -3 at width 4 becomes -003.
    struct Case { int32_t index; uint32_t digits; const char* name; } cases[] = {
        {12345, 4, "img-12345.nef"}, {1, 6, "img-000001.nef"}, {7, 1, "img-7.nef"}, {-3, 4, "img--003.nef"}};
    // A new key for each case, so that none is taken for a second file of the previous item and
    // given its index.
    uint32_t key = 100;
    for (const Case& c : cases) {
        Names.SetNextIndex(c.index);
        ASSERT_TRUE(Names.SetIndexDigits(c.digits));
        EXPECT_EQ(Names.GetNextFileName("nef", key++, 1), Path(c.name));
    }
    // A refused width leaves the old one in force, here the 4 of the last case.
    EXPECT_FALSE(Names.SetIndexDigits(7));
    EXPECT_EQ(Names.GetIndexDigits(), 4u);
}

TEST_F(FileNamesTest, NoNameWithoutExtensionFolderPrefixOrDigits)
{
    EXPECT_TRUE(Names.GetNextFileName("", 1, 0).isEmpty());
    Names.SetPrefix("");
    EXPECT_TRUE(Names.GetNextFileName("nef", 1, 0).isEmpty());
    EXPECT_TRUE(Names.GetSampleFileName("nef").isEmpty());
    Names.SetPrefix("img-");
    Names.SetIndexDigits(0);
    EXPECT_TRUE(Names.GetNextFileName("nef", 1, 0).isEmpty());
    // Requests that yield no name must not use up an index, or the numbering would have gaps.
    EXPECT_EQ(Names.GetNextIndex(), 1); // nothing changed
    // A refused folder keeps the previous one, unlike a refused prefix, which is emptied.
    EXPECT_FALSE(Names.SetFolder(""));
    EXPECT_EQ(Names.GetFolder(), Dir.path());

    CFileNameGenerator fresh; // no folder yet
    EXPECT_TRUE(fresh.GetNextFileName("nef", 1, 0).isEmpty());
    EXPECT_EQ(fresh.GetPrefix(), "image-");
}

TEST_F(FileNamesTest, PrefixThatWouldLeaveTheFolderCountsAsNone)
{
    // Covers a parent step, a subfolder, an absolute path and an embedded null character, at which
    // a C string path would end.
    for (const QString& prefix : {QString("../img-"), QString("sub/img-"), QString("/tmp/img-"), QString("img-") + QChar(0) + "x"}) {
        EXPECT_FALSE(Names.SetPrefix(prefix)) << qPrintable(prefix);
        // The prefix set before is dropped too, so requests fail until a valid one is set instead
        // of going on under the old name.
        EXPECT_EQ(Names.GetPrefix(), "");
        EXPECT_TRUE(Names.GetNextFileName("nef", 1, 0).isEmpty());
        EXPECT_TRUE(Names.GetSampleFileName("nef").isEmpty());
    }
    EXPECT_TRUE(Names.SetPrefix("..img-")); // dots alone stay in the folder
    EXPECT_EQ(Names.GetNextFileName("nef", 1, 0), Path("..img-0001.nef"));
}

} // namespace

namespace {

// No file is created in this test, so the indexes follow from what the generator remembers and not
// from the folder.
TEST_F(FileNamesTest, AReturnedNameIsGivenOutAgain)
{
    EXPECT_EQ(Names.GetNextFileName("nef", 5, 0), Path("img-0001.nef"));
    Names.ReturnLastName(); // its file could not be stored
    EXPECT_EQ(Names.GetNextIndex(), 1);
    EXPECT_EQ(Names.GetNextFileName("nef", 5, 0), Path("img-0001.nef"));
    // A second file of an item shares the index; returning it keeps the index taken.
    EXPECT_EQ(Names.GetNextFileName("jpg", 5, 0), Path("img-0001.jpg"));
    Names.ReturnLastName();
    // The nef of item 5 still holds index 1, so only the jpg name is given back.
    EXPECT_EQ(Names.GetNextIndex(), 2);
}

} // namespace
