// XMP sidecars read back with exiv2 (and exiftool), and the sidecars of one
// shot: their names for each format and what the shot's writer returns.
#include "TestRecords.h"
#include "TestSupport.h"
#include "Version.h"
#include "base/AppSettings.h"
#include "iptc/Sidecars.h"
#include "iptc/XmpSidecar.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <cerrno>
#include <map>

namespace {

// The marker keeps a missing file apart from an empty one.
QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The file is closed when the function returns, so the content is on disk for the code under test.
// WriteOnly also truncates, which lets a test write the same name again.
void Write(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write(content);
}

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Every property of the sidecar as exiv2 reads it: a text, the x-default
// entry of a language alternative, or the items of an array. Missing in the
// map when the file does not decode.
struct XmpRead
{
    // Tells a file that does not decode from a valid one without properties, since Values is empty
    // in both cases.
    bool Decoded = false;
    // The keys are exiv2's own, such as "Xmp.dc.title".
    std::map<std::string, QStringList> Values;
    std::map<std::string, size_t> Languages; // entries of each language alternative
};

// Decodes the whole file at once and then sorts each property by its exiv2 type. A text becomes a
// list of one item, so the tests can compare every kind of property with the same QStringList.
XmpRead ReadXmp(const QString& path)
{
    XmpRead read;
    Exiv2::XmpData data;
    if (Exiv2::XmpParser::decode(data, ReadBytes(path).toStdString()) != 0)
        return read;
    read.Decoded = true;
    for (const Exiv2::Xmpdatum& datum : data) {
        QStringList items;
        if (datum.typeId() == Exiv2::langAlt) {
            const auto& value = static_cast<const Exiv2::LangAltValue&>(datum.value());
            // Asking for "x-default" gives the bare text; the plain toString() would put the
            // language qualifier in front of it.
            items << QString::fromStdString(value.toString("x-default"));
            // Counts all languages, because Values shows only the default one and would hide a
            // translation left over from an earlier description.
            read.Languages[datum.key()] = value.value_.size();
        } else if (datum.typeId() == Exiv2::xmpBag || datum.typeId() == Exiv2::xmpSeq) {
            // The items are read one by one: the text of a whole array joins them with commas,
            // which could not be told from a comma inside a keyword.
            for (long i = 0; i < datum.count(); ++i)
                items << QString::fromStdString(datum.toString(i));
        } else {
            items << QString::fromStdString(datum.toString());
        }
        read.Values[datum.key()] = items;
    }
    return read;
}

// What the record's sidecar holds, property by property.
const std::map<std::string, QStringList>& FullRecordProperties()
{
    // Two values differ from what FullRecord sets. The caption's CR LF is a single LF here, and
    // the by-line titles "Editor", "" and "Photographer" are one text, joined by "; " with the
    // empty one left out.
    static const std::map<std::string, QStringList> properties = {
        {"Xmp.dc.title", {"Morning"}},
        {"Xmp.dc.description", {QString::fromUtf8("Caf\u00e9 am Fluss \u2013 \u201eMorgenlicht\u201c\nzweite Zeile")}},
        {"Xmp.dc.subject", {"sky", "sea"}},
        {"Xmp.dc.creator", {"Anna Berger"}},
        {"Xmp.dc.rights", {QString::fromUtf8("\u00a9 2026 Anna Berger")}},
        {"Xmp.photoshop.AuthorsPosition", {"Editor; Photographer"}},
        {"Xmp.photoshop.CaptionWriter", {"K. Lang"}},
        {"Xmp.photoshop.Headline", {QString::fromUtf8("Price \u20ac5")}},
        {"Xmp.photoshop.Credit", {"Kestrova Press"}},
        {"Xmp.photoshop.Source", {"Own"}},
        {"Xmp.photoshop.City", {QString::fromUtf8("M\u00fcnchen")}},
        {"Xmp.photoshop.State", {"Bayern"}},
        {"Xmp.photoshop.Country", {"Deutschland"}},
        {"Xmp.iptc.CountryCode", {"DEU"}},
        {"Xmp.photoshop.Instructions", {"No resale"}},
        {"Xmp.photoshop.TransmissionReference", {"REF-1"}},
        {"Xmp.photoshop.Category", {"SPO"}},
        {"Xmp.photoshop.SupplementalCategories", {"Rowing"}},
        {"Xmp.photoshop.Urgency", {"5"}},
    };
    return properties;
}

// A sidecar a raw developer wrote before: its own properties, and IPTC
// properties of an earlier description.
const QByteArray kDarktableSidecar = R"(<?xml version="1.0" encoding="UTF-8"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="XMP Core 4.4.0-Exiv2">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    xmlns:darktable="http://darktable.sf.net/"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/"
   xmp:Rating="3"
   darktable:xmp_version="5"
   photoshop:City="Old City"
   photoshop:Urgency="2">
   <dc:title><rdf:Alt><rdf:li xml:lang="x-default">Old title</rdf:li><rdf:li xml:lang="de">Alter Titel</rdf:li></rdf:Alt></dc:title>
   <dc:subject><rdf:Bag><rdf:li>old</rdf:li></rdf:Bag></dc:subject>
   <darktable:history><rdf:Seq><rdf:li darktable:operation="exposure" darktable:enabled="1"/></rdf:Seq></darktable:history>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
)";

class XmpSidecarTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(Folder.isValid()); }
    QString Path(const QString& name) const { return Folder.filePath(name); }
    QTemporaryDir Folder;
};

// Checks the raw bytes first and the decoded properties after, because exiv2 would hide
// differences in the encoding.
TEST_F(XmpSidecarTest, FullRecordReadsBackFieldByField)
{
    ASSERT_EQ(WriteXmpSidecar(FullRecord(), Path("img-0001.nef.xmp")), 0);
    const QByteArray bytes = ReadBytes(Path("img-0001.nef.xmp"));
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")) << "UTF-8, no byte-order mark";
    // The umlaut has to stand in the file as UTF-8 bytes; a numeric character reference would
    // decode to the same text but fail here.
    EXPECT_TRUE(bytes.contains(QString::fromUtf8("M\u00fcnchen").toUtf8()));

    const XmpRead read = ReadXmp(Path("img-0001.nef.xmp"));
    ASSERT_TRUE(read.Decoded);
    // Exactly the record's properties: the sub-location, object name and
    // creation date are not part of the sidecar.
    EXPECT_EQ(read.Values, FullRecordProperties());
    // One entry means the title was written for x-default alone.
    EXPECT_EQ(read.Languages.at("Xmp.dc.title"), 1u);
    EXPECT_EQ(Entries(Folder.path()), QStringList{"img-0001.nef.xmp"});
}

// Reads the file with a second, independent program, so that a mistake shared by exiv2's writer
// and reader would show.
TEST_F(XmpSidecarTest, ExiftoolReadsTheIptcFields)
{
    ASSERT_EQ(WriteXmpSidecar(FullRecord(), Path("img-0001.nef.xmp")), 0);
    QProcess exiftool;
    exiftool.start("exiftool", {"-json", "-charset", "UTF8", Path("img-0001.nef.xmp")});
    // False both when the program cannot be started and when it runs for more than 60 seconds.
    ASSERT_TRUE(exiftool.waitForFinished(60000)) << "exiftool (Debian libimage-exiftool-perl) did not run";
    ASSERT_EQ(exiftool.exitCode(), 0) << exiftool.readAllStandardError().constData();
    const QJsonArray files = QJsonDocument::fromJson(exiftool.readAllStandardOutput()).array();
    // exiftool prints an array with one object for each file, here a single one.
    ASSERT_EQ(files.size(), 1);
    const QJsonObject tags = files.at(0).toObject();
    EXPECT_EQ(tags.value("Title").toString(), "Morning");
    EXPECT_EQ(tags.value("City").toString(), QString::fromUtf8("M\u00fcnchen"));
    EXPECT_EQ(tags.value("Headline").toString(), QString::fromUtf8("Price \u20ac5"));
    EXPECT_EQ(tags.value("CountryCode").toString(), "DEU");
    EXPECT_EQ(tags.value("Creator").toString(), "Anna Berger");
    // Two keywords come as a JSON array; a single one would come as a plain value.
    EXPECT_EQ(tags.value("Subject").toArray(), (QJsonArray{"sky", "sea"}));
    // The value is expected as a text that begins with the number, so only its start is compared.
    // The toString() of a JSON number would be empty.
    EXPECT_TRUE(tags.value("Urgency").toString().startsWith("5")) << qPrintable(tags.value("Urgency").toString());
}

