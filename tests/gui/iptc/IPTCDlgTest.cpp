/*
 * Drives the IPTC dialog through its own controls and checks what it shows, what it writes and
 * what it leaves alone. Values run in a circle: opening the dialog fills the controls from a
 * record, and OK writes the controls back into the same record, while Cancel and Clear leave that
 * record as it was. The fixture resets the program-wide settings around each test and offers
 * helpers that find a control by its id and read, fill or press it. A table of getters and setters
 * lets the simple text fields be filled and compared in one loop, and the caption, the two list
 * fields and the combo boxes are checked separately because their stored form differs from what is
 * shown.
 */
#include "TestSupport.h"
#include "base/AppContext.h"
#include "iptc/IPTCData.h"
#include "iptc/IPTCDlg.h"

#include <QApplication>
#include <QCollator>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

// App().Settings outlives a single test, so the records the tests change there are emptied on both
// sides of each one. Dialogs are locals of the test bodies and are gone before TearDown runs.
class IPTCDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Language 1 gives the English country names that the tests pick and compare, such as
        // "France". TearDown does not put it back, so a test that switches to 2 relies on this
        // line running before the next one.
        App().Settings.IPTCCountryLanguage = 1;
        App().Settings.DefaultIptc = CIPTCData();
        App().Settings.CurrentIptc = CIPTCData();
    }
    void TearDown() override
    {
        App().Settings.DefaultIptc = CIPTCData();
        App().Settings.CurrentIptc = CIPTCData();
    }

    // Opens a dialog on record the way the view does, but without a modal loop.
    std::unique_ptr<CIPTCDlg> Open(CIPTCData* record)
    {
        // The dialog keeps a pointer to the record and writes through it on OK, so the record has
        // to live at least as long as the dialog. The tests declare the record first for that
        // reason.
        auto dlg = std::make_unique<CIPTCDlg>();
        // The constructor receives no record, so the fields can only be filled during show(), and
        // the target must be set before it.
        dlg->TargetRecord = record;
        dlg->show();
        return dlg;
    }

    // Finds a control by the object name made from its id, and by type: a control of another class
    // counts as missing, while asking for QWidget accepts any kind. A miss is reported with its id
    // through EXPECT, since ASSERT cannot be used in a function that returns a value.
    template <typename T>
    static T* Control(CIPTCDlg& dlg, int id)
    {
        T* control = dlg.findChild<T*>(CIPTCDlg::ControlName(id));
        EXPECT_NE(control, nullptr) << id;
        return control;
    }
    static QString Text(CIPTCDlg& dlg, int id)
    {
        // Looks for a multi-line field directly rather than through Control(), because not finding
        // one is normal here: it just means the id belongs to a single-line field.
        if (auto* lines = dlg.findChild<QPlainTextEdit*>(CIPTCDlg::ControlName(id)))
            return lines->toPlainText();
        return Control<QLineEdit>(dlg, id)->text();
    }
    // Replaces the whole content in one step, without key events. Tests that depend on keys use
    // QTest::keyClicks instead.
    static void Type(CIPTCDlg& dlg, int id, const QString& text)
    {
        if (auto* lines = dlg.findChild<QPlainTextEdit*>(CIPTCDlg::ControlName(id)))
            lines->setPlainText(text);
        else
            Control<QLineEdit>(dlg, id)->setText(text);
    }
    // click() runs the connected slots before it returns, so a test can check the outcome on its
    // next line.
    static void Click(CIPTCDlg& dlg, int id) { Control<QPushButton>(dlg, id)->click(); }
    // Chooses an item of a combo the way the user does.
    static void Pick(CIPTCDlg& dlg, int id, const QString& text)
    {
        auto* combo = Control<QComboBox>(dlg, id);
        const int index = combo->findText(text);
        // A failed ASSERT leaves only this helper; the calling test carries on with nothing
        // picked.
        ASSERT_GE(index, 0) << qPrintable(text);
        combo->setCurrentIndex(index);
        // Qt emits activated() only for a choice made by the user, not for setCurrentIndex(), so
        // it is sent by hand to set off what follows a pick.
        Q_EMIT combo->activated(index);
    }

    CRecordingPrompt Prompt;
};

