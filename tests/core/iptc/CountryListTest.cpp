/*
 * Checks how country lists are read from text files and which file a language setting selects.
 * Small files in a temporary folder fix the rules for cutting lines and the answer for a path that
 * cannot be read. The last test joins both steps, loading the two delivered lists through
 * CountryFilePath and ReadCountryFile and comparing them by code, so it needs those files in the
 * program folder.
 */
#include "base/AppSettings.h"
#include "iptc/CountryList.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Plain pairs can be compared as whole vectors, which checks order, count and content at once.
std::vector<std::pair<QString, QString>> Pairs(const QList<CountryEntry>& list)
{
    std::vector<std::pair<QString, QString>> pairs;
    for (const CountryEntry& e : list)
        pairs.emplace_back(e.Name, e.Code);
    return pairs;
}

TEST(CountryListTest, LinesAreCutAtTheFirstCommaAndTrimmed)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("countries.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# a comment line\n"
               "\n"
               "Germany , DEU\n"
               "  # not a comment,X\n"
               "   \n"
               "NoComma\n"
               "Name,Code,More\n"
               "\xC3\x96sterreich,AUT\r\n"
               "\tFrance\t,\tFRA");
    file.close();

    // Nine lines give seven entries. Only the line starting with # and the empty one are skipped;
    // an indented # is data, and a line of blanks becomes an entry with both parts empty. The last
    // line needs no line end.
    const std::vector<std::pair<QString, QString>> expected = {
        {"Germany", "DEU"},
        {"# not a comment", "X"},
        {"", ""},
        {"NoComma", ""},
        {"Name", "Code,More"},
        {QString::fromUtf8("\u00d6sterreich"), "AUT"},
        {"France", "FRA"},
    };
    EXPECT_EQ(Pairs(ReadCountryFile(path)), expected);
}

TEST(CountryListTest, MissingFileGivesAnEmptyList)
{
    QTemporaryDir folder;
    EXPECT_TRUE(ReadCountryFile(folder.filePath("countries_xx.txt")).isEmpty());
    // A folder cannot be read as a file and counts like a missing one.
    EXPECT_TRUE(ReadCountryFile(folder.path()).isEmpty());
}

TEST(CountryListTest, LanguageSettingChoosesTheFileInTheProgramFolder)
{
    const QString folder = CAppSettings::GetAppFolder();
    EXPECT_EQ(CountryFilePath(1), folder + "/countries_en.txt");
    EXPECT_EQ(CountryFilePath(2), folder + "/countries_de.txt");
    // The value 0 stands for neither list and falls back to the English one.
    EXPECT_EQ(CountryFilePath(0), folder + "/countries_en.txt");
}

// The delivered lists: every ISO 3166-1 country once, in both languages,
// with the same codes.
TEST(CountryListTest, DeliveredListsHoldEveryCountryInBothLanguages)
{
    const QList<CountryEntry> english = ReadCountryFile(CountryFilePath(1));
    const QList<CountryEntry> german = ReadCountryFile(CountryFilePath(2));
    ASSERT_EQ(english.size(), 249);
    ASSERT_EQ(german.size(), 249);

    const QRegularExpression code("^[A-Z]{3}$");
    for (const auto* list : {&english, &german}) {
        // Sets drop duplicates, so reaching 249 means that no code and no name occurs twice.
        QSet<QString> codes, names;
        for (const CountryEntry& e : *list) {
            EXPECT_TRUE(code.match(e.Code).hasMatch()) << qPrintable(e.Name) << " " << qPrintable(e.Code);
            EXPECT_FALSE(e.Name.isEmpty());
            codes.insert(e.Code);
            names.insert(e.Name);
        }
        EXPECT_EQ(codes.size(), 249);
        EXPECT_EQ(names.size(), 249);
    }

    auto nameOf = [](const QList<CountryEntry>& list, const QString& c) {
        for (const CountryEntry& e : list)
            if (e.Code == c)
                return e.Name;
        // An unknown code gives an empty name, which the loop below reports as a missing country.
        return QString();
    };
    // Both lists hold 249 different codes, so finding each English code in the German list proves
    // that the two sets of codes are equal.
    for (const CountryEntry& e : english)
        EXPECT_FALSE(nameOf(german, e.Code).isEmpty()) << qPrintable(e.Code);
    EXPECT_EQ(nameOf(english, "DEU"), "Germany");
    EXPECT_EQ(nameOf(german, "DEU"), "Deutschland");
    EXPECT_EQ(nameOf(german, "AUT"), QString::fromUtf8("\u00d6sterreich"));
    EXPECT_EQ(nameOf(english, "CIV"), QString::fromUtf8("C\u00f4te d'Ivoire"));
}

} // namespace
