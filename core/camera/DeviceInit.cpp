/*
 * Searches for a camera by opening driver modules until one of them selects a source. The search
 * has two stages: the model remembered in the settings is tried in each folder, and if that yields
 * no source, the whole module table is scanned. Both stages share path, model and result, so the
 * closing step can read the feature flags from the table row that won. The settings and the log
 * come from the application context, while the open module stays in the control object passed in.
 */
#include "camera/DeviceInit.h"

#include "base/AppContext.h"
#include "camera/CameraModuleTable.h"
#include "camera/NKCamControl.h"

#include <QFileInfo>

namespace {

QString ModulePath(const QString& folder, const char* moduleFile)
{
    return folder + QLatin1Char('/') + QString::fromLatin1(moduleFile);
}

} // namespace

uint32_t InitDevice(CNKCamControl& camControl, CDeviceState& device)
{
    CAppSettings& settings = App().Settings;
    CLogFile& log = App().Log;

    camControl.CloseModule();
    log.Write("--> CShutterlaneView::InitDevice()");
    // Remains the answer when no module could be tried at all, for example with no folders
    // configured or no module file present.
    uint32_t result = ERROR_INVALID_DATA;
    const unsigned folderCount = settings.GetModuleFolderCount();

    const int32_t lastModel = settings.LastModelIndex;
    // An index outside the table, such as -1 or kCameraModuleCount, ends the search here, so the
    // table lookup below stays in range. The previous module is closed by then and device is left
    // as it was.
    if (lastModel < 0 || size_t(lastModel) >= kCameraModuleCount) {
        log.Write("<-- CShutterlaneView::InitDevice() returns %d", int(result));
        return result;
    }

    // The model used last time, in every folder until one opens.
    device.ModuleFile = QString::fromLatin1(CameraModuleTable[size_t(lastModel)].ModuleFile);
    QString path;
    for (unsigned i = 0; i < folderCount; ++i) {
        path = settings.GetModuleFolder(i) + QLatin1Char('/') + device.ModuleFile;
        log.Write("\t\tCShutterlaneView::InitDevice() test last used modul (%d) %s", int(i), path.toLocal8Bit().constData());
        if (!QFileInfo::exists(path)) {
            log.Write("\t\tCShutterlaneView::InitDevice() file not available %s", path.toLocal8Bit().constData());
            continue;
        }
        result = camControl.OpenModule(path);
        if (result == ERROR_SUCCESS) {
            // A module that opens but selects no source also ends this loop. Its error code then
            // starts the full scan below.
            result = camControl.SelectSource();
            break;
        }
        log.Write("\t\tCShutterlaneView::InitDevice() camcontrol init failed %d", int(result));
    }

    size_t model = size_t(lastModel);
    if (result != ERROR_SUCCESS) {
        log.Write("\t\tCShutterlaneView::InitDevice() test modul %s failed %d", path.toLocal8Bit().constData(), int(result));
        device.LiveViewSupported = 0;
        device.AfCaptureSupported = 0;
        device.RestartLiveView = 0;
        camControl.CloseModule();

        // Every catalogue row in every folder.
        bool found = false;
        // Rows are tried in table order, the remembered one included. With two folders, row 0 is
        // looked for in both before row 1 gets its turn.
        for (size_t j = 0; j < kCameraModuleCount && !found; ++j) {
            for (unsigned i = 0; i < folderCount; ++i) {
                path = ModulePath(settings.GetModuleFolder(i), CameraModuleTable[j].ModuleFile);
                log.Write("\t\tCShutterlaneView::InitDevice() test modul (%d) %s", int(i), path.toLocal8Bit().constData());
                if (!QFileInfo::exists(path)) {
                    log.Write("\t\tCShutterlaneView::InitDevice() file not available %s", path.toLocal8Bit().constData());
                    continue;
                }
                uint32_t r = camControl.OpenModule(path);
                if (r != ERROR_SUCCESS) {
                    // Kept so that a fruitless search returns the latest failure. A missing file
                    // does not change it.
                    result = r;
                    continue;
                }
                r = camControl.SelectSource();
                if (r == ERROR_SUCCESS) {
                    settings.LastModelIndex = int32_t(j);
                    device.ModuleFile = QString::fromLatin1(CameraModuleTable[j].ModuleFile);
                    model = j;
                    result = ERROR_SUCCESS;
                    found = true;
                    break;
                }
                log.Write("\t\tCShutterlaneView::InitDevice() test modul %s failed %d", path.toLocal8Bit().constData(), int(r));
                result = r;
            }
        }
        if (!found) {
            log.Write("<-- CShutterlaneView::InitDevice() returns %d", int(result));
            return result;
        }
    }

    // model is either the remembered index or the row where the scan stopped, and both were
    // checked against the table size.
    const CCameraModuleEntry& row = CameraModuleTable[model];
    device.LiveViewSupported = row.LiveView ? 1 : 0;
    device.AfCaptureSupported = row.AfCapture ? 1 : 0;
    log.Write("\t\tCShutterlaneView::InitDevice() test modul %s succeeded, LiveView %d, AF Capture %d",
              path.toLocal8Bit().constData(), device.LiveViewSupported, device.AfCaptureSupported);
    log.Write("<-- CShutterlaneView::InitDevice() returns %d", int(result));
    return result;
}
