/*
 * Writes plain lines, raw bytes and messages around at most one live line at the bottom of the
 * terminal. Line, Raw and Error run BeforeWrite, take the live line away through ClearLive, then
 * write and flush, so nothing is appended to a half-drawn bar. LiveShown carries from Live to
 * ClearLive whether there is something to erase. Progress draws through Live, and the prompt
 * reports through Error and answers at once.
 */
#include "CliOutput.h"

#include <sys/ioctl.h>
#include <unistd.h>

void CCliOutput::Line(const QString& text)
{
    if (Quiet || JsonOnly)
        return;
    if (BeforeWrite)
        BeforeWrite();
    ClearLive();
    std::fprintf(Out, "%s\n", text.toLocal8Bit().constData());
    std::fflush(Out);
}

void CCliOutput::Json(const QByteArray& line)
{
    Raw(line);
}

void CCliOutput::Raw(const QByteArray& bytes)
{
    if (Quiet || bytes.isEmpty())
        return;
    if (BeforeWrite)
        BeforeWrite();
    ClearLive();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), Out);
    std::fflush(Out);
}

void CCliOutput::Error(const QString& text)
{
    if (BeforeWrite)
        BeforeWrite();
    ClearLive();
    // The two streams are buffered apart: without this flush a message could overtake lines
    // written before it when both go to the same place.
    std::fflush(Out);
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

int CCliOutput::Columns() const
{
    winsize size{};
    // A pipe or file fails the call, and a terminal may report 0 columns; both fall back to 80.
    if (::ioctl(fileno(Out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

void CCliOutput::Live(const QString& text)
{
    if (!ShowsLive())
        return;
    if (BeforeWrite)
        BeforeWrite();
    // One column short of the width, so the line never wraps.
    const QString shown = text.left(Columns() - 1);
    std::fprintf(Out, "\r\033[K%s", shown.toLocal8Bit().constData());
    std::fflush(Out);
    LiveShown = true;
}

void CCliOutput::ClearLive()
{
    if (!LiveShown)
        return;
    std::fputs("\r\033[K", Out);
    std::fflush(Out);
    LiveShown = false;
}

void CCliOutput::Progress(uint64_t done, uint64_t total)
{
    if (!ShowsLive())
        return;
    // Before the first progress report the size is not known yet.
    Live(QStringLiteral("Transfer ") +
         (total == 0 ? QLatin1Char('[') + QString(30, QLatin1Char('-')) + QStringLiteral("]   0%")
                     : ProgressBar(done, total, 30)));
}

QString CCliOutput::Size(uint64_t bytes)
{
    if (bytes >= 1000 * 1000)
        return QString::number(double(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
    if (bytes >= 1000)
        return QString::number(double(bytes) / 1e3, 'f', 0) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

QString CCliOutput::ProgressBar(uint64_t done, uint64_t total, int width)
{
    if (total == 0)
        total = 1;
    // Keeps filled within width, so the count of dashes cannot go negative. With 1400000 of
    // 2900000 and width 30, filled is 14 and percent 48, both rounded down.
    if (done > total)
        done = total;
    const int filled = int(done * uint64_t(width) / total);
    const int percent = int(done * 100 / total);
    return QLatin1Char('[') + QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('-')) +
           QStringLiteral("] %1%  ").arg(percent, 3) + Size(done) + QStringLiteral(" of ") + Size(total);
}

int CCliPrompt::Show(const QString& text, const QString& caption, PromptIcon, PromptButtons buttons)
{
    Output.Error(caption + QStringLiteral(": ") + text);
    // Nobody is there to answer: the same answers as closing the box.
    switch (buttons) {
    case PromptButtons::Ok: return IDOK;
    case PromptButtons::YesNo: return IDNO;
    case PromptButtons::OkCancel:
    case PromptButtons::YesNoCancel: return IDCANCEL;
    }
    return IDCANCEL;
}
