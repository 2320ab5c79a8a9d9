/*
 * Starts GStreamer and writes the opening log lines. Plugin registration needs a running
 * GStreamer, so it follows a successful gst_init_check.
 */
#include "base/Startup.h"

#include "base/AppContext.h"
#include "recorder/MediaPlugins.h"

#include <gst/gst.h>

bool InitMediaFramework(QString* error)
{
    GError* failure = nullptr;
    if (gst_init_check(nullptr, nullptr, &failure)) {
        // Reelfeed is found in the program's own plugin folder without installing.
        RegisterOwnPlugins();
        return true;
    }
    // The caller may pass no error text, and GStreamer may fail without giving details; the
    // message is then empty. The GError belongs to this function and is freed after its text is
    // copied.
    if (error)
        *error = QString::fromUtf8(failure ? failure->message : "");
    if (failure)
        g_error_free(failure);
    return false;
}

void WriteStartupLog(CAppContext& context)
{
    CAppSettings& settings = context.Settings;
    context.Log.Write("Shutterlane Version: %s", CAppSettings::GetProductVersion().toLocal8Bit().constData());
    context.Log.Write("Available ComPorts: count: %d, current %s", int(settings.ComPorts.size()),
                      settings.GetUsedCOMPort().toLocal8Bit().constData());
    for (int i = 0; i < settings.ComPorts.size(); ++i)
        context.Log.Write("\t\t Port %d: %s", i, settings.ComPorts.at(i).toLocal8Bit().constData());
}
