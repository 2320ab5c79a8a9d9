#pragma once
#include <QLabel>

// A one-line label that asks for little width: a text longer than the room
// it gets is shown shortened with "…" (in the middle for paths, so the file
// name stays readable) and whole in its tool tip. A long camera name, path or
// prompt then never widens the window beyond the screen.
class CElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit CElidedLabel(const QString& text = QString(), Qt::TextElideMode mode = Qt::ElideRight,
                          QWidget* parent = nullptr);

    // Whether the text is shown shortened now.
    bool IsElided() const;

    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString ShownText() const;

    Qt::TextElideMode Mode;
};
