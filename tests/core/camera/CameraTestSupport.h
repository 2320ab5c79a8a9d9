#pragma once
// Helpers for the camera control tests: the simulated camera built into the
// build tree's module folder, reset before each test, and the log file.
#include "HeldSimCamera.h"
#include "Version.h"
#include "base/AppContext.h"
#include "camera/MaidCommands.h"
#include "camera/NKCamControl.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>


// Counts what a camera control reports, and on which thread.
class CEventCounter : public ICamControlEvents
{
public:
    explicit CEventCounter(CNKCamControl& control) : Control(control) { Control.SetEvents(this); }
    ~CEventCounter() override { Control.SetEvents(nullptr); }
    void OnTransferBegin() override { ++Begins; }
    void OnTransferEnd(const CTransferResult&) override { ++Ends; }
    void OnTransferProgress(uint32_t, uint32_t) override { ++Progress; }
    void OnSourceRemoved() override
    {
        ++SourceRemoved;
        RemovedOnThread = QThread::currentThread();
    }
    std::atomic<int> Begins{0}, Ends{0}, Progress{0}, SourceRemoved{0};
    std::atomic<QThread*> RemovedOnThread{nullptr};

private:
    CNKCamControl& Control;
};

// Keeps the simulated module loaded for the whole test (so its settings
// survive the control's unloading), resets it, shortens the waits and turns
// the log on into a temporary file.
class CSimCameraTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LogDir.isValid());
        ASSERT_TRUE(SimCamera.Load()) << SimCamera.Error;
        SimCamera("CaptureDelayMs", "10");
        SetCompletionTimeoutMs(2000);
        SavedFolders = App().Settings.ModuleFolders;
        SavedModel = App().Settings.LastModelIndex;
        App().Settings.EnableLogfile = 1;
        App().Settings.SetLogfilePath(LogDir.filePath(QStringLiteral("log.txt")));
    }

    void TearDown() override
    {
        App().Settings.EnableLogfile = 0;
        App().Settings.SetLogfilePath(QString());
        App().Settings.ModuleFolders = SavedFolders;
        App().Settings.LastModelIndex = SavedModel;
        SetCompletionTimeoutMs(0);
        SimCamera.Release();
    }

    int Sim(const char* key, const char* value = nullptr) { return SimCamera(key, value); }

    // The log's messages, without the time stamp in front.
    QStringList LogLines()
    {
        QFile f(LogDir.filePath(QStringLiteral("log.txt")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        static const QRegularExpression head(QStringLiteral("^[^(]*\\([^)]*\\): "));
        for (QString line : QString::fromLocal8Bit(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            lines << line.remove(head);
        return lines;
    }
    void ClearLog() { QFile::remove(LogDir.filePath(QStringLiteral("log.txt"))); }

    // Opens the simulated camera straight from the build tree and selects its source.
    void Connect(CNKCamControl& control)
    {
        ASSERT_EQ(control.OpenModule(SimModulePath()), ERROR_SUCCESS);
        ASSERT_EQ(control.SelectSource(), ERROR_SUCCESS);
    }

    QTemporaryDir LogDir;
    CHeldSimCamera SimCamera;
    QStringList SavedFolders;
    int32_t SavedModel = 0;
};
