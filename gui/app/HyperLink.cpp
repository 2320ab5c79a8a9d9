/*
 * Turns a label into a clickable link whose colour follows the pointer and earlier clicks. The
 * mouse handlers change Over and Visited and then call ApplyColour, which puts the choice of
 * TextColour into the palette. A click goes through the static OpenUrl, which checks the scheme
 * before it calls the opener shared by all links.
 */
#include "app/HyperLink.h"

#include <QDesktopServices>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPalette>

namespace {

CHyperLink::UrlOpener& Opener()
{
    static CHyperLink::UrlOpener opener;
    return opener;
}

} // namespace

CHyperLink::CHyperLink(QWidget* parent) : QLabel(parent)
{
    // The text is the link: no rich text, no selection, no Qt link handling.
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    UnderlinedFont = font();
    UnderlinedFont.setUnderline(true);
    setFont(UnderlinedFont);
    setCursor(Qt::PointingHandCursor);
    // The dialog's background shows through.
    setAutoFillBackground(false);
    ApplyColour();
}

CHyperLink::~CHyperLink() = default;

void CHyperLink::SetURL(const QString& url)
{
    URL = url;
}

void CHyperLink::SetLinkText(const QString& text)
{
    LinkText = text;
    setText(text);
}

QColor CHyperLink::TextColour() const
{
    // Tested first, so a visited link no longer turns red under the pointer.
    if (Visited)
        return VisitedColour;
    return Over ? HoverColour : NormalColour;
}

void CHyperLink::ApplyColour()
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, TextColour());
    setPalette(p);
    update();
}

void CHyperLink::enterEvent(QEnterEvent* event)
{
    QLabel::enterEvent(event);
    if (!Over) {
        Over = true;
        ApplyColour();
    }
}

void CHyperLink::leaveEvent(QEvent* event)
{
    QLabel::leaveEvent(event);
    if (Over) {
        Over = false;
        ApplyColour();
    }
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    // Dragging off the link before letting go cancels the click.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    // Whether or not the handler could open it, the link counts as visited.
    OpenUrl(QUrl(URL, QUrl::StrictMode));
    // Nothing sets this back, not even SetURL with a new target.
    Visited = true;
    ApplyColour();
}

bool CHyperLink::OpenUrl(const QUrl& url)
{
    const QString scheme = url.scheme();
    // The check comes before a replaced opener too, so tests meet the same refusals as the
    // desktop's handler.
    if (!url.isValid() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto")))
        return false;
    if (Opener())
        return Opener()(url);
    return QDesktopServices::openUrl(url);
}

void CHyperLink::SetUrlOpener(UrlOpener opener)
{
    Opener() = std::move(opener);
}