// The 17 edit fields of the dialog with the record field each one shows.
struct FieldCase { int Id; QString (CIPTCData::*Get)() const; void (CIPTCData::*Set)(QString); };
// The by-line titles, the caption and the keywords are not in this table, as they are lists or
// contain line breaks; ExpectShows compares them on its own. A new plain text field added here is
// covered by the filling, showing and storing checks at once.
const FieldCase kFields[] = {
    {CIPTCDlg::IDC_IMAGENAME, &CIPTCData::GetImageName, &CIPTCData::SetImageName},
    {CIPTCDlg::IDC_HEADLINE, &CIPTCData::GetHeadline, &CIPTCData::SetHeadline},
    {CIPTCDlg::IDC_INSTRUCTIONS, &CIPTCData::GetSpecialInstructions, &CIPTCData::SetSpecialInstructions},
    {CIPTCDlg::IDC_CATEGORY, &CIPTCData::GetCategory, &CIPTCData::SetCategory},
    {CIPTCDlg::IDC_REFERENCE, &CIPTCData::GetReference, &CIPTCData::SetReference},
    {CIPTCDlg::IDC_SUBCAT, &CIPTCData::GetSubCat, &CIPTCData::SetSubCat},
    {CIPTCDlg::IDC_SOURCE, &CIPTCData::GetSource, &CIPTCData::SetSource},
    {CIPTCDlg::IDC_BYLINE, &CIPTCData::GetByline, &CIPTCData::SetByline},
    {CIPTCDlg::IDC_COPYRIGHT, &CIPTCData::GetCopyright, &CIPTCData::SetCopyright},
    {CIPTCDlg::IDC_CREDITS, &CIPTCData::GetCredits, &CIPTCData::SetCredits},
    {CIPTCDlg::IDC_CITY, &CIPTCData::GetCity, &CIPTCData::SetCity},
    {CIPTCDlg::IDC_PROVINCE, &CIPTCData::GetProvince, &CIPTCData::SetProvince},
    {CIPTCDlg::IDC_COUNTRY, &CIPTCData::GetCountry, &CIPTCData::SetCountry},
    {CIPTCDlg::IDC_COUNTRYCODE, &CIPTCData::GetCountryCode, &CIPTCData::SetCountryCode},
};

// Gives each table field a text of its own built from its id, such as "value 1026" for the image
// name, so that two fields wired the wrong way round would not compare equal.
CIPTCData FilledRecord()
{
    CIPTCData r;
    for (const FieldCase& f : kFields)
        (r.*f.Set)(QStringLiteral("value %1").arg(f.Id));
    // Replaces the "value ..." text from the loop with a code that is in the country list;
    // otherwise the combo would have nothing to select.
    r.SetCountryCode("FRA");
    r.SetCaption("first line\r\nsecond line");
    r.SetPriority("5");
    r.Keywords = QStringList{"sky", "sea"};
    r.ByLineTitle = QStringList{"Editor", "Photographer"};
    // The last four values have no control in the dialog. They are there to show that storing does
    // not touch them.
    r.SetSublocation("Isar");
    r.SetObjectName("object");
    r.SetCreatedDate("20260102");
    r.SetCaptionWrt("writer");
    return r;
}

void ExpectShows(CIPTCDlg& dlg, const CIPTCData& r);

