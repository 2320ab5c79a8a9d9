#pragma once
#include "iptc/CountryList.h"

#include <QDialog>
#include <QList>
#include <QString>

class CIPTCData;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// Dialog 131, "IPTC Data": edits the IPTC values of TargetRecord (in practice
// the settings' CurrentIptc) and sets or recalls the stored defaults. Every
// numbered control carries the object name ControlName(id).
class CIPTCDlg : public QDialog
{
    Q_OBJECT

public:
    // One entry of the priority combo: what it shows and what the record holds.
    struct PriorityChoice
    {
        const char* DisplayText;
        const char* StoredValue;
    };
    static const PriorityChoice PriorityChoices[9];

    enum ControlId : int {
        IDC_OK = 1, IDC_CANCEL = 2,
        IDC_IMAGENAME = 1026, IDC_PRIORITY = 1027, IDC_CATEGORY = 1028, IDC_SUBCAT = 1029,
        IDC_HEADLINE = 1030, IDC_BYLINETITLE = 1031, IDC_COPYRIGHT = 1032, IDC_CREDITS = 1033,
        IDC_COPYRIGHTSIGN = 1034, IDC_CAPTION = 1035, IDC_CITY = 1036, IDC_PROVINCE = 1037,
        IDC_COUNTRY = 1038, IDC_SETDEFAULT = 1039, IDC_COUNTRYCODE = 1040, IDC_COUNTRYLIST = 1041,
        IDC_INSTRUCTIONS = 1042, IDC_KEYWORDS = 1043, IDC_REFERENCE = 1046, IDC_BYLINE = 1047,
        IDC_SOURCE = 1048, IDC_LOADDEFAULTS = 1049, IDC_CLEAR = 1050,
    };
    // "ctl1026" for control 1026.
    static QString ControlName(int id);

    explicit CIPTCDlg(QWidget* parent = nullptr);
    ~CIPTCDlg() override;

    // The record edited; not owned. Set before the dialog is shown.
    CIPTCData* TargetRecord = nullptr;
    QList<CountryEntry> Countries;

    // Runs once when the dialog is first shown: reads the country file of
    // the language setting and shows TargetRecord.
    void OnInitDialog();
    void LoadCountryList(const QString& path);
    void FillFromRecord(const CIPTCData* record);
    void StoreToRecord(CIPTCData* record);

    // OK: the values go into TargetRecord, then the dialog closes.
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Binding;

    // Moves every edit's text into its member (true) or every member into its
    // edit (false).
    void UpdateData(bool saveAndValidate);
    void OnSelchangeCountryList(int index);
    void OnCopyrightSign();
    void OnSetAsDefault();
    void OnLoadDefaults();
    void OnClear();

    bool Initialised = false;

    // One text member per edit field.
    QString ImageNameText, HeadlineText, SpecialInstructionsText, CategoryText, ReferenceText,
        SubCatText, SourceText, BylineText, ByLineTitleText, CopyrightText, CreditsText, CityText,
        ProvinceText, CountryText, CountryCodeText, CaptionText, KeywordsText;
    QList<Binding> Bindings;

    QComboBox* PriorityCombo = nullptr;
    QComboBox* CountryCombo = nullptr;
    QLineEdit* CountryEdit = nullptr;
    QLineEdit* CountryCodeEdit = nullptr;
    QLineEdit* CopyrightEdit = nullptr;
    QPlainTextEdit* CaptionEdit = nullptr;
    QPlainTextEdit* KeywordsEdit = nullptr;
    QPushButton* OkButton = nullptr;
};
