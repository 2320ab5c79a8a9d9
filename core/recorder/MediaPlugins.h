#pragma once
#include <QString>

// The program's own GStreamer plugins (Reelfeed's frame source) are built
// into the executable's folder + "/gst"; an installed copy lives in the
// system plugin folder. At start-up, once GStreamer is initialised, the
// program adds its own folder to GStreamer's registry (RegisterOwnPlugins),
// so the build runs without installing.

// The executable's folder + "/gst".
QString GetPluginFolder();

// Scans a folder into GStreamer's registry. GStreamer must be initialised.
// False when the folder does not exist.
bool RegisterPluginFolder(const QString& folder);

// RegisterPluginFolder(GetPluginFolder()).
bool RegisterOwnPlugins();