TEST_F(IPTCDlgTest, FirstOpeningShowsAnEmptyRecord)
{
    auto dlg = Open(&App().Settings.CurrentIptc);
    EXPECT_EQ(dlg->windowTitle(), "IPTC Data");
    for (int id : {1026, 1030, 1042, 1028, 1046, 1029, 1048, 1047, 1031, 1032, 1033, 1036, 1037, 1038, 1040, 1035, 1043})
        EXPECT_EQ(Text(*dlg, id), QString()) << id;
    auto* priority = Control<QComboBox>(*dlg, 1027);
    EXPECT_EQ(priority->currentText(), "0 - None");
    QStringList priorities;
    for (int i = 0; i < priority->count(); ++i)
        priorities << priority->itemText(i);
    EXPECT_EQ(priorities, (QStringList{"0 - None", "1 - High", "2", "3", "4", "5 - Normal", "6", "7", "8 - Low"}));
    auto* countries = Control<QComboBox>(*dlg, 1041);
    // An empty country code matches no entry, so nothing is selected, not even the first country.
    EXPECT_EQ(countries->currentIndex(), -1);
    EXPECT_EQ(countries->count(), 249);
    // The code cannot be typed; picking a country fills it in.
    EXPECT_TRUE(Control<QLineEdit>(*dlg, 1040)->isReadOnly());
    // Without wrapping, a line on screen is a real line of the text, which matters where each line
    // is one keyword.
    for (int id : {1035, 1043})
        EXPECT_EQ(Control<QPlainTextEdit>(*dlg, id)->lineWrapMode(), QPlainTextEdit::NoWrap) << id;
}

TEST_F(IPTCDlgTest, EveryControlLabelAndButtonIsThere)
{
    auto dlg = Open(&App().Settings.CurrentIptc);
    QStringList labels;
    for (QLabel* label : dlg->findChildren<QLabel*>())
        labels << label->text();
    // Both lists are sorted because findChildren() returns labels in object tree order, which is
    // of no interest here. Comparing whole lists also catches a label too many.
    labels.sort();
    QStringList expectedLabels{"Image Name", "Headline", "Priority", "Instructions", "Category", "Reference",
                               "Sub Category", "Source", "ByLine", "ByLine Title", "Copyright", "Credits",
                               "City", "State/Province", "Country", "Description", "Keywords (one per line)"};
    expectedLabels.sort();
    EXPECT_EQ(labels, expectedLabels);

    const std::pair<int, QString> buttons[] = {
        {1034, QString(QChar(0x00A9))}, {1039, "Set as Default"}, {1049, "Load Defaults"},
        {1050, "Clear"}, {1, "OK"}, {2, "Cancel"}};
    for (const auto& [id, text] : buttons)
        EXPECT_EQ(Control<QPushButton>(*dlg, id)->text(), text) << id;
    EXPECT_TRUE(Control<QPushButton>(*dlg, 1)->isDefault());
}

TEST_F(IPTCDlgTest, TabWalksTheControlsInTemplateOrder)
{
    auto dlg = Open(&App().Settings.CurrentIptc);
    dlg->activateWindow();
    // Keyboard focus is only given out in an active window; without this wait focusWidget() could
    // be null.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    Control<QWidget>(*dlg, 1026)->setFocus();

    // The first id stands again at the end to show that Tab on the last button wraps round. The
    // walk also crosses the multi-line fields 1035 and 1043, where Tab has to move on instead of
    // inserting a tab character.
    const int expected[] = {1026, 1030, 1027, 1042, 1028, 1046, 1029, 1048, 1047, 1031, 1032, 1034, 1033,
                            1036, 1037, 1038, 1040, 1041, 1035, 1043, 1039, 1049, 1050, 1, 2, 1026};
    QStringList walked, wanted;
    for (int id : expected) {
        wanted << CIPTCDlg::ControlName(id);
        QWidget* focus = QApplication::focusWidget();
        walked << (focus ? focus->objectName() : QStringLiteral("<none>"));
        QTest::keyClick(focus ? focus : dlg.get(), Qt::Key_Tab);
    }
    // Compared once after the walk, so a failure prints the whole order and not just the first
    // wrong stop.
    EXPECT_EQ(walked, wanted);
}

