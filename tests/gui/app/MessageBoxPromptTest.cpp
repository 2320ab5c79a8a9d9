// The window's message boxes: caption, icon and buttons as asked, and the
// answer of the button that closed the box.
#include "TestSupport.h"
#include "app/MessageBoxPrompt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

TEST(MessageBoxPrompt, BoxHasCaptionIconAndButtons)
{
    // BoxIcon and Std are the Qt values that Icon and Buttons must come out as.
    struct Case { PromptIcon Icon; PromptButtons Buttons; QMessageBox::Icon BoxIcon; QMessageBox::StandardButtons Std; };
    const Case cases[] = {
        {PromptIcon::Error, PromptButtons::Ok, QMessageBox::Critical, QMessageBox::Ok},
        {PromptIcon::Warning, PromptButtons::OkCancel, QMessageBox::Warning, QMessageBox::Ok | QMessageBox::Cancel},
        {PromptIcon::Question, PromptButtons::YesNo, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No},
        {PromptIcon::Information, PromptButtons::YesNoCancel, QMessageBox::Information,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel},
        {PromptIcon::None, PromptButtons::Ok, QMessageBox::NoIcon, QMessageBox::Ok},
    };
    for (const Case& c : cases) {
        auto box = CMessageBoxPrompt::BuildBox("Can't select source! <b>", "Error", c.Icon, c.Buttons, nullptr);
        EXPECT_EQ(box->windowTitle(), "Error");
        EXPECT_EQ(box->text(), "Can't select source! <b>");
        // The text holds a "<b>" on purpose: with Qt's default text format a message that looks
        // like markup may be rendered as rich text, while plain text shows it literally.
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->icon(), c.BoxIcon);
        EXPECT_EQ(box->standardButtons(), c.Std);
    }
}

TEST(MessageBoxPrompt, AnswersKeepTheMessageBoxNumbers)
{
    EXPECT_EQ(CMessageBoxPrompt::AnswerFor(QMessageBox::Ok, PromptButtons::Ok), IDOK);
    EXPECT_EQ(CMessageBoxPrompt::AnswerFor(QMessageBox::Cancel, PromptButtons::OkCancel), IDCANCEL);
    EXPECT_EQ(CMessageBoxPrompt::AnswerFor(QMessageBox::Yes, PromptButtons::YesNo), IDYES);
    EXPECT_EQ(CMessageBoxPrompt::AnswerFor(QMessageBox::No, PromptButtons::YesNoCancel), IDNO);
    // Closed without a button.
    EXPECT_EQ(CMessageBoxPrompt::AnswerFor(QMessageBox::NoButton, PromptButtons::Ok), IDOK);
    // With no button clicked, the answer depends on the button set: OkCancel and YesNoCancel give
    // IDCANCEL, but YesNo has no Cancel and gives IDNO.
    EXPECT_EQ(CMessageBoxPrompt::AnswerFor(QMessageBox::NoButton, PromptButtons::YesNo), IDNO);
    EXPECT_EQ(CMessageBoxPrompt::AnswerFor(QMessageBox::NoButton, PromptButtons::OkCancel), IDCANCEL);
    EXPECT_EQ(CMessageBoxPrompt::AnswerFor(QMessageBox::NoButton, PromptButtons::YesNoCancel), IDCANCEL);
}

TEST(MessageBoxPrompt, ShowRunsTheBoxAndReturnsTheClickedAnswer)
{
    // Click "No" once the box runs its own event loop.
    QString seenTitle;
    // A std::function rather than auto, because the lambda has to name itself to be scheduled
    // again.
    std::function<void()> clickNo = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            // The box may not be the active modal widget yet, so look again in 10 ms instead of
            // failing.
            QTimer::singleShot(10, clickNo);
            return;
        }
        // Read before the click, while the box is still open.
        seenTitle = box->windowTitle();
        box->button(QMessageBox::No)->click();
    };
    // Queued before Show, which blocks until the box closes; the timer fires inside the box's own
    // event loop.
    QTimer::singleShot(0, clickNo);
    CMessageBoxPrompt prompt;
    EXPECT_EQ(prompt.Show("Overwrite?", "Question", PromptIcon::Question, PromptButtons::YesNo), IDNO);
    EXPECT_EQ(seenTitle, "Question");
}

} // namespace
