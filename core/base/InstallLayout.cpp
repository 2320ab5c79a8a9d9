/*
 * Builds the paths of the modules, plugins and data files delivered with the program. Each lookup
 * tests for the item beside the executable with QFileInfo and otherwise joins a folder from
 * InstallDirs.h to InstallPrefix. Installed paths are returned without a check that they exist.
 */
#include "base/InstallLayout.h"

#include "InstallDirs.h"
#include "base/AppSettings.h"

#include <QFileInfo>

namespace {

QString BesideOrInstalled(const QString& beside, const char* installedFolder, const QString& name = QString())
{
    const QString here = CAppSettings::GetAppFolder() + QLatin1Char('/') + beside;
    if (QFileInfo::exists(here))
        return here;
    QString installed = InstallPrefix() + QLatin1Char('/') + QLatin1String(installedFolder);
    if (!name.isEmpty())
        installed += QLatin1Char('/') + name;
    return installed;
}

} // namespace

QString InstallPrefix()
{
    const QString app = CAppSettings::GetAppFolder();
    // The macro is a string literal joined at compile time. With "bin", "/usr/bin" gives "/usr"; a
    // folder with another ending falls back to its parent, and one without a slash stays as it is.
    const QString bin = QStringLiteral("/" SHUTTERLANE_INSTALL_BINDIR);
    if (app.endsWith(bin))
        return app.chopped(bin.size());
    const qsizetype slash = app.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? app : app.left(slash);
}

QStringList OwnModuleFolders()
{
    const QString beside = CAppSettings::GetAppFolder() + QStringLiteral("/mod");
    if (QFileInfo::exists(beside))
        return {beside};
    const QString prefix = InstallPrefix() + QLatin1Char('/');
    return {prefix + QLatin1String(SHUTTERLANE_INSTALL_MODULEDIR),
            prefix + QLatin1String(SHUTTERLANE_INSTALL_SIMCAM_MODULEDIR)};
}

QString OwnPluginFolder()
{
    return BesideOrInstalled(QStringLiteral("gst"), SHUTTERLANE_INSTALL_PLUGINDIR);
}

QString DataFilePath(const QString& name)
{
    return BesideOrInstalled(name, SHUTTERLANE_INSTALL_DATADIR, name);
}