// Checks the text fields only; callers check the priority and country combos themselves. A missing
// field ends this function, not the test that called it.
void ExpectShows(CIPTCDlg& dlg, const CIPTCData& r)
{
    for (const FieldCase& f : kFields) {
        auto* edit = dlg.findChild<QLineEdit*>(CIPTCDlg::ControlName(f.Id));
        ASSERT_NE(edit, nullptr) << f.Id;
        EXPECT_EQ(edit->text(), (r.*f.Get)()) << f.Id;
    }
    auto* caption = dlg.findChild<QPlainTextEdit*>(CIPTCDlg::ControlName(1035));
    auto* keywords = dlg.findChild<QPlainTextEdit*>(CIPTCDlg::ControlName(1043));
    auto* titles = dlg.findChild<QLineEdit*>(CIPTCDlg::ControlName(1031));
    ASSERT_TRUE(caption && keywords && titles);
    // The record separates caption lines with "\r\n", the control with "\n".
    EXPECT_EQ(caption->toPlainText(), QString(r.GetCaption()).replace("\r\n", "\n"));
    EXPECT_EQ(keywords->toPlainText(), r.Keywords.join('\n'));
    // The titles share a single line, joined by semicolons: "Editor;Photographer".
    EXPECT_EQ(titles->text(), r.ByLineTitle.join(';'));
}

TEST_F(IPTCDlgTest, OkStoresWhatFillShowedAndLeavesTheHiddenFieldsAlone)
{
    CIPTCData record = FilledRecord();
    auto dlg = Open(&record);
    ExpectShows(*dlg, record);
    EXPECT_EQ(Control<QComboBox>(*dlg, 1027)->currentText(), "5 - Normal");
    EXPECT_EQ(Control<QComboBox>(*dlg, 1041)->currentText(), "France");

    CIPTCData stored;
    stored.SetSublocation("kept");
    stored.SetObjectName("kept too");
    // Stores into a second record that starts with other hidden values. They must survive, and the
    // created date must stay empty instead of being carried over from the record the dialog was
    // opened on.
    dlg->StoreToRecord(&stored);
    for (const FieldCase& f : kFields)
        EXPECT_EQ((stored.*f.Get)(), (record.*f.Get)()) << f.Id;
    EXPECT_EQ(stored.GetCaption(), "first line\r\nsecond line");
    // The list shows "5 - Normal", but only the digit is stored.
    EXPECT_EQ(stored.GetPriority(), "5");
    EXPECT_EQ(stored.Keywords, record.Keywords);
    EXPECT_EQ(stored.ByLineTitle, record.ByLineTitle);
    EXPECT_EQ(stored.GetSublocation(), "kept");
    EXPECT_EQ(stored.GetObjectName(), "kept too");
    EXPECT_EQ(stored.GetCreatedDate(), QString());
    EXPECT_EQ(stored.GetCaptionWrt(), QString());

    Type(*dlg, 1026, "changed");
    Pick(*dlg, 1027, "8 - Low");
    Click(*dlg, 1);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(record.GetImageName(), "changed");
    EXPECT_EQ(record.GetPriority(), "8");
    EXPECT_EQ(record.GetSublocation(), "Isar");
    EXPECT_EQ(record.GetCaptionWrt(), "writer");
}

TEST_F(IPTCDlgTest, ListFieldsComeBackCleanAtTheNextOpening)
{
    CIPTCData& current = App().Settings.CurrentIptc;
    {
        // The inner scope destroys the first dialog, so the second one can get its texts only from
        // the record.
        auto dlg = Open(&current);
        Type(*dlg, 1043, "sky\nsea\n\nsun");
        Type(*dlg, 1031, "Editor;;Photographer");
        Click(*dlg, 1);
    }
    // Empty entries are dropped on storing: four lines with one blank give three keywords, and
    // "Editor;;Photographer" gives two titles.
    EXPECT_EQ(current.Keywords, (QStringList{"sky", "sea", "sun"}));
    EXPECT_EQ(current.ByLineTitle, (QStringList{"Editor", "Photographer"}));

    auto dlg = Open(&current);
    EXPECT_EQ(Text(*dlg, 1043), "sky\nsea\nsun");
    EXPECT_EQ(Text(*dlg, 1031), "Editor;Photographer");
}

