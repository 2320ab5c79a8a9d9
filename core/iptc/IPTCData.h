#pragma once
#include <QString>
#include <QStringList>
#include <utility>

class QSettings;

// One set of IPTC values: the user's stored defaults, the values that go into
// sidecar files, or the empty record behind the dialog's "Clear".
class CIPTCData
{
public:
    // What WriteBibbleSidecar returns for an empty path or a file that is not
    // a ".nef" (the system's "invalid data" code).
    static constexpr int ErrorInvalidData = 13;

    CIPTCData() = default;
    virtual ~CIPTCData() = default;

    QString GetCaption() const { return Caption; }
    void SetCaption(QString value) { Caption = std::move(value); }
    QString GetCredits() const { return Credits; }
    void SetCredits(QString value) { Credits = std::move(value); }
    QString GetCopyright() const { return Copyright; }
    void SetCopyright(QString value) { Copyright = std::move(value); }
    QString GetCity() const { return City; }
    void SetCity(QString value) { City = std::move(value); }
    QString GetSublocation() const { return Sublocation; }
    void SetSublocation(QString value) { Sublocation = std::move(value); }
    QString GetProvince() const { return Province; }
    void SetProvince(QString value) { Province = std::move(value); }
    QString GetCountry() const { return Country; }
    void SetCountry(QString value) { Country = std::move(value); }
    QString GetCountryCode() const { return CountryCode; }
    void SetCountryCode(QString value) { CountryCode = std::move(value); }
    QString GetObjectName() const { return ObjectName; }
    void SetObjectName(QString value) { ObjectName = std::move(value); }
    QString GetCreatedDate() const { return CreatedDate; }
    void SetCreatedDate(QString value) { CreatedDate = std::move(value); }
    QString GetHeadline() const { return Headline; }
    void SetHeadline(QString value) { Headline = std::move(value); }
    QString GetSource() const { return Source; }
    void SetSource(QString value) { Source = std::move(value); }
    QString GetByline() const { return Byline; }
    void SetByline(QString value) { Byline = std::move(value); }
    QString GetCaptionWrt() const { return CaptionWrt; }
    void SetCaptionWrt(QString value) { CaptionWrt = std::move(value); }
    QString GetCategory() const { return Category; }
    void SetCategory(QString value) { Category = std::move(value); }
    QString GetImageName() const { return ImageName; }
    void SetImageName(QString value) { ImageName = std::move(value); }
    QString GetPriority() const { return Priority; }
    void SetPriority(QString value) { Priority = std::move(value); }
    QString GetReference() const { return Reference; }
    void SetReference(QString value) { Reference = std::move(value); }
    QString GetSubCat() const { return SubCat; }
    void SetSubCat(QString value) { SubCat = std::move(value); }
    QString GetSpecialInstructions() const { return SpecialInstructions; }
    void SetSpecialInstructions(QString value) { SpecialInstructions = std::move(value); }

    // Read and write the record as the section "defiptc" of the settings store.
    void LoadFromProfile(QSettings& profile);
    void SaveToProfile(QSettings& profile) const;

    // Writes imagePath + ".bib" in the sidecar format of Bibble 4, for ".nef"
    // images only. Returns 0, ErrorInvalidData when the path is empty or not a
    // ".nef", or the system error code (errno) of the failed write. The
    // sidecar is replaced whole or not at all: an earlier one survives a
    // failed write.
    int WriteBibbleSidecar(QString imagePath) const;

    // Used directly by callers: clear, append, count, item by index.
    QStringList Keywords;
    QStringList ByLineTitle;

private:
    QString Caption;
    QString Credits;
    QString Copyright;
    QString City;
    QString Sublocation;
    QString Province;
    QString Country;
    QString CountryCode;
    QString ObjectName;
    QString CreatedDate;
    QString Headline;
    QString Source;
    QString Byline;
    QString CaptionWrt;
    QString Category;
    QString ImageName;
    QString Priority;
    QString Reference;
    QString SubCat;
    QString SpecialInstructions;
};

// The items joined with the separator between them: () gives "", (a) gives
// "a", (a, "", b) gives "a;;b", ("", a) gives "a".
QString JoinList(const QStringList& list, const QString& separator);

// The text cut at every character of separators; no item is ever empty and
// the pieces keep their blanks.
QStringList SplitList(const QString& text, const QString& separators);
