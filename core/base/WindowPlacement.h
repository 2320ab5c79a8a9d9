#pragma once
#include <QByteArray>
#include <QRect>
#include <QSettings>
#include <QString>
#include <optional>

// The main window's placement as it is kept from one run to the next in the
// profile section "window size": "rect" (the normal rectangle as text), "icon"
// and "max". The rules live here, apart from the window, so they can be
// checked without a window manager.

// The window's normal (restored) rectangle; right and bottom lie just outside
// the window, as left + width and top + height.
struct CPlacementRect
{
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    bool operator==(const CPlacementRect&) const = default;
};

// "%04d %4d %04d %04d": left, top, right and bottom.
QString FormatPlacementRect(const CPlacementRect& rect);

// Reads four whitespace-separated decimal integers (each may carry a sign).
// A text written by FormatPlacementRect always reads back to its rectangle,
// however wide its numbers are. Anything else (fewer numbers, a word, a value
// beyond 32 bits) gives no rectangle, and the window keeps the place the
// system gives it.
std::optional<CPlacementRect> ParsePlacementRect(const QString& text);

// How the window is shown at start: chosen from the stored "icon" and "max".
enum class CShowCommand
{
    Show,                // keep the current state (a later activation)
    ShowNormal,
    ShowMaximized,
    ShowMinimizedNoActivate,
};

struct CShowPlan
{
    CShowCommand Command = CShowCommand::ShowNormal;
    // Restoring the minimised window maximises it.
    bool RestoreToMaximized = false;

    bool operator==(const CShowPlan&) const = default;
};

CShowPlan ChooseShowPlan(int icon, int max);

struct CIconMax
{
    int Icon = 0;
    int Max = 0;

    bool operator==(const CIconMax&) const = default;
};

// "icon" and "max" from the window's state when it closes: maximised gives
// max 1; minimised gives icon 1, and max 1 when it will be restored maximised.
CIconMax ComputeIconMax(bool minimized, bool maximized);

// The first start's size (nothing stored yet): the size at which the window
// shows everything comfortably, made smaller to fit the screen's free area
// with room for the window's frame and title bar.
QSize FirstStartSize(QSize available);
// A window (its frame included) moved, and made smaller where it must be, so
// that it lies inside the area.
QRect FitIntoArea(const QRect& window, const QRect& area);

// The stored values as read, with their defaults (empty, 0, 0).
struct CStoredPlacement
{
    QString Rect;
    int Icon = 0;
    int Max = 0;
};

CStoredPlacement ReadWindowPlacement(QSettings& profile);
// Writes "rect", then "icon", then "max".
void WriteWindowPlacement(QSettings& profile, const CPlacementRect& rect, const CIconMax& iconMax);

// The tool bar's docking position and visibility, as the window's own state
// bytes, kept under the application's profile name.
extern const QString kWindowSizeSection;
extern const QString kBarStateSection;
extern const QString kBarStateValue;
QByteArray ReadBarState(QSettings& profile);
void WriteBarState(QSettings& profile, const QByteArray& state);
