/*
 * Holds the one prompt in use behind an atomic pointer, which starts at the standard error
 * fallback and is never null.
 */
#include "base/Prompt.h"

#include <atomic>
#include <cstdio>

namespace {

class CStderrPrompt : public IPrompt
{
public:
    int Show(const QString& text, const QString& caption, PromptIcon, PromptButtons buttons) override
    {
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
        switch (buttons) {
        case PromptButtons::Ok: return IDOK;
        case PromptButtons::OkCancel:
        case PromptButtons::YesNoCancel: return IDCANCEL;
        case PromptButtons::YesNo: return IDNO;
        }
        return IDCANCEL;
    }
};

CStderrPrompt fallbackPrompt;
std::atomic<IPrompt*> currentPrompt{&fallbackPrompt};

} // namespace

IPrompt& Prompt()
{
    return *currentPrompt.load(std::memory_order_acquire);
}

void SetPrompt(IPrompt* prompt)
{
    // The prompt is not owned, so it must outlive its use. Release pairs with the acquire in
    // Prompt, so another thread sees the object fully built.
    currentPrompt.store(prompt ? prompt : &fallbackPrompt, std::memory_order_release);
}

void ShowError(const QString& text)
{
    Prompt().Show(text, QStringLiteral("Error"), PromptIcon::Error, PromptButtons::Ok);
}
