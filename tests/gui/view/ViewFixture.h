#pragma once
// A capture view on a memory form, connected to the simulated camera module
// loaded from the build's mod folder, with a capture folder and a log file in
// a temporary folder.
#include "base/AppContext.h"
#include "base/Messages.h"
#include "base/Profile.h"
#include "camera/MaidCommands.h"
#include "HeldSimCamera.h"
#include "app/Resources.h"
#include "MemoryForm.h"
#include "view/ShutterlaneView.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

class ViewFixture : public ::testing::Test
{
protected:
    QTemporaryDir Dir;
    QString Shots;
    CMemoryForm Form;
    CRecordingPrompt Prompts;
    std::unique_ptr<CShutterlaneView> View;
    CHeldSimCamera Sim;

    void SetUp() override
    {
        Shots = Dir.filePath("shots");
        ASSERT_TRUE(QDir().mkpath(Shots));
        CAppSettings& s = App().Settings;
        s.SetImageFolder(Shots);
        s.SetImagePrefix("img-");
        s.LastModelIndex = 0;
        s.ModuleFolders = QStringList{CAppSettings::GetAppFolder() + "/mod"};
        s.EnableLogfile = 1;
        s.SetLogfilePath(Dir.filePath("log.txt"));
        s.WriteIPTCBibble4 = 0;
        s.TriggerCOMPort = 0;
        s.DurationTriggerCOMPort = 1000;
        s.SetUsedCOMPort(QString());

        // Hold the module so its settings can be reset before the view opens it.
        ASSERT_TRUE(Sim.Load()) << Sim.Error;
        Sim("CaptureDelayMs", "5");
        Sim("BatteryDrainSeconds", "0");

        Form.At(IDC_LIVEVIEW_PLACEHOLDER).Rect = QRect(440, 14, 1, 1);
        View = std::make_unique<CShutterlaneView>(Form);
        View->OnInitialUpdate();
        ASSERT_TRUE(View->Session.CamControl.IsSourceSelected());
    }

    void TearDown() override
    {
        if (View) {
            View->OnDestroy();
            View.reset();
        }
        App().Settings.EnableLogfile = 0;
        Sim.Release();
    }

    void SetSim(const char* key, const char* value) { ASSERT_EQ(Sim(key, value), 0) << key; }

    // Runs the camera poll, as its timer does, until done() (at most timeoutMs).
    template <typename Done> bool PollUntil(Done done, int timeoutMs = 10000)
    {
        return RunEventsUntil([&] {
            View->OnTimer(TIMER_CAMERA_POLL);
            QCoreApplication::processEvents();
            return done();
        }, timeoutMs);
    }
    bool PollUntilSaved(uint32_t count, int timeoutMs = 10000)
    {
        return PollUntil([&] { return View->Session.CamControl.ImagesSaved >= count; }, timeoutMs);
    }
    // Polls for a while whatever happens (for transfers that must fail).
    void PollFor(int ms) { PollUntil([] { return false; }, ms); }

    // Switches the serial trigger on for the port, with the line changes
    // going to the test's driver, as the user does in the form.
    void EnableTrigger(const char* port, ISerialLineDriver& lines, const char* durationMs)
    {
        View->Session.Series.SerialPort.SetLineDriver(&lines);
        App().Settings.SetUsedCOMPort(port);
        Form.SetChecked(IDC_TRIGGER, true);
        View->OnTriggerClicked();
        Form.SetText(IDC_TRIGGER_DURATION, durationMs);
        View->OnTriggerDurationChanged();
    }

    QStringList ShotFiles() const { return QDir(Shots).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    QString ShotPath(const QString& name) const { return Shots + "/" + name; }
    QByteArray LogText() const
    {
        QFile f(Dir.filePath("log.txt"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void Touch(const QString& name, const QByteArray& content = "old")
    {
        QFile f(ShotPath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
};
