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
        GError* error = nullptr;
        ASSERT_TRUE(gst_init_check(nullptr, nullptr, &error)) << (error ? error->message : "");
        ASSERT_TRUE(RegisterOwnPlugins()) << GetPluginFolder().toStdString() << " is missing";
    }
};
