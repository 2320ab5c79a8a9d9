/*
 * Turns a prompt request into a modal box and the box's outcome into an ID number such as IDOK.
 * Show runs the steps in order: BuildBox prepares the box, exec blocks until it closes, and
 * AnswerFor translates the button. Both helpers get the same button set, because it decides the
 * answer when no button was clicked.
 */
#include "app/MessageBoxPrompt.h"

#include <QApplication>

namespace {

QMessageBox::Icon BoxIcon(PromptIcon icon)
{
    switch (icon) {
    case PromptIcon::Error: return QMessageBox::Critical;
    case PromptIcon::Warning: return QMessageBox::Warning;
    case PromptIcon::Question: return QMessageBox::Question;
    case PromptIcon::Information: return QMessageBox::Information;
    case PromptIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

std::unique_ptr<QMessageBox> CMessageBoxPrompt::BuildBox(const QString& text, const QString& caption,
                                                         PromptIcon icon, PromptButtons buttons, QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(caption);
    box->setText(text);
    // Qt's default format guesses whether a text is rich text, so a message with tag-like
    // characters could lose them; plain text shows them literally.
    box->setTextFormat(Qt::PlainText);
    box->setIcon(BoxIcon(icon));
    switch (buttons) {
    case PromptButtons::Ok:
        box->setStandardButtons(QMessageBox::Ok);
        box->setDefaultButton(QMessageBox::Ok);
        break;
    case PromptButtons::OkCancel:
        box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box->setDefaultButton(QMessageBox::Ok);
        break;
    case PromptButtons::YesNo:
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box->setDefaultButton(QMessageBox::Yes);
        break;
    case PromptButtons::YesNoCancel:
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box->setDefaultButton(QMessageBox::Yes);
        break;
    }
    return box;
}

int CMessageBoxPrompt::AnswerFor(QMessageBox::StandardButton button, PromptButtons buttons)
{
    // A recognised button decides alone, whichever set was shown; NoButton falls to the second
    // switch. NoButton with YesNo therefore gives IDNO, and with YesNoCancel IDCANCEL.
    switch (button) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: break;
    }
    // Closed without a button (the window's close box): the answer a box of
    // these buttons gives to Escape.
    switch (buttons) {
    case PromptButtons::Ok: return IDOK;
    case PromptButtons::YesNo: return IDNO;
    case PromptButtons::OkCancel:
    case PromptButtons::YesNoCancel: break;
    }
    return IDCANCEL;
}

int CMessageBoxPrompt::Show(const QString& text, const QString& caption, PromptIcon icon, PromptButtons buttons)
{
    // With no active window the parent is null and the box opens as an independent window.
    auto box = BuildBox(text, caption, icon, buttons, QApplication::activeWindow());
    box->exec();
    return AnswerFor(box->standardButton(box->clickedButton()), buttons);
}
