/*
 * Holds the program's texts, menu, accelerator keys and tool bar as constant tables and hands them
 * out by reference. The command number is the link between them: one id can have a string, a menu
 * entry, a key and a button, each in its own table. LoadResString looks up a whole string, and
 * CommandPrompt and CommandToolTip cut it at its first line feed. Each table is built on the first
 * call of its function and then stays unchanged.
 */
#include "app/Resources.h"

#include <QHash>

namespace {

// A command's text is the prompt, a line feed, then the tool tip. IDR_MAINFRAME's text has several
// line feeds and is a list of fields instead, so the two halves make no sense for it. Each id may
// stand here once, as the hash keeps one text per id.
const QHash<int, QString>& StringTable()
{
    static const QHash<int, QString> table = {
        {IDP_OLE_INIT_FAILED,
         QStringLiteral("OLE-Initialisierungsfehler. Stellen Sie sicher, dass die OLE-Bibliotheken in der "
                        "richtigen Version vorliegen.")},
        {IDP_SOCKETS_INIT_FAILED, QStringLiteral("Fehler beim Initialisieren der Windows-Sockets.")},
        {IDR_MAINFRAME,
         QStringLiteral("Shutterlane\n\nShutterlane\n\n\nShutterlane.Document\nShutterlane.Document")},
        {AFX_IDS_APP_TITLE, QStringLiteral("Shutterlane")},
        {AFX_IDS_IDLEMESSAGE, QStringLiteral("-")},

        {ID_CAMERA_CONNECT, QStringLiteral("Try to connect a camera device.\nConnect")},
        {ID_CAMERA_CAPTURE, QStringLiteral("Start image capture.\nCapture")},
        {ID_CAMERA_RELEASEALL,
         QStringLiteral("Release every connected camera at the same moment.\nRelease all")},
        {ID_CAMERA_DISCONNECT, QStringLiteral("Disconnect and release a camera device.\nDisconnect")},
        {ID_CAMERA_TIMER, QStringLiteral("Start capture timer\nTimer")},
        {ID_VIEW_ALWAYSONTOP, QStringLiteral("Set the application windows always on to.\nAlways on top")},
        {ID_CAMERA_LIVEVIEW, QStringLiteral("Set the camera into the live view mode.\nLiveView")},
        {ID_FILE_RECORDLIVEVIEW, QStringLiteral("Start live view image recording\nRecord")},
        {ID_FILE_STOPRECORDLIVEVIEW, QStringLiteral("Stop live view recording.\nStop Record")},
        {ID_FILE_EDITIPTC, QStringLiteral("Open the IPTC editing dialog\nEdit IPTC")},

        {ID_VIEW_GRID, QStringLiteral("Show a rule-of-thirds grid over the live view.\nGrid")},
        {ID_VIEW_HISTOGRAM, QStringLiteral("Show the histogram of the live view.\nHistogram")},
        {ID_VIEW_PEAKING,
         QStringLiteral("Tint the sharp edges of the live view; the slider beside sets how sharp.\nFocus peaking")},
        {ID_VIEW_MAGNIFIER,
         QStringLiteral("A click in the live view shows that spot at 100% (wheel or + and - for 200% and 400%); "
                        "Escape or a second click returns. Ctrl+click moves the AF point.\nMagnifier")},
        {ID_VIEW_FULLSCREEN,
         QStringLiteral("Show the live view and the review alone, full screen; F11 or Escape returns.\nFull screen")},
        {ID_VIEW_REVIEW, QStringLiteral("Show or hide the review of the newest pictures.\nReview")},
        {ID_VIEW_DARKTHEME, QStringLiteral("Dark window colours around the pictures; remembered.\nDark theme")},

        // The framework's own prompts for its standard commands.
        {ID_APP_ABOUT, QStringLiteral("Display program information, version number and copyright\nAbout")},
        {ID_APP_EXIT, QStringLiteral("Quit the application; prompts to save documents\nExit")},
    };
    return table;
}

} // namespace

QString LoadResString(int id)
{
    // For an id that is not in the table, value returns an empty string and adds nothing to the
    // hash.
    return StringTable().value(id);
}

QString CommandPrompt(int id)
{
    const QString text = LoadResString(id);
    const int lineFeed = text.indexOf(QLatin1Char('\n'));
    // "Start capture timer\nTimer" has its line feed at index 19, so the first 19 characters are
    // the prompt. A text without a line feed, like the idle message "-", is all prompt.
    return lineFeed < 0 ? text : text.left(lineFeed);
}

QString CommandToolTip(int id)
{
    const QString text = LoadResString(id);
    const int lineFeed = text.indexOf(QLatin1Char('\n'));
    // The + 1 steps over the line feed itself: with the feed at index 19, the tool tip starts at
    // 20 and reads "Timer". Without a feed there is no tool tip, whereas CommandPrompt returns the
    // whole text.
    return lineFeed < 0 ? QString() : text.mid(lineFeed + 1);
}

