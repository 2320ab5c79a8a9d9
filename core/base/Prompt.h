#pragma once
#include <QString>

// Answers keep the numbers of the Windows message box results.
enum PromptAnswer : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

enum class PromptIcon { None, Error, Warning, Question, Information };
enum class PromptButtons { Ok, OkCancel, YesNo, YesNoCancel };

// Every message box of the program goes through this one interface: the window
// shows a QMessageBox, the command line prints, tests record and answer.
class IPrompt
{
public:
    virtual ~IPrompt() = default;
    virtual int Show(const QString& text, const QString& caption, PromptIcon icon,
                     PromptButtons buttons) = 0;
};

// The prompt in use; SetPrompt(nullptr) goes back to the fallback, which writes
// the text to standard error and answers Cancel (or No, or OK) without waiting.
IPrompt& Prompt();
void SetPrompt(IPrompt* prompt);

// The program's usual error box: caption "Error", error icon, OK button.
void ShowError(const QString& text);