TEST_F(XmpSidecarTest, EmptyRecordGivesAValidSidecarWithoutProperties)
{
    ASSERT_EQ(WriteXmpSidecar(CIPTCData(), Path("empty.nef.xmp")), 0);
    const XmpRead read = ReadXmp(Path("empty.nef.xmp"));
    // Needed before the next check: a file that fails to decode also yields no values.
    ASSERT_TRUE(read.Decoded) << ReadBytes(Path("empty.nef.xmp")).constData();
    EXPECT_TRUE(read.Values.empty());
    EXPECT_TRUE(ReadBytes(Path("empty.nef.xmp")).contains("<x:xmpmeta"));
}

TEST_F(XmpSidecarTest, ExistingSidecarKeepsItsOtherProperties)
{
    // The earlier file holds a rating and an edit history next to a title in two languages, one
    // keyword, a city and an urgency.
    Write(Path("img.nef.xmp"), kDarktableSidecar);
    CIPTCData record;
    record.SetImageName("New title");
    // The earlier bag holds "old"; the expected list shows that the new keywords replace it and
    // are not appended.
    record.Keywords = QStringList{"new", QString::fromUtf8("\u00fcber")};
    ASSERT_EQ(WriteXmpSidecar(record, Path("img.nef.xmp")), 0);

    const XmpRead read = ReadXmp(Path("img.nef.xmp"));
    ASSERT_TRUE(read.Decoded);
    // exiv2 reports nested data as separate keys: one for the history array, one for its first
    // item and one for each field of that item. All four must be there for the history to count as
    // kept.
    const std::map<std::string, QStringList> expected = {
        // The developer's own properties, untouched.
        {"Xmp.xmp.Rating", {"3"}},
        {"Xmp.darktable.xmp_version", {"5"}},
        {"Xmp.darktable.history", {"type=\"Seq\""}},
        {"Xmp.darktable.history[1]", {"type=\"Struct\""}},
        {"Xmp.darktable.history[1]/darktable:operation", {"exposure"}},
        {"Xmp.darktable.history[1]/darktable:enabled", {"1"}},
        // The record's: replaced whole (no German title left over), and the
        // city and urgency of the earlier description removed with their
        // fields empty.
        {"Xmp.dc.title", {"New title"}},
        {"Xmp.dc.subject", {"new", QString::fromUtf8("\u00fcber")}},
    };
    EXPECT_EQ(read.Values, expected);
    // The earlier title had two entries, x-default and de.
    EXPECT_EQ(read.Languages.at("Xmp.dc.title"), 1u);
    EXPECT_EQ(Entries(Folder.path()), QStringList{"img.nef.xmp"});
}

TEST_F(XmpSidecarTest, FailedWriteKeepsTheEarlierSidecar)
{
    ASSERT_EQ(WriteXmpSidecar(CIPTCData(), Path("img.nef.xmp")), 0);
    // Kept as the reference for the comparison after the failed write.
    const QByteArray before = ReadBytes(Path("img.nef.xmp"));
    int result = 0;
    {
        // Leaves room for 16 bytes more than the earlier sidecar has. An empty record would still
        // fit, but the full one fails after part of it was written, which is the case that could
        // destroy a sidecar overwritten in place.
        CFileSizeLimit limit(before.size() + 16);
        ASSERT_TRUE(limit.Active);
        result = WriteXmpSidecar(FullRecord(), Path("img.nef.xmp"));
    }
    EXPECT_EQ(result, EFBIG);
    EXPECT_EQ(ReadBytes(Path("img.nef.xmp")), before);
    EXPECT_EQ(Entries(Folder.path()), QStringList{"img.nef.xmp"});
}

