/*
 * Turns the main window's placement into stored values and back, and computes sizes that fit a
 * screen. On closing, ComputeIconMax and WriteWindowPlacement produce what ReadWindowPlacement,
 * ParsePlacementRect and ChooseShowPlan take up at the next start. The tool bar state goes to a
 * section of its own.
 */
#include "base/WindowPlacement.h"

#include "base/Profile.h"

#include <QRegularExpression>
#include <QSize>
#include <QStringList>

#include <algorithm>

const QString kWindowSizeSection = QStringLiteral("window size");
const QString kBarStateSection = QStringLiteral("Shutterlane-Bar");
const QString kBarStateValue = QStringLiteral("MainWindowState");

QString FormatPlacementRect(const CPlacementRect& rect)
{
    // Left -5, top 20, right 1595, bottom 1020 gives "-005   20 1595 1020".
    return QString::asprintf("%04d %4d %04d %04d", rect.Left, rect.Top, rect.Right, rect.Bottom);
}

std::optional<CPlacementRect> ParsePlacementRect(const QString& text)
{
    // The writer pads with zeros and blanks and a negative number can push
    // the later ones off fixed positions, so the numbers are found by the
    // blanks between them instead.
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    const QStringList fields = text.split(whitespace, Qt::SkipEmptyParts);
    if (fields.size() != 4)
        return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        // Base 10 is fixed so that the padding zeros do not matter: "0020" is 20.
        values[i] = fields[i].toInt(&ok, 10);
        if (!ok)
            return std::nullopt;
    }
    return CPlacementRect{values[0], values[1], values[2], values[3]};
}

CShowPlan ChooseShowPlan(int icon, int max)
{
    // Minimised wins over maximised; max then just decides what restoring does. Any nonzero value
    // counts as set.
    if (icon != 0)
        return {CShowCommand::ShowMinimizedNoActivate, max != 0};
    if (max != 0)
        return {CShowCommand::ShowMaximized, true};
    return {CShowCommand::ShowNormal, false};
}

CIconMax ComputeIconMax(bool minimized, bool maximized)
{
    if (minimized)
        return {1, maximized ? 1 : 0};
    if (maximized)
        return {0, 1};
    return {0, 0};
}

CStoredPlacement ReadWindowPlacement(QSettings& profile)
{
    CStoredPlacement stored;
    // The text is kept unparsed; the empty default makes ParsePlacementRect return no rectangle.
    stored.Rect = ReadProfileString(profile, kWindowSizeSection, QStringLiteral("rect"), QString());
    stored.Icon = ReadProfileInt(profile, kWindowSizeSection, QStringLiteral("icon"), 0);
    stored.Max = ReadProfileInt(profile, kWindowSizeSection, QStringLiteral("max"), 0);
    return stored;
}

void WriteWindowPlacement(QSettings& profile, const CPlacementRect& rect, const CIconMax& iconMax)
{
    WriteProfileString(profile, kWindowSizeSection, QStringLiteral("rect"), FormatPlacementRect(rect));
    WriteProfileInt(profile, kWindowSizeSection, QStringLiteral("icon"), iconMax.Icon);
    WriteProfileInt(profile, kWindowSizeSection, QStringLiteral("max"), iconMax.Max);
}

QByteArray ReadBarState(QSettings& profile)
{
    return profile.value(kBarStateSection + QLatin1Char('/') + kBarStateValue).toByteArray();
}

void WriteBarState(QSettings& profile, const QByteArray& state)
{
    profile.setValue(kBarStateSection + QLatin1Char('/') + kBarStateValue, state);
}

namespace {
// Where a window of this program looks right: the form, a live view of about
// 900 x 600 and the review beside it.
constexpr QSize kComfortableSize(1600, 1000);
// A title bar and borders of the usual desktops.
constexpr QSize kFrameAllowance(16, 48);
} // namespace

QSize FirstStartSize(QSize available)
{
    // Width and height are limited separately: 1366 x 768 gives 1350 x 720. The lower bound of 1
    // keeps the size valid when the free area is smaller than the frame allowance.
    return kComfortableSize.boundedTo(available - kFrameAllowance).expandedTo(QSize(1, 1));
}

QRect FitIntoArea(const QRect& window, const QRect& area)
{
    // Shrinking comes first, since std::clamp needs its upper bound not below its lower one. In a
    // 1920 x 1080 area at 0,0, an 800 x 600 window at 1800,-20 moves to 1120,0.
    QRect fitted(window.topLeft(), window.size().boundedTo(area.size()));
    fitted.moveLeft(std::clamp(fitted.left(), area.left(), area.left() + area.width() - fitted.width()));
    fitted.moveTop(std::clamp(fitted.top(), area.top(), area.top() + area.height() - fitted.height()));
    return fitted;
}
