#include "recorder/MediaPlugins.h"

#include "base/AppSettings.h"
#include "base/InstallLayout.h"

#include <QDir>
#include <QFile>
#include <gst/gst.h>

QString GetPluginFolder()
{
    return OwnPluginFolder();
}

bool RegisterPluginFolder(const QString& folder)
{
    if (!gst_is_initialized() || !QDir(folder).exists())
        return false;
    // The answer only says whether the registry changed; a folder scanned
    // before changes nothing and is still registered.
    gst_registry_scan_path(gst_registry_get(), QFile::encodeName(folder).constData());
    return true;
}

bool RegisterOwnPlugins()
{
    return RegisterPluginFolder(GetPluginFolder());
}
