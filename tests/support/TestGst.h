#pragma once
#include <gtest/gtest.h>
#include <gst/gst.h>

#include "recorder/MediaPlugins.h"

// GStreamer with the program's own plugin folder, as the program starts it.
class CGstEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
#ifdef __SANITIZE_ADDRESS__
        // The plugin scanner is not sanitised and cannot load sanitised
        // plugins: scan in this process instead.
        g_setenv("GST_REGISTRY_FORK", "no", TRUE);
#endif
        GError* error = nullptr;
        ASSERT_TRUE(gst_init_check(nullptr, nullptr, &error)) << (error ? error->message : "");
        ASSERT_TRUE(RegisterOwnPlugins()) << GetPluginFolder().toStdString() << " is missing";
    }
};
