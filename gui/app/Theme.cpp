/*
 * Switches the whole application between the desktop's look and a dark one, and recolours tool bar
 * pictures to match. ApplyDarkTheme keeps the desktop's style and palette before its first change
 * and puts them back later. The Dark flag ties the parts together: ThemedIcon reads it when
 * called, so icons made before a switch keep their old colours until they are requested again.
 */
#include "app/Theme.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <optional>

namespace {

struct CDesktopLook
{
    // A name, not a pointer: QApplication deletes the old style object when another is set.
    QString StyleName;
    QPalette Palette;
};

// The desktop's style and colours, kept at the first switch to dark.
std::optional<CDesktopLook>& DesktopLook()
{
    static std::optional<CDesktopLook> look;
    return look;
}

// Starting false makes an early ApplyDarkTheme(false) return at once, so the restoring branch runs
// only after a look has been kept.
bool Dark = false;

QPalette DarkPalette()
{
    const QColor window(53, 53, 53), base(36, 36, 36), text(224, 224, 224), disabled(128, 128, 128);
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabled);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, QColor(255, 80, 80));
    palette.setColor(QPalette::Light, QColor(75, 75, 75));
    palette.setColor(QPalette::Midlight, QColor(64, 64, 64));
    palette.setColor(QPalette::Mid, QColor(42, 42, 42));
    palette.setColor(QPalette::Dark, QColor(30, 30, 30));
    palette.setColor(QPalette::Shadow, QColor(16, 16, 16));
    palette.setColor(QPalette::Link, QColor(110, 170, 255));
    palette.setColor(QPalette::LinkVisited, QColor(170, 140, 255));
    palette.setColor(QPalette::Highlight, QColor(42, 110, 190));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    // A colour set without a group goes to every group, so the disabled ones must follow the
    // general ones.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabled);
    palette.setColor(QPalette::Disabled, QPalette::Light, window);
    return palette;
}

} // namespace

void ApplyDarkTheme(bool dark)
{
    if (dark == Dark)
        return;
    Dark = dark;
    if (dark) {
        if (!DesktopLook())
            DesktopLook() = CDesktopLook{QApplication::style()->name(), QApplication::palette()};
        // Fusion takes its colours from the palette everywhere; other styles
        // draw some parts in the desktop's own colours.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        // Comes after the style, because changing the style can reset the application's palette.
        QApplication::setPalette(DarkPalette());
        return;
    }
    // The factory gives null for a name it does not know; then Fusion stays and only the colours
    // return.
    if (QStyle* desktop = QStyleFactory::create(DesktopLook()->StyleName))
        QApplication::setStyle(desktop);
    QApplication::setPalette(DesktopLook()->Palette);
}

bool IsDarkThemeApplied()
{
    return Dark;
}

QIcon ThemedIcon(const QString& path)
{
    const QIcon icon(path);
    if (!Dark)
        return icon;
    QIcon light;
    // The tool bar's size and twice it, for screens that scale.
    for (const QSize size : {QSize(16, 15), QSize(32, 30)}) {
        // ARGB32 holds colours not multiplied by alpha, so a faint edge pixel is judged by its
        // real colour.
        QImage picture = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < picture.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x) {
                // Lightness is the mean of the largest and smallest channel: dark blue (0, 0, 128)
                // gives 64 and turns grey, pure red gives about 127 and stays. Alpha is kept, so
                // smooth edges remain smooth.
                const QColor colour = QColor::fromRgba(row[x]);
                if (qAlpha(row[x]) > 0 && colour.lightness() < 100)
                    row[x] = qRgba(200, 200, 200, qAlpha(row[x]));
            }
        }
        light.addPixmap(QPixmap::fromImage(picture));
    }
    return light;
}
