#pragma once
#include "base/Prompt.h"

#include <QString>
#include <cstdint>
#include <cstdio>
#include <functional>

// What shutterlane-cli prints. On a terminal one live line at the bottom
// shows a transfer's progress bar or a series' status and is rewritten in
// place; otherwise only whole lines are written. --quiet silences standard
// output; standard error always gets the messages.
class CCliOutput
{
public:
    CCliOutput(FILE* out, bool terminal, bool quiet) : Out(out), Terminal(terminal), Quiet(quiet) {}
    virtual ~CCliOutput() = default;

    bool IsTerminal() const { return Terminal; }
    bool IsQuiet() const { return Quiet; }
    // Whether a live line is drawn (a terminal, not --quiet nor --json).
    bool ShowsLive() const { return Terminal && !Quiet && !JsonOnly; }

    // A whole line on standard output.
    void Line(const QString& text);
    // A message on standard error.
    void Error(const QString& text);
    // JSON output (--json): whole lines of JSON in place of the plain lines,
    // which are then left out, as are the live line and the progress bar.
    void SetJson(bool json) { JsonOnly = json; }
    bool IsJson() const { return JsonOnly; }
    void Json(const QByteArray& line);
    // Bytes as they are on standard output (a listing written in parts);
    // nothing with --quiet.
    void Raw(const QByteArray& bytes);

    // The live line (terminal only): shown until replaced or cleared.
    void Live(const QString& text);
    void ClearLive();

    // A transfer's progress: the bar on a terminal, nothing otherwise.
    void Progress(uint64_t done, uint64_t total);

    // "[#####-----]  50%  1.4 of 2.9 MB" for the given bar width.
    static QString ProgressBar(uint64_t done, uint64_t total, int width);
    // "2.9 MB", "512 KB", "300 bytes".
    static QString Size(uint64_t bytes);

    // Run before each line and live line is written (the relay of the core's
    // standard output passes on what it holds, so the order is kept).
    std::function<void()> BeforeWrite;

private:
    int Columns() const;

    FILE* Out;
    bool Terminal;
    bool Quiet;
    bool JsonOnly = false;
    bool LiveShown = false;
};

// Every message box of the core goes to standard error as "caption: text",
// answered as closing the box would answer it.
class CCliPrompt : public IPrompt
{
public:
    explicit CCliPrompt(CCliOutput& output) : Output(output) {}
    int Show(const QString& text, const QString& caption, PromptIcon icon, PromptButtons buttons) override;

private:
    CCliOutput& Output;
};
