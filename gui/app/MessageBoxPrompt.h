#pragma once
#include "base/Prompt.h"

#include <QMessageBox>
#include <memory>

// The window's prompt: a modal QMessageBox with the caption, icon and buttons
// the caller names, over the active window.
class CMessageBoxPrompt : public IPrompt
{
public:
    int Show(const QString& text, const QString& caption, PromptIcon icon, PromptButtons buttons) override;

    // The box as it will be shown, not yet run.
    static std::unique_ptr<QMessageBox> BuildBox(const QString& text, const QString& caption, PromptIcon icon,
                                                 PromptButtons buttons, QWidget* parent);
    // The answer for the button that closed the box.
    static int AnswerFor(QMessageBox::StandardButton button, PromptButtons buttons);
};
