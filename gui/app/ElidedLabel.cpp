/*
 * Draws a label's text shortened to the space it has. ShownText works out the visible text from
 * the current size on each call, and IsElided compares it with the full text. Painting and the
 * tool tip both follow that answer, so no stored text needs updating on a resize.
 */
#include "app/ElidedLabel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

CElidedLabel::CElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(text, parent), Mode(mode)
{
    setTextFormat(Qt::PlainText);
    // Ignored makes layouts disregard the text's width, so a long text does not widen the window.
    setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
}

QSize CElidedLabel::minimumSizeHint() const
{
    // Room for a few characters and the ellipsis; the height of one line.
    const QMargins margins = contentsMargins();
    const int width = fontMetrics().horizontalAdvance(QStringLiteral("MMM…")) + margins.left() + margins.right() +
                      2 * margin();
    return QSize(width, QLabel::minimumSizeHint().height());
}

QString CElidedLabel::ShownText() const
{
    // The same width that paintEvent draws in: 100 pixels with a margin of 4 leave 92.
    const int room = contentsRect().width() - 2 * margin();
    return fontMetrics().elidedText(text(), Mode, room);
}

bool CElidedLabel::IsElided() const
{
    return ShownText() != text();
}

bool CElidedLabel::event(QEvent* event)
{
    // The whole text as tool tip while it is shortened, unless one was set.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (IsElided())
            QToolTip::showText(help->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

void CElidedLabel::paintEvent(QPaintEvent* event)
{
    if (!IsElided()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // QLabel::paintEvent is skipped on this path, so the frame has to be drawn here.
    drawFrame(&painter);
    const QRect room = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    style()->drawItemText(&painter, room, int(alignment()), palette(), isEnabled(), ShownText(), foregroundRole());
}
