#include "base/AppContext.h"
#include "app/ShutterlaneApp.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    // Without a display Qt would abort in its platform plugin; say what to do instead.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY") &&
        !qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) {
        std::fprintf(stderr,
                     "Shutterlane needs a display, and none was found (DISPLAY and WAYLAND_DISPLAY are not set).\n"
                     "Run it from a desktop session, or under a virtual display: xvfb-run -a ./scripts/run.sh\n");
        return 1;
    }
    QApplication application(argc, argv);
    // Wayland desktops match the window to its menu entry and icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.kestrova.Shutterlane"));
    CShutterlaneApp shutterlane(App());
    if (!shutterlane.InitInstance())
        return shutterlane.ExitInstance(1);
    return shutterlane.ExitInstance(application.exec());
}
