/*
 * Decides when live view recording may start or stop, and carries out both commands on a recorder
 * the caller passes in. The shorter RecordLiveView overloads funnel into the four-argument one,
 * which checks the folder, gives the recorder its path and then starts it. Nothing is stored here:
 * whether a recording runs is always asked of the recorder.
 */
#include "recorder/LiveViewRecording.h"

#include "base/AppContext.h"
#include "base/Prompt.h"

#include <QFile>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <cmath>

bool IsRecordLiveViewEnabled(bool sourceOpen, bool liveViewOn, double liveViewFrameRate,
                             const CBaseRecorder& recorder)
{
    return sourceOpen && liveViewOn && liveViewFrameRate > 0 && !recorder.IsRecording();
}

bool IsStopRecordLiveViewEnabled(const CBaseRecorder& recorder)
{
    return recorder.IsRecording();
}

double LiveViewRecordRate(double liveViewFramesPerSecond)
{
    // Written as a negated comparison so that NaN, like zero and negative rates, also gets the
    // default.
    if (!(liveViewFramesPerSecond > 0))
        return kRecordFramesPerSecond;
    // Rounding comes before the clamp: 29.97 gives 30, 0.3 rounds to 0 and is raised to 1, and 120
    // is cut to 60.
    return std::clamp(std::round(liveViewFramesPerSecond), 1.0, kMaxRecordFramesPerSecond);
}

HRESULT RecordLiveView(CBaseRecorder& recorder, const QString& captureFolder)
{
    // The 0 is never read, because the rate only counts when the flag is true.
    return RecordLiveView(recorder, captureFolder, false, 0);
}

HRESULT RecordLiveView(CBaseRecorder& recorder, const QString& captureFolder, bool atLiveViewRate,
                       double liveViewFramesPerSecond)
{
    App().Log.Write("--> CShutterlaneView::OnDateiRecordliveview()");
    // This stays the result for each folder refusal, since only the start overwrites it.
    HRESULT hr = E_INVALIDARG;
    // A return inside the lambda leaves only the lambda, so the closing log line is written on
    // every refusal too.
    [&] {
        if (captureFolder.isEmpty()) {
            ShowError(QStringLiteral("Can't record live view!\n\nNo capture folder selected."));
            App().Log.Write(
                "t\tCShutterlaneView::OnDateiRecordliveview() Can't record live view! No capture folder selected.");
            return;
        }
        const boost::filesystem::path folder(QFile::encodeName(captureFolder).toStdString());
        boost::system::error_code error;
        // With an error code passed, a failed lookup doesn't throw but yields false, so an
        // unreadable path is reported as missing.
        if (!boost::filesystem::exists(folder, error)) {
            ShowError(QStringLiteral("Can't record live view!\n\nThe capture folder doesn't exists."));
            App().Log.Write("t\tCShutterlaneView::OnDateiRecordliveview() Can't record live view! The capture "
                            "folder doesn't exists.");
            return;
        }
        if (!boost::filesystem::is_directory(folder, error)) {
            ShowError(QStringLiteral("Can't record live view!\n\nThe capture folder is not a valid folder."));
            App().Log.Write("t\tCShutterlaneView::OnDateiRecordliveview() Can't record live view! The capture "
                            "folder is not a valid folder.");
            return;
        }

        const QString outputPath = captureFolder + QLatin1Char('/') + kRecordFileName;
        // The path is set only after the folder checks, so a refusal leaves the recorder's earlier
        // path untouched.
        recorder.SetOutputPath(outputPath);
        App().Log.Write("t\tCShutterlaneView::OnDateiRecordliveview() Start record %s.", qPrintable(outputPath));

        hr = atLiveViewRate ? recorder.StartRecording(kRecordWidth, kRecordHeight, kRecordBitDepth,
                                                      LiveViewRecordRate(liveViewFramesPerSecond),
                                                      ERecordTiming::ArrivalTime)
                            : recorder.StartRecording(kRecordWidth, kRecordHeight, kRecordBitDepth,
                                                      kRecordFramesPerSecond);
        if (FAILED(hr)) {
            App().Log.Write("t\tCShutterlaneView::OnDateiRecordliveview() Start record failed 0x%X.", hr);
            ShowError(QString::asprintf("Start record failed!\n\nError: 0x%08X", unsigned(hr)));
        }
    }();
    App().Log.Write("<-- CShutterlaneView::OnDateiRecordliveview()");
    return hr;
}

HRESULT RecordLiveView(CBaseRecorder& recorder)
{
    // Goes through the two-argument overload, so it records at the fixed rate.
    return RecordLiveView(recorder, App().Settings.GetImageFolder());
}

void StopRecordLiveView(CBaseRecorder& recorder)
{
    if (recorder.IsRecording())
        recorder.StopRecording();
}