TEST_F(IPTCDlgTest, PriorityOutsideTheListShowsAndStoresNone)
{
    // No priority, a digit beyond the list's 0 to 8, and the shown text in place of its digit:
    // none of them matches an entry. Pressing OK without any change then replaces the value with
    // "0".
    for (const QString& priority : {QString(), QStringLiteral("9"), QStringLiteral("5 - Normal")}) {
        CIPTCData record;
        record.SetPriority(priority);
        auto dlg = Open(&record);
        EXPECT_EQ(Control<QComboBox>(*dlg, 1027)->currentText(), "0 - None") << qPrintable(priority);
        Click(*dlg, 1);
        EXPECT_EQ(record.GetPriority(), "0") << qPrintable(priority);
    }
}

TEST_F(IPTCDlgTest, PickingACountryFillsNameAndCode)
{
    CIPTCData record;
    auto dlg = Open(&record);
    Pick(*dlg, 1041, "Germany");
    EXPECT_EQ(Text(*dlg, 1038), "Germany");
    EXPECT_EQ(Text(*dlg, 1040), "DEU");
    // A name typed afterwards keeps the picked code.
    Type(*dlg, 1038, "Bavaria");
    Click(*dlg, 1);
    EXPECT_EQ(record.GetCountry(), "Bavaria");
    EXPECT_EQ(record.GetCountryCode(), "DEU");
}

TEST_F(IPTCDlgTest, CountryListFollowsTheLanguageAndIsSorted)
{
    struct Case { int Language; QString Name; QStringList InOrder; };
    const Case cases[] = {
        {1, "United Kingdom", {"Afghanistan", QString::fromUtf8("\u00c5land Islands"), "Albania"}},
        {2, "Vereinigtes K\u00f6nigreich",
         {"Afghanistan", QString::fromUtf8("\u00c4gypten"), "Albanien", "Oman", QString::fromUtf8("\u00d6sterreich"), "Pakistan"}},
    };
    for (const Case& c : cases) {
        App().Settings.IPTCCountryLanguage = c.Language;
        CIPTCData record;
        // The code selects the entry, so the same record shows a different name in each language.
        record.SetCountryCode("GBR");
        auto dlg = Open(&record);
        auto* combo = Control<QComboBox>(*dlg, 1041);
        EXPECT_EQ(combo->currentText(), c.Name) << c.Language;

        // The expected order is English collation for both languages, ignoring case. It places Å
        // and Ä among the A's and Ö among the O's, whereas comparing character codes would put
        // them after Z.
        QCollator collator{QLocale(QLocale::English)};
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        for (int i = 1; i < combo->count(); ++i)
            EXPECT_LE(collator.compare(combo->itemText(i - 1), combo->itemText(i)), 0)
                << qPrintable(combo->itemText(i - 1)) << " / " << qPrintable(combo->itemText(i));
        int last = -1;
        for (const QString& name : c.InOrder) {
            const int at = combo->findText(name);
            // findText() returns -1 for a missing name, which fails here too, because last is
            // never below -1.
            EXPECT_GT(at, last) << qPrintable(name);
            last = at;
        }
    }
}