TEST_F(XmpSidecarTest, ASidecarThatIsNotXmpIsLeftAlone)
{
    // The first content is no XML at all, the second starts like a sidecar and breaks off. Both
    // must give the same error and stay byte for byte as they were, since replacing them would
    // lose data of another program.
    for (const QByteArray& content : {QByteArray("[iptc]\r\nCAPTION=not xml\r\n"), QByteArray("<x:xmpmeta><unclosed")}) {
        Write(Path("img.nef.xmp"), content);
        EXPECT_EQ(WriteXmpSidecar(FullRecord(), Path("img.nef.xmp")), kXmpErrorUnreadable) << content.constData();
        EXPECT_EQ(ReadBytes(Path("img.nef.xmp")), content);
    }
    // Nor is a file too large to be one read into memory.
    const QByteArray huge = "<x:xmpmeta>" + QByteArray(17 << 20, ' ');
    // 17 << 20 is 17825792 blanks, and with the 11 characters of the opening tag the file has
    // 17825803 bytes.
    Write(Path("img.nef.xmp"), huge);
    // No file size limit is set here; EFBIG comes from the size of the existing sidecar.
    EXPECT_EQ(WriteXmpSidecar(FullRecord(), Path("img.nef.xmp")), EFBIG);
    EXPECT_EQ(QFileInfo(Path("img.nef.xmp")).size(), huge.size());
    EXPECT_EQ(Entries(Folder.path()), QStringList{"img.nef.xmp"});
}

// In exiv2's text form a value may start with a qualifier such as lang="de" or type=Bag. A
// record's text that happens to start like that must not lose its beginning.
TEST_F(XmpSidecarTest, TextsThatLookLikeQualifiersStayTexts)
{
    CIPTCData record;
    // Taken as a qualifier, this would become a German title "Titel" without an x-default entry.
    record.SetImageName("lang=\"de\" Titel");
    record.SetCity("type=Bag Stadt");
    // XML 1.0 does not allow the bell character U+0007 but does allow a tab, so the bell is
    // dropped and the tab stays. The blank after \x07 also ends the escape in the C++ literal.
    record.SetHeadline(QString("bell\x07 and tab\there"));
    record.Keywords = QStringList{"type=Seq k"};
    ASSERT_EQ(WriteXmpSidecar(record, Path("a.xmp")), 0);
    const XmpRead read = ReadXmp(Path("a.xmp"));
    ASSERT_TRUE(read.Decoded);
    EXPECT_EQ(read.Values.at("Xmp.dc.title"), QStringList{"lang=\"de\" Titel"});
    // exiv2's own reader takes such a text for a qualifier; the file holds it as written.
    EXPECT_TRUE(ReadBytes(Path("a.xmp")).contains("photoshop:City=\"type=Bag Stadt\""));
    EXPECT_EQ(read.Values.at("Xmp.photoshop.Headline"), QStringList{"bell and tab\there"});
    EXPECT_EQ(read.Values.at("Xmp.dc.subject"), QStringList{"type=Seq k"});
}

// ---------------------------------------------------------------------------
// The sidecars of one shot

QStringList Paths(const QList<CSidecarTarget>& targets)
{
    // Keeps the order of the targets, so the cases below check the order as well as the names.
    QStringList paths;
    for (const CSidecarTarget& target : targets)
        paths << target.Path;
    return paths;
}

