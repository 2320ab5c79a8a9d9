#pragma once
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QUrl>

#include <functional>

// A static text that works as a link: underlined, blue; red while the pointer
// is over it; dark blue once clicked; a pointing hand over it. A click opens
// the URL with the desktop's handler.
class CHyperLink : public QLabel
{
    Q_OBJECT

public:
    explicit CHyperLink(QWidget* parent = nullptr);
    ~CHyperLink() override;

    // Stores the target; nothing is redrawn.
    void SetURL(const QString& url);
    QString GetURL() const { return URL; }
    // Stores the text and shows it.
    void SetLinkText(const QString& text);
    QString GetLinkText() const { return LinkText; }

    bool IsOver() const { return Over; }
    bool IsVisited() const { return Visited; }
    // The colour the text is painted in now.
    QColor TextColour() const;

    const QColor NormalColour{0, 0, 255};
    const QColor HoverColour{255, 0, 0};
    const QColor VisitedColour{5, 34, 143};

    // Opens url with the desktop's handler when it is an http, https or mailto
    // address; any other address is refused (false) and not opened.
    static bool OpenUrl(const QUrl& url);
    // Replaces the desktop's handler behind OpenUrl (tests); an empty function
    // puts the desktop's handler back.
    using UrlOpener = std::function<bool(const QUrl&)>;
    static void SetUrlOpener(UrlOpener opener);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void ApplyColour();

    QString LinkText;
    QString URL;
    bool Over = false;
    bool Visited = false;
    QFont UnderlinedFont;
};
