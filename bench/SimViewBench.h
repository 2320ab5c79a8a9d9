/*
 * Gives a benchmark a running capture view plus timing helpers. Open points the application-wide
 * settings at a temporary folder, loads the simulated module, resets it and only then creates the
 * view on the in-memory form. Set steers the simulation afterwards, and RunUntil keeps Qt events
 * flowing while a benchmark waits for a result.
 */
#pragma once
// A capture view on a form without widgets, connected to the simulated camera
// of the build's mod folder, with the settings store and the capture folder
// in a temporary folder: the logic shutterlane-cli and the window drive.
#include "base/AppContext.h"
#include "sim/SimCameraControl.h"
#include "app/Resources.h"
#include "view/FormIds.h"
#include "MemoryForm.h"
#include "view/ShutterlaneView.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <memory>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes its values by copy, so sorting leaves the caller's order alone. An even count averages the
// middle two: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives 2.5.
inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double Min(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

inline double Max(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Runs the event loop until done() or the time limit.
template <typename Done> bool RunUntil(Done done, int limitMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(1);
    // The loop is the context object, so a limit still pending after an early quit is dropped with
    // it.
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    // Asked once more because the time limit also ends the loop; false means the condition still
    // does not hold.
    return done();
}

// Notes when the first block of a transfer arrived (the view enables its
// progress bar there).
class CTimingForm : public CMemoryForm
{
public:
    void SetEnabled(int id, bool enabled) override
    {
        CMemoryForm::SetEnabled(id, enabled);
        // Each later enabling overwrites the time, so read it before the next transfer.
        if (id == IDC_TRANSFER_PROGRESS && enabled)
            FirstBlock = Clock::now();
    }
    Clock::time_point FirstBlock;
};

class CSimView
{
public:
    // Call after the QCoreApplication exists.
    bool Open()
    {
        if (!Dir.isValid())
            return false;
        Shots = Dir.filePath(QStringLiteral("shots"));
        QDir().mkpath(Shots);
        CAppSettings& s = App().Settings;
        s.SetImageFolder(Shots);
        s.SetImagePrefix(QStringLiteral("img-"));
        s.LastModelIndex = 0;
        s.ModuleFolders = QStringList{CAppSettings::GetAppFolder() + QStringLiteral("/mod")};
        s.WriteIPTCBibble4 = 0;
        s.TriggerCOMPort = 0;
        s.SetJournalFile(Dir.filePath(QStringLiteral("journal.sqlite")));

        const QString module = CAppSettings::GetAppFolder() + QStringLiteral("/mod/Type0006.md3");
        // This handle is held from before the view exists until after it is destroyed, so Sim
        // stays callable throughout.
        Module = dlopen(QFile::encodeName(module).constData(), RTLD_NOW);
        if (!Module) {
            std::fprintf(stderr, "cannot load %s: %s\n", qPrintable(module), dlerror());
            return false;
        }
        Sim = reinterpret_cast<SimCameraControlProc>(dlsym(Module, SIM_CAMERA_CONTROL_NAME));
        if (!Sim)
            return false;
        Sim("Reset", "1");
        Sim("BatteryDrainSeconds", "0");
        View = std::make_unique<CShutterlaneView>(Form);
        View->OnInitialUpdate();
        if (!View->Session.CamControl.IsSourceSelected()) {
            std::fprintf(stderr, "the simulated camera was not found\n");
            return false;
        }
        return true;
    }

    ~CSimView()
    {
        // Also runs after a failed Open, hence the null checks. The view goes before the module
        // handle is closed.
        if (View) {
            View->OnDestroy();
            View.reset();
        }
        if (Module)
            dlclose(Module);
    }

    // False before a successful lookup of Sim, or when the simulation returns non-zero.
    bool Set(const char* key, const char* value) { return Sim && Sim(key, value) == 0; }

    // Declared first and so destroyed last: the folder outlives the form and view.
    QTemporaryDir Dir;
    QString Shots;
    CTimingForm Form;
    std::unique_ptr<CShutterlaneView> View;
    void* Module = nullptr;
    SimCameraControlProc Sim = nullptr;
};

} // namespace bench
