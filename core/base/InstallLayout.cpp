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
    const QString bin = QStringLiteral("/" SHUTTERLANE_INSTALL_BINDIR);
    if (app.endsWith(bin))
        return app.chopped(bin.size());
    const qsizetype slash = app.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? app : app.left(slash);
}

QString OwnModuleFolder()
{
    return BesideOrInstalled(QStringLiteral("mod"), SHUTTERLANE_INSTALL_MODULEDIR);
}

QString OwnPluginFolder()
{
    return BesideOrInstalled(QStringLiteral("gst"), SHUTTERLANE_INSTALL_PLUGINDIR);
}

QString DataFilePath(const QString& name)
{
    return BesideOrInstalled(name, SHUTTERLANE_INSTALL_DATADIR, name);
}
