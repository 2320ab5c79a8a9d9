#include "app/ShutterlaneApp.h"

#include "app/AboutDlg.h"
#include "base/AppContext.h"
#include "app/HyperLink.h"
#include "app/MainFrame.h"
#include "base/Startup.h"
#include "app/Resources.h"
#include "view/CamerasPane.h"
#include "view/CaptureForm.h"
#include "view/JournalTools.h"
#include "view/LiveViewTools.h"
#include "view/ShutterlaneView.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>

CShutterlaneApp::CShutterlaneApp(CAppContext& context, IPrompt* prompt)
    : Context(context), InstalledPrompt(prompt ? prompt : &MessageBoxPrompt), InitMedia([] { return InitMediaFramework(); })
{
}

CShutterlaneApp::~CShutterlaneApp()
{
    Frame.reset();
    if (&Prompt() == InstalledPrompt)
        SetPrompt(nullptr);
}

bool CShutterlaneApp::InitInstance()
{
    // Message boxes go through the window from the first step on.
    SetPrompt(InstalledPrompt);

    // Without the media framework the program cannot run: its failure ends
    // the program with the initialisation message, before anything is read or
    // logged.
    if (!InitMedia()) {
        Prompt().Show(LoadResString(IDP_OLE_INIT_FAILED), LoadResString(AFX_IDS_APP_TITLE), PromptIcon::Warning,
                      PromptButtons::Ok);
        return false;
    }

    // The settings store is the profile of company "Kestrova", application
    // "Shutterlane".
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QCoreApplication::setApplicationName(LoadResString(AFX_IDS_APP_TITLE));
    QCoreApplication::setApplicationVersion(CAppSettings::GetProductVersion());

    Context.Settings.Load();
    SettingsLoaded = true;
    Context.Log.Reset();
    WriteStartupLog(Context);

    Frame = std::make_unique<CMainFrame>();
    connect(Frame->CommandAction(ID_APP_ABOUT), &QAction::triggered, this, &CShutterlaneApp::OnAppAbout);
    connect(Frame->CommandAction(ID_HELP_CHECKFORUPDATES), &QAction::triggered, this,
            &CShutterlaneApp::OnCheckForUpdates);
    // Exit closes the main window, which ends the program.
    connect(Frame->CommandAction(ID_APP_EXIT), &QAction::triggered, Frame.get(), &QWidget::close);

    // The capture view fills the frame; its initial update searches for a camera.
    auto* form = new CCaptureForm;
    Frame->SetView(form);
    form->ConnectCommands(*Frame);
    // The review pane beside it and the live view aids on its live view.
    InstallReviewAndAids(*Frame, *form);
    InstallJournalParts(*Frame, *form);
    // The Cameras dock, shown while several cameras are connected.
    InstallCamerasDock(*Frame, *form);
    form->InitialUpdate();

    Frame->ActivateFrame();
    return true;
}

int CShutterlaneApp::ExitInstance(int exitCode)
{
    // The window (and with it the view) goes first, so that everything it
    // changed is in the record when it is saved.
    Frame.reset();
    // A start that failed before the settings were read leaves the stored
    // ones alone rather than overwrite them with an empty record.
    if (SettingsLoaded)
        Context.Settings.Save();
    return exitCode;
}

void CShutterlaneApp::OnAppAbout()
{
    CAboutDlg dialog(Frame.get());
    dialog.exec();
}

void CShutterlaneApp::OnCheckForUpdates()
{
    // The wait cursor stays while the server is asked, not over the answer.
    RunUpdateCheckCommand(UpdateCheck, CAppSettings::GetProductVersion(), &CHyperLink::OpenUrl, [](bool busy) {
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    });
}