const std::vector<CPopupMenuRes>& MainMenuResource()
{
    // A separator is {0, nullptr}, so a reader has to test Id before using Text. The part after
    // the tab is only text here; the working keys come from AcceleratorResource, so changing a
    // shortcut means editing both tables.
    static const std::vector<CPopupMenuRes> menu = {
        {"&File",
         {{ID_FILE_RECORDLIVEVIEW, "Record LiveView"},
          {ID_FILE_STOPRECORDLIVEVIEW, "Stop Record LiveView"},
          {0, nullptr},
          {ID_FILE_EDITIPTC, "Edit IPTC...\tCtrl + I"},
          {0, nullptr},
          {ID_FILE_CONFIG, "Config..."},
          {0, nullptr},
          {ID_APP_EXIT, "&Exit"}}},
        {"&Camera",
         {{ID_CAMERA_CONNECT, "&Connect"},
          {ID_CAMERA_DISCONNECT, "&Disconnect"},
          {0, nullptr},
          {ID_CAMERA_LIVEVIEW, "&Live View\tCtrl + L"},
          {0, nullptr},
          {ID_CAMERA_CAPTURE, "C&apture\tCtrl + C"},
          {ID_CAMERA_RELEASEALL, "&Release All\tCtrl + Shift + C"},
          {ID_CAMERA_AF, "&AF\tCtrl + A"},
          {0, nullptr},
          {ID_CAMERA_TIMER, "&Timer\tCtrl + T"}}},
        {"&View",
         {{ID_VIEW_ALWAYSONTOP, "&Always on top\tCtrl + M"},
          {0, nullptr},
          {ID_VIEW_GRID, "&Grid"},
          {ID_VIEW_HISTOGRAM, "&Histogram"},
          {ID_VIEW_PEAKING, "Focus &Peaking"},
          {ID_VIEW_MAGNIFIER, "&Magnifier"},
          {0, nullptr},
          {ID_VIEW_FULLSCREEN, "&Full Screen\tF11"},
          {ID_VIEW_REVIEW, "&Review"},
          {ID_VIEW_DARKTHEME, "&Dark Theme"}}},
        {"&Help",
         {{ID_HELP_CHECKFORUPDATES, "Check for updates..."},
          {0, nullptr},
          {ID_APP_ABOUT, "&About Shutterlane..."}}},
    };
    return menu;
}

// Each key may stand here once: Qt treats two enabled shortcuts with the same key in the same
// context as ambiguous and triggers neither normally. Each id listed also has a menu entry.
const std::vector<CAcceleratorRes>& AcceleratorResource()
{
    // Ctrl+A and Ctrl+I appear in menu texts but are not accelerators. F11,
    // full screen, and Ctrl+Shift+C, release all, are the keys added to the four.
    static const std::vector<CAcceleratorRes> table = {
        {"Ctrl+C", ID_CAMERA_CAPTURE},
        {"Ctrl+Shift+C", ID_CAMERA_RELEASEALL},
        {"Ctrl+L", ID_CAMERA_LIVEVIEW},
        {"Ctrl+T", ID_CAMERA_TIMER},
        {"Ctrl+M", ID_VIEW_ALWAYSONTOP},
        {"F11", ID_VIEW_FULLSCREEN},
    };
    return table;
}

const std::vector<CToolBarButtonRes>& ToolBarResource()
{
    // Each button's id also stands in the main menu, though not every menu command has a button:
    // Config, Exit, Review, Dark Theme and the update check are menu only. A separator has a null
    // Icon, so Id must be tested first. ID_CAMERA_AF has no entry in the string table, which makes
    // CommandToolTip return an empty text for its button.
    static const std::vector<CToolBarButtonRes> buttons = {
        {ID_CAMERA_CONNECT, ":/icons/connect.svg"},
        {ID_CAMERA_DISCONNECT, ":/icons/disconnect.svg"},
        {0, nullptr},
        {ID_CAMERA_CAPTURE, ":/icons/capture.svg"},
        {ID_CAMERA_RELEASEALL, ":/icons/releaseall.svg"},
        {ID_CAMERA_AF, ":/icons/autofocus.svg"},
        {ID_CAMERA_TIMER, ":/icons/timer.svg"},
        {0, nullptr},
        {ID_CAMERA_LIVEVIEW, ":/icons/liveview.svg"},
        {ID_FILE_RECORDLIVEVIEW, ":/icons/record.svg"},
        {ID_FILE_STOPRECORDLIVEVIEW, ":/icons/stoprecord.svg"},
        {0, nullptr},
        {ID_VIEW_GRID, ":/icons/grid.svg"},
        {ID_VIEW_HISTOGRAM, ":/icons/histogram.svg"},
        {ID_VIEW_PEAKING, ":/icons/peaking.svg"},
        {ID_VIEW_MAGNIFIER, ":/icons/magnifier.svg"},
        {ID_VIEW_FULLSCREEN, ":/icons/fullscreen.svg"},
        {0, nullptr},
        {ID_FILE_EDITIPTC, ":/icons/editiptc.svg"},
        {ID_VIEW_ALWAYSONTOP, ":/icons/alwaysontop.svg"},
        {0, nullptr},
        {ID_APP_ABOUT, ":/icons/about.svg"},
    };
    return buttons;
}
