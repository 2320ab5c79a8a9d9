/*
 * Edits one IPTC record through text members that are bound to the dialog's edits. FillFromRecord
 * copies a record into the members, rebuilds both combos and lets UpdateData(false) show the
 * texts; StoreToRecord goes the other way, starting with UpdateData(true). The first show loads
 * the country list and then fills the form from TargetRecord, in that order, because the country
 * combo is built from Countries. Load Defaults and Clear fill the same form from other records, so
 * TargetRecord stays as it was until accept stores into it.
 */
#include "iptc/IPTCDlg.h"

#include "base/AppContext.h"
#include "base/Prompt.h"
#include "iptc/IPTCData.h"

#include <QCollator>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

// An entry's position here is the data of its combo item, and StoredValue is compared with the
// record's priority as text.
const CIPTCDlg::PriorityChoice CIPTCDlg::PriorityChoices[9] = {
    {"0 - None", "0"}, {"1 - High", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"},
    {"5 - Normal", "5"}, {"6", "6"}, {"7", "7"}, {"8 - Low", "8"},
};

// An edit control and the text member it is bound to. The members of the
// multi-line edits hold their lines ended CR LF, as the record does.
struct CIPTCDlg::Binding
{
    // Points to a text member of the same dialog, so it stays valid as long as the binding does.
    QString* Member;
    // Exactly one of Line and Lines is set; UpdateData tells the two kinds of edit apart by
    // testing Line.
    QLineEdit* Line;
    QPlainTextEdit* Lines;
};

namespace {

const QString kCrLf = QStringLiteral("\r\n");

QLabel* Label(const char* text, QWidget* parent)
{
    return new QLabel(QString::fromUtf8(text), parent);
}

} // namespace

QString CIPTCDlg::ControlName(int id)
{
    return QStringLiteral("ctl%1").arg(id);
}

CIPTCDlg::CIPTCDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("IPTC Data"));

    // Creating an edit through this or textEdit also registers its binding. An edit made any other
    // way would be passed over by UpdateData, and its text would be neither shown nor stored.
    auto lineEdit = [this](int id, QString* member) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(ControlName(id));
        Bindings.append({member, edit, nullptr});
        return edit;
    };
    auto textEdit = [this](int id, QString* member) {
        auto* edit = new QPlainTextEdit(this);
        edit->setObjectName(ControlName(id));
        // The text scrolls sideways; Tab moves on; Enter is the dialog's (see eventFilter).
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        edit->setTabChangesFocus(true);
        edit->installEventFilter(this);
        Bindings.append({member, nullptr, edit});
        return edit;
    };
    auto button = [this](int id, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(ControlName(id));
        return b;
    };
    auto combo = [this](int id) {
        auto* c = new QComboBox(this);
        c->setObjectName(ControlName(id));
        c->setEditable(false);
        return c;
    };

    // Created in the tab order of the template.
    QLineEdit* imageName = lineEdit(IDC_IMAGENAME, &ImageNameText);
    QLineEdit* headline = lineEdit(IDC_HEADLINE, &HeadlineText);
    PriorityCombo = combo(IDC_PRIORITY);
    QLineEdit* instructions = lineEdit(IDC_INSTRUCTIONS, &SpecialInstructionsText);
    QLineEdit* category = lineEdit(IDC_CATEGORY, &CategoryText);
    QLineEdit* reference = lineEdit(IDC_REFERENCE, &ReferenceText);
    QLineEdit* subCat = lineEdit(IDC_SUBCAT, &SubCatText);
    QLineEdit* source = lineEdit(IDC_SOURCE, &SourceText);
    QLineEdit* byline = lineEdit(IDC_BYLINE, &BylineText);
    QLineEdit* bylineTitle = lineEdit(IDC_BYLINETITLE, &ByLineTitleText);
    CopyrightEdit = lineEdit(IDC_COPYRIGHT, &CopyrightText);
    QPushButton* copyrightSign = button(IDC_COPYRIGHTSIGN, QString(QChar(0x00A9)));
    QLineEdit* credits = lineEdit(IDC_CREDITS, &CreditsText);
    QLineEdit* city = lineEdit(IDC_CITY, &CityText);
    QLineEdit* province = lineEdit(IDC_PROVINCE, &ProvinceText);
    CountryEdit = lineEdit(IDC_COUNTRY, &CountryText);
    CountryCodeEdit = lineEdit(IDC_COUNTRYCODE, &CountryCodeText);
    // The code comes from the record or from a choice in the country list, not from typing.
    CountryCodeEdit->setReadOnly(true);
    CountryCombo = combo(IDC_COUNTRYLIST);
    CaptionEdit = textEdit(IDC_CAPTION, &CaptionText);
    KeywordsEdit = textEdit(IDC_KEYWORDS, &KeywordsText);
    QPushButton* setDefault = button(IDC_SETDEFAULT, QStringLiteral("Set as Default"));
    QPushButton* loadDefaults = button(IDC_LOADDEFAULTS, QStringLiteral("Load Defaults"));
    QPushButton* clear = button(IDC_CLEAR, QStringLiteral("Clear"));
    OkButton = button(IDC_OK, QStringLiteral("OK"));
    // Makes Enter in a single-line edit press OK.
    OkButton->setDefault(true);
    QPushButton* cancel = button(IDC_CANCEL, QStringLiteral("Cancel"));

    QWidget* const tabOrder[] = {
        imageName, headline, PriorityCombo, instructions, category, reference, subCat, source,
        byline, bylineTitle, CopyrightEdit, copyrightSign, credits, city, province, CountryEdit,
        CountryCodeEdit, CountryCombo, CaptionEdit, KeywordsEdit, setDefault, loadDefaults, clear,
        OkButton, cancel,
    };
    // Links each widget to the one before it, so the 25 entries take 24 calls. The pairs must run
    // from first to last, as each call builds on the chain made so far.
    for (size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // Two columns of labelled fields, as in the template.
    auto* grid = new QGridLayout;
    const int labelLeft = 0, fieldLeft = 1, signColumn = 2, labelRight = 3, fieldRight = 4;
    auto row = [&](int r, const char* left, QWidget* leftField, const char* right, QWidget* rightField) {
        grid->addWidget(Label(left, this), r, labelLeft);
        grid->addWidget(leftField, r, fieldLeft);
        grid->addWidget(Label(right, this), r, labelRight);
        grid->addWidget(rightField, r, fieldRight);
    };
    row(0, "Image Name", imageName, "Headline", headline);
    row(1, "Priority", PriorityCombo, "Instructions", instructions);
    row(2, "Category", category, "Reference", reference);
    row(3, "Sub Category", subCat, "Source", source);
    row(4, "ByLine", byline, "ByLine Title", bylineTitle);
    row(5, "Copyright", CopyrightEdit, "Credits", credits);
    // Measured in the button's own font, so the width follows the font size.
    copyrightSign->setFixedWidth(copyrightSign->fontMetrics().horizontalAdvance(QStringLiteral("MM")) + 6);
    grid->addWidget(copyrightSign, 5, signColumn);
    row(6, "City", city, "State/Province", province);
    grid->addWidget(Label("Country", this), 7, labelLeft);
    grid->addWidget(CountryEdit, 7, fieldLeft);
    CountryCodeEdit->setFixedWidth(CountryCodeEdit->fontMetrics().horizontalAdvance(QStringLiteral("MMMM")) + 8);
    grid->addWidget(CountryCodeEdit, 7, signColumn);
    // Row 7 has no label on the right, so the combo spans both labelRight and fieldRight.
    grid->addWidget(CountryCombo, 7, labelRight, 1, 2);
    grid->setColumnStretch(fieldLeft, 1);
    grid->setColumnStretch(fieldRight, 1);

    auto* texts = new QGridLayout;
    texts->addWidget(Label("Description", this), 0, 0);
    texts->addWidget(Label("Keywords (one per line)", this), 0, 1);
    texts->addWidget(CaptionEdit, 1, 0);
    texts->addWidget(KeywordsEdit, 1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(setDefault);
    buttons->addWidget(loadDefaults);
    buttons->addWidget(clear);
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    buttons->addWidget(cancel);

    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    // The stretch gives the spare height to the description and keywords when the dialog grows.
    top->addLayout(texts, 1);
    top->addLayout(buttons);

    // The activated signal comes from a choice by the user, not from setCurrentIndex. Filling the
    // combo in FillFromRecord therefore doesn't overwrite the country text of the record.
    connect(CountryCombo, &QComboBox::activated, this, &CIPTCDlg::OnSelchangeCountryList);
    connect(copyrightSign, &QPushButton::clicked, this, &CIPTCDlg::OnCopyrightSign);
    connect(setDefault, &QPushButton::clicked, this, &CIPTCDlg::OnSetAsDefault);
    connect(loadDefaults, &QPushButton::clicked, this, &CIPTCDlg::OnLoadDefaults);
    connect(clear, &QPushButton::clicked, this, &CIPTCDlg::OnClear);
    connect(OkButton, &QPushButton::clicked, this, &CIPTCDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CIPTCDlg::reject);
}

CIPTCDlg::~CIPTCDlg() = default;

void CIPTCDlg::showEvent(QShowEvent* event)
{
    // A dialog can be shown more than once; filling it again would throw away what the user has
    // typed. The fill comes before the base class call, so the fields are ready when the dialog
    // appears.
    if (!Initialised)
        OnInitDialog();
    QDialog::showEvent(event);
}

void CIPTCDlg::OnInitDialog()
{
    Initialised = true;
    // Must come before FillFromRecord, which builds the country combo from Countries.
    LoadCountryList(CountryFilePath(App().Settings.IPTCCountryLanguage));
    FillFromRecord(TargetRecord);
}

void CIPTCDlg::LoadCountryList(const QString& path)
{
    Countries = ReadCountryFile(path);
}

void CIPTCDlg::UpdateData(bool saveAndValidate)
{
    // The direction is the same for the whole pass: true overwrites members, false overwrites
    // edits.
    for (const Binding& b : Bindings) {
        if (b.Line) {
            if (saveAndValidate)
                *b.Member = b.Line->text();
            else
                b.Line->setText(*b.Member);
        } else if (saveAndValidate) {
            *b.Member = b.Lines->toPlainText().replace(QLatin1Char('\n'), kCrLf);
        } else {
            QString text = *b.Member;
            // CR LF has to be replaced before the lone CR, or each CR LF would turn into two line
            // breaks. "a\r\nb\rc" is shown as three lines and is stored back as "a\r\nb\r\nc".
            text.replace(kCrLf, QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
            b.Lines->setPlainText(text);
        }
    }
}

// Replaces all that the form shows, including edits not yet stored, but doesn't change the record.
// A null record leaves the form as it is, with the combos still empty if nothing has filled them
// before.
void CIPTCDlg::FillFromRecord(const CIPTCData* record)
{
    if (!record)
        return;

    ImageNameText = record->GetImageName();
    CategoryText = record->GetCategory();
    SubCatText = record->GetSubCat();
    BylineText = record->GetByline();
    CopyrightText = record->GetCopyright();
    CityText = record->GetCity();
    CountryText = record->GetCountry();
    HeadlineText = record->GetHeadline();
    SpecialInstructionsText = record->GetSpecialInstructions();
    ReferenceText = record->GetReference();
    SourceText = record->GetSource();
    CreditsText = record->GetCredits();
    ProvinceText = record->GetProvince();
    CaptionText = record->GetCaption();
    CountryCodeText = record->GetCountryCode();
    // The separators of the two lists must match those StoreToRecord splits with.
    ByLineTitleText = JoinList(record->ByLineTitle, QStringLiteral(";"));
    KeywordsText = JoinList(record->Keywords, kCrLf);

    // The country combo keeps its items in alphabetical order; each item
    // carries its entry's position in Countries.
    QCollator collator{QLocale(QLocale::English)};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Rebuilt on each fill, so old items must go first or Load Defaults and Clear would add the
    // countries a second time.
    CountryCombo->clear();
    int matching = -1;
    for (int position = 0; position < Countries.size(); ++position) {
        const QString& name = Countries.at(position).Name;
        // Insertion sort from the end. With Austria and Chile present, Belgium starts at 2, moves
        // before Chile to 1 and stops there, as it doesn't sort before Austria. Equal names keep
        // their order in Countries.
        int at = CountryCombo->count();
        while (at > 0 && collator.compare(name, CountryCombo->itemText(at - 1)) < 0)
            --at;
        CountryCombo->insertItem(at, name, position);
        // If several entries share the code, the last one is selected.
        if (Countries.at(position).Code == CountryCodeText)
            matching = position;
    }
    // Matching is a position in Countries, so findData turns it into the item's index. The -1 has
    // to be set explicitly, since a combo selects its first item by itself when items are added;
    // CountryEdit still shows the record's country text.
    CountryCombo->setCurrentIndex(matching < 0 ? -1 : CountryCombo->findData(matching));

    PriorityCombo->clear();
    int priority = -1;
    for (int position = 0; position < int(std::size(PriorityChoices)); ++position) {
        PriorityCombo->addItem(QString::fromLatin1(PriorityChoices[position].DisplayText), position);
        if (record->GetPriority() == QLatin1String(PriorityChoices[position].StoredValue))
            priority = position;
    }
    // A priority that matches no StoredValue, an empty one included, selects "0 - None", so a
    // later StoreToRecord writes "0".
    PriorityCombo->setCurrentIndex(priority < 0 ? 0 : priority);

    // Comes last, once the members are all set; nothing before this changes an edit.
    UpdateData(false);
}

// Writes the whole form into the record, which may be TargetRecord or the defaults. A null record
// is ignored.
void CIPTCDlg::StoreToRecord(CIPTCData* record)
{
    if (!record)
        return;
    UpdateData(true);

    record->SetImageName(ImageNameText);
    record->SetCategory(CategoryText);
    record->SetSubCat(SubCatText);
    record->SetByline(BylineText);
    record->SetCopyright(CopyrightText);
    record->SetCity(CityText);
    record->SetCountry(CountryText);
    record->SetHeadline(HeadlineText);
    record->SetSpecialInstructions(SpecialInstructionsText);
    record->SetReference(ReferenceText);
    record->SetSource(SourceText);
    record->SetCredits(CreditsText);
    record->SetProvince(ProvinceText);
    record->SetCaption(CaptionText);
    record->SetCountryCode(CountryCodeText);

    const QVariant choice = PriorityCombo->currentData();
    // An invalid QVariant converts to 0, which would pass for the first choice. With no item
    // selected the position becomes -1 instead, and the priority is stored as an empty string.
    const int position = choice.isValid() ? choice.toInt() : -1;
    record->SetPriority(position >= 0 && position < int(std::size(PriorityChoices))
                            ? QString::fromLatin1(PriorityChoices[position].StoredValue)
                            : QString());

    record->ByLineTitle = SplitList(ByLineTitleText, QStringLiteral(";"));
    record->Keywords = SplitList(KeywordsText, QStringLiteral("\r\n"));
}

void CIPTCDlg::accept()
{
    // Stored before the base class closes the dialog, so whoever waits for its result finds the
    // new values in the record.
    StoreToRecord(TargetRecord);
    QDialog::accept();
}

void CIPTCDlg::OnSelchangeCountryList(int index)
{
    if (index < 0)
        return;
    bool ok = false;
    // The index is the alphabetical place in the combo, so the entry has to be found through the
    // item's data, its position in Countries.
    const int position = CountryCombo->itemData(index).toInt(&ok);
    if (!ok || position < 0 || position >= Countries.size())
        return;
    CountryEdit->setText(Countries.at(position).Name);
    CountryCodeEdit->setText(Countries.at(position).Code);
}

void CIPTCDlg::OnCopyrightSign()
{
    // Adds the sign at the end of the text, wherever the cursor is.
    CopyrightEdit->setText(CopyrightEdit->text() + QChar(0x00A9));
}

void CIPTCDlg::OnSetAsDefault()
{
    const int answer = Prompt().Show(
        QStringLiteral("Do you realy want to set new default values?\n\nThis overwrites older settings!"),
        QStringLiteral("Overwrite?"), PromptIcon::Question, PromptButtons::YesNo);
    // Stores what the form shows now, including edits not yet confirmed with OK. TargetRecord
    // isn't touched, and Cancel doesn't take the new defaults back.
    if (answer == IDYES)
        StoreToRecord(&App().Settings.DefaultIptc);
}

void CIPTCDlg::OnLoadDefaults()
{
    // Changes the form alone; OK is still needed to bring the defaults into TargetRecord.
    FillFromRecord(&App().Settings.DefaultIptc);
}

void CIPTCDlg::OnClear()
{
    // Clearing takes the same path as any other fill, so the combos are rebuilt and selected anew
    // together with the edits.
    const CIPTCData empty;
    FillFromRecord(&empty);
}

bool CIPTCDlg::eventFilter(QObject* watched, QEvent* event)
{
    // The multi-line edits leave Enter to the dialog, which presses OK; a new
    // line is typed with Ctrl+Enter.
    if (event->type() == QEvent::KeyPress && (watched == CaptionEdit || watched == KeywordsEdit)) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Key_Return is the main key and Key_Enter the one on the keypad.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ControlModifier)
                static_cast<QPlainTextEdit*>(watched)->insertPlainText(QStringLiteral("\n"));
            else
                OkButton->click();
            // Consumes the key; otherwise the edit would handle it too and could add a line break
            // of its own.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
