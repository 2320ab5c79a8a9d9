#pragma once
#include <QString>

// The program's own GStreamer plugins (Reelfeed's frame source) are built
// into the executable's folder + "/gst"; an installed copy lives in the
// GStreamer plugin folder below the install prefix (the system's plugin
// folder when installed under /usr). At start-up, once GStreamer is
// initialised, the program adds its own folder to GStreamer's registry
// (RegisterOwnPlugins), so the build and an install under any prefix run
// without GStreamer being told.

// OwnPluginFolder(): the executable's folder + "/gst", or the installed one.
QString GetPluginFolder();

// Scans a folder into GStreamer's registry. GStreamer must be initialised.
// False when the folder does not exist.
bool RegisterPluginFolder(const QString& folder);

// RegisterPluginFolder(GetPluginFolder()).
bool RegisterOwnPlugins();
