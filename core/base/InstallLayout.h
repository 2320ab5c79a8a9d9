#pragma once
#include <QString>
#include <QStringList>

// Where the program finds what is delivered with it. In the build tree it all
// sits beside the executables (bin/mod, bin/gst, bin/countries_en.txt);
// installed, the executables are in <prefix>/bin and the rest in folders
// below <prefix> (InstallDirs.h). Each lookup takes the place beside the
// executable when that is there, else the installed place, so one binary
// serves both.

// The program's own camera module folders, searched after the system ones:
// <app>/mod in the build tree; installed, the folder of the real camera
// modules and then the simulated camera's (<prefix>/lib/shutterlane/modules,
// <prefix>/lib/shutterlane/simcam), one per package.
QStringList OwnModuleFolders();
// The folder of the program's GStreamer plugins (Reelfeed): <app>/gst, or the
// GStreamer plugin folder below <prefix>.
QString OwnPluginFolder();
// A data file delivered with the program (a country list): <app>/name, or
// <prefix>/share/shutterlane/name.
QString DataFilePath(const QString& name);
// The prefix the program is installed under: the executable's folder without
// its trailing "bin".
QString InstallPrefix();