TEST_F(IPTCDlgTest, CountryFileDetailsReachTheCombo)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("countries.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Two entries share a code: the later one in the file is selected.
    file.write("Germany , DEU\n   \nZeta,DEU\nAlpha,ALP\n");
    // Closing flushes the text to disk before the dialog reads the file by its path.
    file.close();

    CIPTCData record;
    record.SetCountryCode("DEU");
    auto dlg = Open(&record);
    dlg->LoadCountryList(path);
    // Loading replaces the list, so the record is filled in again to select its country in the new
    // one.
    dlg->FillFromRecord(&record);
    auto* combo = Control<QComboBox>(*dlg, 1041);
    // Three named entries and one for the line of spaces, whose empty name sorts to the top.
    ASSERT_EQ(combo->count(), 4);
    EXPECT_EQ(combo->itemText(0), "");
    EXPECT_EQ(combo->itemText(1), "Alpha");
    EXPECT_EQ(combo->currentText(), "Zeta");

    // The blank line's entry fills both fields with empty texts.
    Pick(*dlg, 1041, "");
    EXPECT_EQ(Text(*dlg, 1038), "");
    EXPECT_EQ(Text(*dlg, 1040), "");

    // Without a country file the combo is empty; a typed country still counts.
    dlg->LoadCountryList(folder.filePath("missing.txt"));
    // OK has not been pressed since the empty entry was picked, so the record still holds "DEU".
    // Filling puts that code back in its field, and OK later stores it although the list is empty.
    dlg->FillFromRecord(&record);
    EXPECT_EQ(combo->count(), 0);
    Type(*dlg, 1038, "Atlantis");
    Click(*dlg, 1);
    EXPECT_EQ(record.GetCountry(), "Atlantis");
    EXPECT_EQ(record.GetCountryCode(), "DEU");
}

TEST_F(IPTCDlgTest, SetAsDefaultAsksAndStoresOnlyOnYes)
{
    CIPTCData& current = App().Settings.CurrentIptc;
    current.SetHeadline("current");
    auto dlg = Open(&current);
    Type(*dlg, 1030, "new default");
    Type(*dlg, 1043, "a\nb");

    // The answer has to be set before the click, because the question is asked and answered before
    // click() returns.
    Prompt.SetNextAnswer(IDNO);
    Click(*dlg, 1039);
    EXPECT_EQ(App().Settings.DefaultIptc.GetHeadline(), QString());

    Prompt.SetNextAnswer(IDYES);
    Click(*dlg, 1039);
    // The defaults come from the controls, not from the record, whose headline is still "current".
    EXPECT_EQ(App().Settings.DefaultIptc.GetHeadline(), "new default");
    EXPECT_EQ(App().Settings.DefaultIptc.Keywords, (QStringList{"a", "b"}));
    EXPECT_EQ(App().Settings.DefaultIptc.GetPriority(), "0");
    EXPECT_TRUE(dlg->isVisible());

    const auto boxes = Prompt.Taken();
    // One question per press, the declined one included.
    ASSERT_EQ(boxes.size(), 2u);
    for (const auto& box : boxes) {
        EXPECT_EQ(box.Text, "Do you realy want to set new default values?\n\nThis overwrites older settings!");
        EXPECT_EQ(box.Caption, "Overwrite?");
        EXPECT_EQ(box.Icon, PromptIcon::Question);
        EXPECT_EQ(box.Buttons, PromptButtons::YesNo);
    }

    // Cancel keeps the current values; the new defaults stay.
    Click(*dlg, 2);
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_EQ(current.GetHeadline(), "current");
    EXPECT_EQ(App().Settings.DefaultIptc.GetHeadline(), "new default");
}

TEST_F(IPTCDlgTest, LoadDefaultsShowsTheDefaultsEveryTime)
{
    App().Settings.DefaultIptc = FilledRecord();
    CIPTCData& current = App().Settings.CurrentIptc;
    auto dlg = Open(&current);
    Type(*dlg, 1026, "unconfirmed");
    Type(*dlg, 1043, "other");
    // The second press must give the same result as the first, without adding to the keywords or
    // titles already shown.
    for (int press = 0; press < 2; ++press) {
        Click(*dlg, 1049);
        ExpectShows(*dlg, App().Settings.DefaultIptc);
        EXPECT_EQ(Control<QComboBox>(*dlg, 1027)->currentText(), "5 - Normal");
        EXPECT_EQ(Control<QComboBox>(*dlg, 1041)->currentText(), "France");
    }
    // Loaded defaults reach the record only through OK, which is not pressed here.
    EXPECT_EQ(current.GetImageName(), QString());
}

