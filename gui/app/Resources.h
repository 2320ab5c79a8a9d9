#pragma once
#include <QString>
#include <vector>

// The program's resource identifiers and the texts behind them: menu 128, its
// accelerators, tool bar 128 and the string table. The window builds its menu,
// shortcuts and tool bar from these tables, so every command keeps its number.

constexpr int IDR_MAINFRAME = 128;              // menu, accelerators, icon, tool bar

constexpr int IDP_OLE_INIT_FAILED = 100;
constexpr int IDP_SOCKETS_INIT_FAILED = 104;

constexpr int ID_CAMERA_CONNECT = 32772;
constexpr int ID_CAMERA_CAPTURE = 32773;
constexpr int ID_CAMERA_DISCONNECT = 32777;
constexpr int ID_CAMERA_TIMER = 32779;
constexpr int ID_VIEW_ALWAYSONTOP = 32785;
constexpr int ID_CAMERA_LIVEVIEW = 32791;
constexpr int ID_FILE_RECORDLIVEVIEW = 32796;
constexpr int ID_FILE_STOPRECORDLIVEVIEW = 32797;
constexpr int ID_FILE_EDITIPTC = 32806;
constexpr int ID_HELP_CHECKFORUPDATES = 32807;
constexpr int ID_FILE_CONFIG = 32808;
constexpr int ID_CAMERA_AF = 32809;

// The live view aids, each a toggle of the View menu and the tool bar.
constexpr int ID_VIEW_GRID = 32850;
constexpr int ID_VIEW_HISTOGRAM = 32851;
constexpr int ID_VIEW_PEAKING = 32852;
constexpr int ID_VIEW_MAGNIFIER = 32853;
// The live view and the review alone, full screen (F11); the review dock
// shown or hidden; the dark theme, remembered.
constexpr int ID_VIEW_FULLSCREEN = 32854;
constexpr int ID_VIEW_REVIEW = 32855;
constexpr int ID_VIEW_DARKTHEME = 32856;
// Every connected camera released at once (two or more connected).
constexpr int ID_CAMERA_RELEASEALL = 32857;

// The framework's standard commands and strings.
constexpr int ID_FILE_NEW = 57600;
constexpr int ID_FILE_OPEN = 57601;
constexpr int ID_APP_ABOUT = 57664;
constexpr int ID_APP_EXIT = 57665;
constexpr int AFX_IDS_APP_TITLE = 57344;
constexpr int AFX_IDS_IDLEMESSAGE = 57345;

// A string of the table, or an empty text when the id has none.
QString LoadResString(int id);
// The two halves of a command's string: the status bar prompt before the line
// feed, the tool tip after it. Both empty for a command without a string.
QString CommandPrompt(int id);
QString CommandToolTip(int id);

// One entry of a pop-up menu; Id 0 is a separator. The text keeps its "&"
// mnemonic and, after a tab, the shortcut text the menu shows.
struct CMenuItemRes
{
    int Id;
    const char* Text;
};

struct CPopupMenuRes
{
    const char* Text;
    std::vector<CMenuItemRes> Items;
};

// Menu 128, top to bottom.
const std::vector<CPopupMenuRes>& MainMenuResource();

// Accelerator table 128: the key in Qt's portable key sequence notation.
struct CAcceleratorRes
{
    const char* Key;
    int Id;
};
const std::vector<CAcceleratorRes>& AcceleratorResource();

// Tool bar 128, left to right; Id 0 is a separator. Icon is the path of the
// button's picture in the program's Qt resources.
struct CToolBarButtonRes
{
    int Id;
    const char* Icon;
};
const std::vector<CToolBarButtonRes>& ToolBarResource();

// Size of a tool bar button's picture in pixels.
constexpr int kToolBarButtonWidth = 16;
constexpr int kToolBarButtonHeight = 15;

// The program's icon in the Qt resources.
constexpr const char* kMainFrameIcon = ":/icons/shutterlane.svg";
