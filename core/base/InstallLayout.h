#pragma once
#include <QString>

// Where the program finds what is delivered with it. In the build tree it all
// sits beside the executables (bin/mod, bin/gst, bin/countries_en.txt);
// installed, the executables are in <prefix>/bin and the rest in folders
// below <prefix> (InstallDirs.h). Each lookup takes the place beside the
// executable when that is there, else the installed place, so one binary
// serves both.

// The program's own camera module folder: <app>/mod, or <prefix>/lib/shutterlane/mod.
QString OwnModuleFolder();
// The folder of the program's GStreamer plugins (Reelfeed): <app>/gst, or the
// GStreamer plugin folder below <prefix>.
QString OwnPluginFolder();
// A data file delivered with the program (a country list): <app>/name, or
// <prefix>/share/shutterlane/name.
QString DataFilePath(const QString& name);
// The prefix the program is installed under: the executable's folder without
// its trailing "bin".
QString InstallPrefix();
