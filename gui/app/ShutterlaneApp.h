#pragma once
#include "app/MessageBoxPrompt.h"
#include "UpdateCheck.h"

#include <QObject>
#include <functional>
#include <memory>

class CAppContext;
class CMainFrame;

// The application object: runs the start-up sequence (media framework,
// settings, log, the main window) and the shut-down sequence (settings saved),
// and handles the application-level commands. The settings and the log are
// those of the process-wide context it is given.
class CShutterlaneApp : public QObject
{
    Q_OBJECT
public:
    // prompt: the message boxes to use from start-up on; null installs the
    // window's own QMessageBox prompt.
    explicit CShutterlaneApp(CAppContext& context, IPrompt* prompt = nullptr);
    ~CShutterlaneApp() override;

    // The media framework's initialisation, the first start-up step;
    // replaceable so that its failure can be shown.
    using MediaInit = std::function<bool()>;
    void SetMediaInit(MediaInit init) { InitMedia = std::move(init); }

    // The start-up sequence; false ends the program before the event loop runs.
    bool InitInstance();
    // The shut-down sequence once the main window has closed: the window is
    // destroyed, then the settings are saved. Returns exitCode.
    int ExitInstance(int exitCode = 0);

    CMainFrame* MainFrame() const { return Frame.get(); }

public Q_SLOTS:
    // Command 57664: the About box, modal.
    void OnAppAbout();
    // Command 32807: the update check, with its answer to the user.
    void OnCheckForUpdates();

public:
    // The update-check record; its version file address is fixed here.
    CUpdateCheck UpdateCheck{UpdateVersionFileAddress()};

private:
    CAppContext& Context;
    CMessageBoxPrompt MessageBoxPrompt;
    IPrompt* InstalledPrompt;
    MediaInit InitMedia;
    std::unique_ptr<CMainFrame> Frame;
    bool SettingsLoaded = false;
};