TEST_F(IPTCDlgTest, ClearEmptiesTheDialogButNotTheRecord)
{
    CIPTCData record = FilledRecord();
    auto dlg = Open(&record);
    Click(*dlg, 1050);
    ExpectShows(*dlg, CIPTCData());
    EXPECT_EQ(Control<QComboBox>(*dlg, 1027)->currentText(), "0 - None");
    EXPECT_EQ(Control<QComboBox>(*dlg, 1041)->currentIndex(), -1);
    EXPECT_EQ(record.GetImageName(), "value 1026");

    // Only now do the emptied controls reach the record; the sublocation, which has no control,
    // stays.
    Click(*dlg, 1);
    EXPECT_EQ(record.GetImageName(), QString());
    EXPECT_EQ(record.GetCaption(), QString());
    EXPECT_TRUE(record.Keywords.isEmpty());
    EXPECT_EQ(record.GetPriority(), "0");
    EXPECT_EQ(record.GetSublocation(), "Isar");
}

TEST_F(IPTCDlgTest, CopyrightButtonAppendsTheSignAtTheEnd)
{
    CIPTCData record;
    auto dlg = Open(&record);
    auto* copyright = Control<QLineEdit>(*dlg, 1032);
    copyright->setText("Anna");
    // With the cursor at the start, inserting at the cursor would give the sign before "Anna", so
    // the check below tells the two apart.
    copyright->setCursorPosition(0);
    Click(*dlg, 1034);
    EXPECT_EQ(copyright->text(), QString::fromUtf8("Anna\u00a9"));
    Click(*dlg, 1034);
    Click(*dlg, 1);
    EXPECT_EQ(record.GetCopyright(), QString::fromUtf8("Anna\u00a9\u00a9"));
}

TEST_F(IPTCDlgTest, EnterPressesOkAndCtrlEnterStartsANewLine)
{
    for (int id : {1035, 1043}) {
        CIPTCData record;
        auto dlg = Open(&record);
        auto* edit = Control<QPlainTextEdit>(*dlg, id);
        edit->setFocus();
        QTest::keyClicks(edit, "one");
        QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClicks(edit, "two");
        // The keypad's Enter is a different key code from Return, so both are tried with Ctrl.
        QTest::keyClick(edit, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
        QTest::keyClicks(edit, "three");
        EXPECT_EQ(edit->toPlainText(), "one\ntwo\nthree") << id;
        EXPECT_TRUE(dlg->isVisible()) << id;

        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_FALSE(dlg->isVisible()) << id;
        EXPECT_EQ(dlg->result(), QDialog::Accepted) << id;
        // The Return that closed the dialog must not have added a line break of its own.
        EXPECT_EQ(edit->toPlainText(), "one\ntwo\nthree") << id;
        if (id == 1035)
            EXPECT_EQ(record.GetCaption(), "one\r\ntwo\r\nthree");
        else
            EXPECT_EQ(record.Keywords, (QStringList{"one", "two", "three"}));
    }
}

TEST_F(IPTCDlgTest, EnterInASingleLineFieldPressesOk)
{
    CIPTCData record;
    auto dlg = Open(&record);
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    auto* headline = Control<QLineEdit>(*dlg, 1030);
    headline->setFocus();
    QTest::keyClicks(headline, "Final");
    // A line edit passes Return on to its dialog, which then presses the default button, OK.
    QTest::keyClick(headline, Qt::Key_Return);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(record.GetHeadline(), "Final");
}

} // namespace