// Works on names only; nothing under /shots has to exist.
TEST(SidecarNames, EachFormatForRawAloneAndRawWithJpeg)
{
    const QStringList raw{"/shots/img-0001.nef"};
    const QStringList pair{"/shots/img-0001.nef", "/shots/img-0001.jpg"};
    // Each variable turns on one format and relies on the others being off by default, as the case
    // with CSidecarFormats{} and no sidecars confirms.
    CSidecarFormats bib, xmp, noExt, all;
    bib.Bibble = true;
    xmp.Xmp = true;
    noExt.XmpNoExt = true;
    all.Bibble = all.Xmp = all.XmpNoExt = true;
    // In the case of the pair with all formats, the NEF gives .nef.bib, .nef.xmp and img-0001.xmp.
    // The JPEG then adds only .jpg.xmp, because its own name without extension is img-0001.xmp
    // again and is listed once. A leading dot, as in .hidden, does not start an extension.
    struct Case { QStringList Files; CSidecarFormats Formats; QStringList Sidecars; };
    const Case cases[] = {
        {raw, bib, {"/shots/img-0001.nef.bib"}},
        {raw, xmp, {"/shots/img-0001.nef.xmp"}},
        {raw, noExt, {"/shots/img-0001.xmp"}},
        {raw, all, {"/shots/img-0001.nef.bib", "/shots/img-0001.nef.xmp", "/shots/img-0001.xmp"}},
        // The JPEG gets no Bibble sidecar; its XMP beside it; name.xmp is shared.
        {pair, bib, {"/shots/img-0001.nef.bib"}},
        {pair, xmp, {"/shots/img-0001.nef.xmp", "/shots/img-0001.jpg.xmp"}},
        {pair, noExt, {"/shots/img-0001.xmp"}},
        {pair, all,
         {"/shots/img-0001.nef.bib", "/shots/img-0001.nef.xmp", "/shots/img-0001.xmp", "/shots/img-0001.jpg.xmp"}},
        {pair, CSidecarFormats{}, {}},
        {{"/shots/img-0002.jpg"}, bib, {}},
        {{"/shots/DSC_0001.NEF"}, all, {"/shots/DSC_0001.NEF.bib", "/shots/DSC_0001.NEF.xmp", "/shots/DSC_0001.xmp"}},
        // Only the file name's last extension goes; a folder's dot is no extension.
        {{"/shots.d/raw"}, noExt, {"/shots.d/raw.xmp"}},
        {{"/shots/a.b.nef"}, noExt, {"/shots/a.b.xmp"}},
        {{"/shots/.hidden"}, noExt, {"/shots/.hidden.xmp"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Paths(SidecarTargets(c.Files, c.Formats)), c.Sidecars) << qPrintable(c.Files.join(' '));
}

TEST(SidecarNames, TheSettingsChooseTheFormats)
{
    CAppSettings s;
    // The middle setting differs from its neighbours, so an Xmp flag taken from either of them
    // shows.
    s.WriteIPTCBibble4 = 1;
    s.WriteIPTCXmp = 0;
    s.WriteIPTCXmpNoExt = 1;
    const CSidecarFormats formats = StoredSidecarFormats(s);
    EXPECT_TRUE(formats.Bibble);
    EXPECT_FALSE(formats.Xmp);
    EXPECT_TRUE(formats.XmpNoExt);
    // Without stored choices no format is on, so nothing is written beside the images.
    EXPECT_FALSE(StoredSidecarFormats(CAppSettings()).Any());
}

TEST_F(XmpSidecarTest, AShotsSidecarsAreWrittenAndReturned)
{
    // The images have to exist, because a shot's file that is not there is skipped; their content
    // does not matter here.
    Write(Path("img-0001.nef"), "raw");
    Write(Path("img-0001.jpg"), "jpeg");
    // A sidecar name taken by a folder fails alone; a file that is not there
    // gets no sidecar.
    ASSERT_TRUE(QDir(Folder.path()).mkpath("img-0001.jpg.xmp"));
    CSidecarFormats all;
    all.Bibble = all.Xmp = all.XmpNoExt = true;

    // The missing file stands between the two real ones, so stopping at it would lose the JPEG's
    // failure from the result. It appears neither in Written nor in Failed.
    const CSidecarResult result =
        WriteShotSidecars(FullRecord(), {Path("img-0001.nef"), Path("gone.nef"), Path("img-0001.jpg")}, all);
    // The name without extension belongs to both images but is written and returned once.
    EXPECT_EQ(result.Written, (QStringList{Path("img-0001.nef.bib"), Path("img-0001.nef.xmp"), Path("img-0001.xmp")}));
    // Has to stop the test on a mismatch, as first() needs a list that is not empty.
    ASSERT_EQ(result.Failed.size(), 1);
    EXPECT_EQ(result.Failed.first().first, Path("img-0001.jpg.xmp"));
    EXPECT_EQ(result.Failed.first().second, EISDIR);

    EXPECT_EQ(ReadBytes(Path("img-0001.nef.bib")),
              ReadBytes(QStringLiteral(SHUTTERLANE_SOURCE_DIR "/tests/core/iptc/data/full.nef.bib")));
    // The shared file holds the same properties as the one named after the NEF.
    for (const char* xmpFile : {"img-0001.nef.xmp", "img-0001.xmp"})
        EXPECT_EQ(ReadXmp(Path(xmpFile)).Values, FullRecordProperties()) << xmpFile;
    // No entry for gone.nef, and the folder that blocked the JPEG's sidecar is still in place.
    EXPECT_EQ(Entries(Folder.path()), (QStringList{"img-0001.jpg", "img-0001.jpg.xmp", "img-0001.nef",
                                                   "img-0001.nef.bib", "img-0001.nef.xmp", "img-0001.xmp"}));
}

} // namespace
