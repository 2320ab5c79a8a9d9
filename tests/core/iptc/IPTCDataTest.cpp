/*
 * Checks how an IPTC record travels through the application's profile. SplitList and JoinList are
 * tested first on tables of cases, since the two list fields are stored as one text each. The
 * fixture tests then save a record into the group "defiptc", read it back raw or through
 * LoadFromProfile, and compare it field by field. They share one profile, the one OpenProfile
 * opens, so it is emptied around each of them.
 */
#include "base/AppSettings.h"
#include "base/Profile.h"
#include "iptc/IPTCData.h"

#include <gtest/gtest.h>

namespace {

// The clearing is synced at once, so an object that opens the profile afterwards does not find the
// earlier values.
void ClearProfile()
{
    auto p = OpenProfile();
    p->clear();
    p->sync();
}

class IPTCProfileTest : public ::testing::Test
{
protected:
    // Clearing before the test removes what an aborted run left behind; clearing after it leaves
    // nothing for the next program that opens the profile.
    void SetUp() override { ClearProfile(); }
    void TearDown() override { ClearProfile(); }
};

// Every field gets a value of its own, so a field stored under another
// field's name shows up.
CIPTCData DistinctRecord()
{
    CIPTCData r;
    r.SetCaption("caption\r\nsecond line");
    r.SetCredits("credits");
    r.SetCopyright(QString::fromUtf8("\u00a9 copyright"));
    r.SetCity(QString::fromUtf8("M\u00fcnchen"));
    r.SetSublocation("sublocation");
    r.SetProvince("province");
    r.SetCountry("country");
    r.SetCountryCode("DEU");
    r.SetObjectName("object name");
    r.SetCreatedDate("20260102");
    r.SetHeadline("headline");
    r.SetSource("source");
    r.SetByline("byline");
    r.SetCaptionWrt("caption writer");
    r.SetCategory("category");
    r.SetImageName("image name");
    r.SetPriority("5");
    r.SetReference("reference");
    r.SetSubCat("sub category");
    r.SetSpecialInstructions("instructions");
    r.ByLineTitle = QStringList{"Editor", "Photographer"};
    // The blank at the start of the last keyword must survive the trip: "sky;sea; blank before" is
    // cut only at the semicolons and not trimmed.
    r.Keywords = QStringList{"sky", "sea", " blank before"};
    return r;
}

// The 22 values of "defiptc" with what DistinctRecord stores in each.
const QList<std::pair<QString, QString>> kStoredValues = {
    {"Caption", "caption\r\nsecond line"}, {"Credits", "credits"},
    {"Copyright", QString::fromUtf8("\u00a9 copyright")}, {"City", QString::fromUtf8("M\u00fcnchen")},
    {"Sublocation", "sublocation"}, {"Province", "province"}, {"Country", "country"},
    {"CountryCode", "DEU"}, {"ObjectName", "object name"}, {"CreatedDate", "20260102"},
    {"Headline", "headline"}, {"Byline", "byline"}, {"Source", "source"},
    {"CaptionWrt", "caption writer"}, {"Category", "category"}, {"ImageName", "image name"},
    {"Priority", "5"}, {"Reference", "reference"}, {"SubCat", "sub category"},
    {"SpecialInstructions", "instructions"}, {"ByLineTitle", "Editor;Photographer"},
    {"Keywords", "sky;sea; blank before"},
};

// Compares the 20 texts and the two lists. EXPECT rather than ASSERT lets one run report every
// field that differs; a field added to the record needs a line here, or its loss goes unnoticed.
void ExpectSameRecord(const CIPTCData& a, const CIPTCData& b)
{
    EXPECT_EQ(a.GetCaption(), b.GetCaption());
    EXPECT_EQ(a.GetCredits(), b.GetCredits());
    EXPECT_EQ(a.GetCopyright(), b.GetCopyright());
    EXPECT_EQ(a.GetCity(), b.GetCity());
    EXPECT_EQ(a.GetSublocation(), b.GetSublocation());
    EXPECT_EQ(a.GetProvince(), b.GetProvince());
    EXPECT_EQ(a.GetCountry(), b.GetCountry());
    EXPECT_EQ(a.GetCountryCode(), b.GetCountryCode());
    EXPECT_EQ(a.GetObjectName(), b.GetObjectName());
    EXPECT_EQ(a.GetCreatedDate(), b.GetCreatedDate());
    EXPECT_EQ(a.GetHeadline(), b.GetHeadline());
    EXPECT_EQ(a.GetSource(), b.GetSource());
    EXPECT_EQ(a.GetByline(), b.GetByline());
    EXPECT_EQ(a.GetCaptionWrt(), b.GetCaptionWrt());
    EXPECT_EQ(a.GetCategory(), b.GetCategory());
    EXPECT_EQ(a.GetImageName(), b.GetImageName());
    EXPECT_EQ(a.GetPriority(), b.GetPriority());
    EXPECT_EQ(a.GetReference(), b.GetReference());
    EXPECT_EQ(a.GetSubCat(), b.GetSubCat());
    EXPECT_EQ(a.GetSpecialInstructions(), b.GetSpecialInstructions());
    EXPECT_EQ(a.ByLineTitle, b.ByLineTitle);
    EXPECT_EQ(a.Keywords, b.Keywords);
}

// The second argument is a set of characters, not one token: with "\r\n" a lone "\n" also ends a
// piece, and the empty piece between CR and LF is dropped.
TEST(IPTCListTest, SplitListCutsAtEverySeparatorAndDropsEmptyPieces)
{
    struct Case { QString Text; QString Separators; QStringList Expected; };
    const Case cases[] = {
        {"a;;b", ";", {"a", "b"}},
        {";a;b;", ";", {"a", "b"}},
        {"a; b", ";", {"a", " b"}},
        {"", ";", {}},
        {";;;", ";", {}},
        {"single", ";", {"single"}},
        {"  ", ";", {"  "}},
        {"sky\r\nsea\r\n\r\nsun\n", "\r\n", {"sky", "sea", "sun"}},
        {"a;b,c", ";,", {"a", "b", "c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitList(c.Text, c.Separators), c.Expected) << qPrintable(c.Text);
}

// A separator is added only once the result holds text, so {"", "a"} gives "a" while {"a", "",
// "b"} gives "a;;b". Splitting that again gives only two items, so an empty item does not survive
// a round trip.
TEST(IPTCListTest, JoinListPutsTheSeparatorOnlyAfterText)
{
    struct Case { QStringList List; QString Separator; QString Expected; };
    const Case cases[] = {
        {{}, ";", ""},
        {{"a"}, ";", "a"},
        {{"", "a"}, ";", "a"},
        {{"a", "", "b"}, ";", "a;;b"},
        {{"sky", "sea"}, ";", "sky;sea"},
        {{"sky", "sea"}, "\r\n", "sky\r\nsea"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JoinList(c.List, c.Separator), c.Expected) << qPrintable(c.List.join('|'));
}

TEST_F(IPTCProfileTest, SaveWritesTheTwentyTwoValuesEachUnderItsOwnName)
{
    const CIPTCData record = DistinctRecord();
    {
        // The writing object goes away with this block, and the checks open the profile anew.
        auto p = OpenProfile();
        record.SaveToProfile(*p);
        p->sync();
    }
    auto p = OpenProfile();
    p->beginGroup("defiptc");
    QStringList keys = p->childKeys();
    keys.sort();
    QStringList expectedKeys;
    for (const auto& [name, value] : kStoredValues)
        expectedKeys << name;
    expectedKeys.sort();
    EXPECT_EQ(keys, expectedKeys);
    // The group must be left first, because ReadProfileString is given the group's name itself.
    p->endGroup();
    // The default "missing" tells an absent value from one stored empty.
    for (const auto& [name, value] : kStoredValues)
        EXPECT_EQ(ReadProfileString(*p, "defiptc", name, "missing"), value) << qPrintable(name);

    CIPTCData loaded;
    loaded.LoadFromProfile(*p);
    ExpectSameRecord(loaded, record);
}

TEST_F(IPTCProfileTest, FirstRunIsEmptyAndSavingCreatesAllValuesEmpty)
{
    auto p = OpenProfile();
    // Starting from a filled record shows that loading overwrites fields with empty texts instead
    // of leaving them as they were.
    CIPTCData record = DistinctRecord();
    record.LoadFromProfile(*p);
    ExpectSameRecord(record, CIPTCData());

    record.SaveToProfile(*p);
    p->beginGroup("defiptc");
    // Empty fields are written too, so the count is the full 22 and not 0.
    EXPECT_EQ(p->childKeys().size(), 22);
    for (const QString& key : p->childKeys())
        EXPECT_EQ(p->value(key).toString(), QString()) << qPrintable(key);
}

TEST_F(IPTCProfileTest, StoredListsAreSplitWhenRead)
{
    auto p = OpenProfile();
    // Empty pieces at the start, in the middle and at the end are all dropped on reading.
    WriteProfileString(*p, "defiptc", "ByLineTitle", ";Editor;;Photographer;");
    WriteProfileString(*p, "defiptc", "Keywords", "a; b");
    CIPTCData record;
    record.LoadFromProfile(*p);
    EXPECT_EQ(record.ByLineTitle, (QStringList{"Editor", "Photographer"}));
    EXPECT_EQ(record.Keywords, (QStringList{"a", " b"}));

    // A keyword that holds the separator comes back as two.
    record.Keywords = QStringList{"salt;pepper"};
    record.SaveToProfile(*p);
    CIPTCData again;
    again.LoadFromProfile(*p);
    EXPECT_EQ(again.Keywords, (QStringList{"salt", "pepper"}));
}

TEST_F(IPTCProfileTest, SettingsKeepTheDefaultsButNeverStoreTheCurrentValues)
{
    {
        // CurrentIptc gets values unlike those of DefaultIptc, so a mix-up of the two would show
        // after the next Load.
        CAppSettings s;
        s.Load();
        s.DefaultIptc = DistinctRecord();
        s.CurrentIptc.SetCaption("only for this run");
        s.CurrentIptc.Keywords = QStringList{"current"};
        s.Save();
    }
    CAppSettings s;
    s.Load();
    ExpectSameRecord(s.DefaultIptc, DistinctRecord());
    ExpectSameRecord(s.CurrentIptc, CIPTCData());

    // A current record stored in a group of its own would appear here as a third name.
    auto p = OpenProfile();
    QStringList groups = p->childGroups();
    groups.sort();
    EXPECT_EQ(groups, (QStringList{"config", "defiptc"}));
}

} // namespace
