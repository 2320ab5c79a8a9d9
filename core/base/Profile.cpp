/*
 * Opens the settings store and reads and writes single values under "section/name" keys. The
 * readers take a value in whatever form QSettings returns it and give the caller's fallback when
 * the key is missing; the writers leave saving to QSettings.
 */
#include "base/Profile.h"

#include <limits>

std::unique_ptr<QSettings> OpenProfile()
{
    return std::make_unique<QSettings>(QStringLiteral("Kestrova"), QStringLiteral("Shutterlane"));
}

static QString Key(const QString& section, const QString& name)
{
    return section + QLatin1Char('/') + name;
}

int32_t ReadProfileInt(QSettings& profile, const QString& section, const QString& name,
                       int32_t fallback)
{
    const QVariant value = profile.value(Key(section, name));
    if (!value.isValid())
        return fallback;
    bool ok = false;
    // Going through text accepts a stored number as well as a string such as " 42 ".
    const qlonglong number = value.toString().trimmed().toLongLong(&ok);
    // Stored DWORDs may come back as unsigned 32-bit values; anything wider keeps the fallback.
    if (!ok || number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<uint32_t>::max())
        return fallback;
    // Keeps the low 32 bits: 4294967295 becomes -1, while -5 stays -5.
    return int32_t(uint32_t(quint64(number)));
}

QString ReadProfileString(QSettings& profile, const QString& section, const QString& name,
                          const QString& fallback)
{
    const QVariant value = profile.value(Key(section, name));
    if (!value.isValid())
        return fallback;
    // QSettings returns an INI value with unquoted commas as a list; joining it restores one text.
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

void WriteProfileInt(QSettings& profile, const QString& section, const QString& name, int32_t value)
{
    profile.setValue(Key(section, name), value);
}

void WriteProfileString(QSettings& profile, const QString& section, const QString& name,
                        const QString& value)
{
    profile.setValue(Key(section, name), value);
}
