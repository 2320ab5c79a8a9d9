#include "iptc/CountryList.h"

#include "base/AppSettings.h"
#include "base/InstallLayout.h"

#include <QFile>
#include <QStringDecoder>

#include <langinfo.h>

QString CountryFilePath(int countryLanguage)
{
    return DataFilePath(countryLanguage == 2 ? QStringLiteral("countries_de.txt") : QStringLiteral("countries_en.txt"));
}

QString DecodeLocaleText(const QByteArray& bytes)
{
    // Qt takes the plain C locale for UTF-8 as well; any other character set
    // of the locale is converted for real.
    const QByteArray codeset = nl_langinfo(CODESET);
    if (codeset.isEmpty() || codeset == "UTF-8" || codeset == "ANSI_X3.4-1968")
        return QString::fromUtf8(bytes);
    QStringDecoder decoder(codeset.constData());
    if (!decoder.isValid())
        return QString::fromLocal8Bit(bytes);
    return decoder.decode(bytes);
}

QList<CountryEntry> ReadCountryFile(const QString& path)
{
    QList<CountryEntry> countries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return countries;

    const QByteArray content = file.readAll();
    for (QByteArray raw : content.split('\n')) {
        // Lines ended CR LF read the same as lines ended LF.
        if (raw.endsWith('\r'))
            raw.chop(1);
        if (raw.isEmpty() || raw.startsWith('#'))
            continue;
        const QString line = DecodeLocaleText(raw);
        const qsizetype comma = line.indexOf(QLatin1Char(','));
        if (comma < 0)
            countries.append({line.trimmed(), QString()});
        else
            countries.append({line.left(comma).trimmed(), line.mid(comma + 1).trimmed()});
    }
    return countries;
}
