/*
 * Moves an IPTC record between memory, the settings store and a Bibble sidecar. Loading and saving
 * walk the same table of names and accessors, so both directions cover the same single texts; the
 * two lists travel separately, each as one text joined with semicolons. The sidecar writer has its
 * own table with its own key names, builds the whole content in memory and hands it to ReplaceFile
 * in one call.
 */
#include "iptc/IPTCData.h"

#include "base/FileIo.h"
#include "base/Profile.h"

#include <QByteArray>
#include <QFile>

namespace {

const QString kSection = QStringLiteral("defiptc");
const QString kListSeparator = QStringLiteral(";");

// One row ties a key in the store to the getter and setter of its field, called through member
// pointers. A new single text needs one row here to be both loaded and saved.
struct ProfileText
{
    const char* Name;
    QString (CIPTCData::*Get)() const;
    void (CIPTCData::*Set)(QString);
};

// The store's order, which puts "Byline" before "Source" unlike the record.
const ProfileText kProfileTexts[] = {
    {"Caption", &CIPTCData::GetCaption, &CIPTCData::SetCaption},
    {"Credits", &CIPTCData::GetCredits, &CIPTCData::SetCredits},
    {"Copyright", &CIPTCData::GetCopyright, &CIPTCData::SetCopyright},
    {"City", &CIPTCData::GetCity, &CIPTCData::SetCity},
    {"Sublocation", &CIPTCData::GetSublocation, &CIPTCData::SetSublocation},
    {"Province", &CIPTCData::GetProvince, &CIPTCData::SetProvince},
    {"Country", &CIPTCData::GetCountry, &CIPTCData::SetCountry},
    {"CountryCode", &CIPTCData::GetCountryCode, &CIPTCData::SetCountryCode},
    {"ObjectName", &CIPTCData::GetObjectName, &CIPTCData::SetObjectName},
    {"CreatedDate", &CIPTCData::GetCreatedDate, &CIPTCData::SetCreatedDate},
    {"Headline", &CIPTCData::GetHeadline, &CIPTCData::SetHeadline},
    {"Byline", &CIPTCData::GetByline, &CIPTCData::SetByline},
    {"Source", &CIPTCData::GetSource, &CIPTCData::SetSource},
    {"CaptionWrt", &CIPTCData::GetCaptionWrt, &CIPTCData::SetCaptionWrt},
    {"Category", &CIPTCData::GetCategory, &CIPTCData::SetCategory},
    {"ImageName", &CIPTCData::GetImageName, &CIPTCData::SetImageName},
    {"Priority", &CIPTCData::GetPriority, &CIPTCData::SetPriority},
    {"Reference", &CIPTCData::GetReference, &CIPTCData::SetReference},
    {"SubCat", &CIPTCData::GetSubCat, &CIPTCData::SetSubCat},
    {"SpecialInstructions", &CIPTCData::GetSpecialInstructions, &CIPTCData::SetSpecialInstructions},
};

// The sidecar's value for one line: the text in UTF-8, or the two characters
// backslash and zero when it is empty.
QByteArray SidecarValue(const QString& text)
{
    return text.isEmpty() ? QByteArrayLiteral("\\0") : text.toUtf8();
}

} // namespace

QString JoinList(const QStringList& list, const QString& separator)
{
    QString text;
    for (const QString& item : list) {
        // The test looks at the text built so far, not at the item's position. That is why empty
        // items at the start leave no separator, while one between two others does.
        if (!text.isEmpty())
            text += separator;
        text += item;
    }
    return text;
}

QStringList SplitList(const QString& text, const QString& separators)
{
    QStringList items;
    QString piece;
    for (const QChar c : text) {
        // Each character of separators cuts by itself. In "a;;b" the second semicolon finds an
        // empty piece and adds nothing, so the result is (a, b): an empty item saved by JoinList
        // does not come back.
        if (separators.contains(c)) {
            if (!piece.isEmpty())
                items.append(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    // The last piece has no separator after it to add it in the loop.
    if (!piece.isEmpty())
        items.append(piece);
    return items;
}

void CIPTCData::LoadFromProfile(QSettings& profile)
{
    // Every row's setter is called, whatever the store holds, so no earlier text of these fields
    // stays in the record.
    for (const ProfileText& value : kProfileTexts)
        (this->*value.Set)(ReadProfileString(profile, kSection, QLatin1String(value.Name), QString()));

    const QString titles = ReadProfileString(profile, kSection, QStringLiteral("ByLineTitle"), QString());
    const QString keywords = ReadProfileString(profile, kSection, QStringLiteral("Keywords"), QString());
    // Assigned, not appended: loading twice does not double the items.
    ByLineTitle = SplitList(titles, kListSeparator);
    Keywords = SplitList(keywords, kListSeparator);
}

void CIPTCData::SaveToProfile(QSettings& profile) const
{
    for (const ProfileText& value : kProfileTexts)
        WriteProfileString(profile, kSection, QLatin1String(value.Name), (this->*value.Get)());
    WriteProfileString(profile, kSection, QStringLiteral("ByLineTitle"), JoinList(ByLineTitle, kListSeparator));
    WriteProfileString(profile, kSection, QStringLiteral("Keywords"), JoinList(Keywords, kListSeparator));
}

int CIPTCData::WriteBibbleSidecar(QString imagePath) const
{
    if (imagePath.isEmpty())
        return ErrorInvalidData;

    // Only the last extension of the file name counts: "shot.nef.jpg" is a JPEG.
    const QString fileName = imagePath.mid(imagePath.lastIndexOf(QLatin1Char('/')) + 1);
    // Searched in the file name alone, so a dot in a folder name does not count: "/a.nef/shot" has
    // no extension and is refused. Lower case makes ".NEF" pass as well.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : fileName.mid(dot).toLower();
    if (extension != QLatin1String(".nef"))
        return ErrorInvalidData;

    const QString keywords = JoinList(Keywords, kListSeparator);
    const QString titles = JoinList(ByLineTitle, kListSeparator);

    // The keys go into the file exactly as spelled here, in this order, and differ from the
    // store's names: Province is written as STATE, SubCat as SUPCAT. Sublocation, ObjectName and
    // CreatedDate have no line, so they do not reach this sidecar.
    const std::pair<const char*, QString> lines[] = {
        {"BYLINE", Byline},
        {"BYLINETITLE", titles},
        {"CAPTION", Caption},
        {"CAPTIONWRIT", CaptionWrt},
        {"CATAGORY", Category},
        {"CITY", City},
        {"COPYRIGHT", Copyright},
        {"COUNTRY", Country},
        {"COUNTRYCODE", CountryCode},
        {"CREDIT", Credits},
        {"HEADLINE", Headline},
        {"IMAGENAME", ImageName},
        {"INSTRUCTIONS", SpecialInstructions},
        {"KEYWORDS", keywords},
        {"PRIORITY", Priority},
        {"REFERENCE", Reference},
        {"SOURCE", Source},
        {"STATE", Province},
        {"SUPCAT", SubCat},
    };

    // Lines end in CR LF. A city "Bonn" becomes "CITY=Bonn"; an empty field keeps its line, with
    // the empty marker from SidecarValue as its value.
    QByteArray content = QByteArrayLiteral("[iptc]\r\n");
    for (const auto& [key, value] : lines)
        content += QByteArray(key) + '=' + SidecarValue(value) + "\r\n";

    // The suffix follows the full name, "shot.nef" to "shot.nef.bib"; WriteShotSidecars relies on
    // its being four characters long.
    return ReplaceFile(QFile::encodeName(imagePath + QStringLiteral(".bib")), content);
}
