// The settings store as another program version, a hand edit or a damaged
// disk may leave it: values of the wrong type or of absurd size, or a file of
// any bytes. Loading keeps every setting usable, and a save of what was
// loaded loads back unchanged.
#include "FuzzSupport.h"

#include "app/Profile.h"

#include <QRect>
#include <QSettings>
#include <QVariant>

namespace {

const char* const kNames[] = {
    "config/ImageFolder", "config/ImagePrefix", "config/LastModelIndex", "config/WriteIPTCBibble4",
    "config/IPTCCountryLanguage", "config/EnableLogfile", "config/LogfilePath", "config/UsedCOMPort",
    "config/DurationTriggerCOMPort", "config/TriggerCOMPort", "defiptc/Caption", "defiptc/Keywords",
    "defiptc/ByLineTitle", "defiptc/City", "defiptc/Country", "defiptc/CountryCode",
};

struct CReader
{
    const uint8_t* Data;
    size_t Size;
    size_t Pos = 0;
    uint8_t Byte() { return Pos < Size ? Data[Pos++] : 0; }
    QByteArray Bytes(size_t n)
    {
        n = std::min(n, Size - Pos);
        QByteArray b(reinterpret_cast<const char*>(Data + Pos), qsizetype(n));
        Pos += n;
        return b;
    }
};

QVariant ChooseValue(CReader& in)
{
    const uint8_t kind = in.Byte() % 10;
    const QByteArray bytes = in.Bytes(in.Byte());
    switch (kind) {
    case 0: return QString::fromUtf8(bytes);
    case 1: return bytes;
    case 2: return qlonglong(bytes.isEmpty() ? 0 : bytes.toHex().left(16).toULongLong(nullptr, 16));
    case 3: return double(bytes.size()) * 1e300;
    case 4: return QStringList{QString::fromUtf8(bytes), QString::fromLatin1(bytes)};
    case 5: return QRect(1, 2, bytes.size(), -7);
    case 6: return bool(bytes.size() & 1);
    case 7: return QString(1 << 20, QChar(bytes.isEmpty() ? 'x' : QChar(uchar(bytes[0])))); // absurd size
    case 8: return QVariantList{1, QString::fromLatin1(bytes), QVariant()};
    default: return QVariant(QString::fromLatin1(bytes.toHex()));
    }
}

struct CSnapshot
{
    QString Folder, Prefix, LogPath, Port;
    int32_t Model, Iptc, Language, Log, Duration, Trigger;
    QString Caption, Keywords, Titles;
    bool operator==(const CSnapshot&) const = default;
};

CSnapshot Take(const CAppSettings& s)
{
    return {s.GetImageFolder(), s.GetImagePrefix(), s.GetLogfilePath(), s.GetUsedCOMPort(), s.LastModelIndex,
            s.WriteIPTCBibble4, s.IPTCCountryLanguage, s.EnableLogfile.load(), s.DurationTriggerCOMPort,
            s.TriggerCOMPort, s.DefaultIptc.GetCaption(), JoinList(s.DefaultIptc.Keywords, ";"),
            JoinList(s.DefaultIptc.ByLineTitle, ";")};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::SetUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return -1;
    const QString file = OpenProfile()->fileName();
    QFile::remove(file);
    CReader in{data, size};
    if (in.Byte() & 1) {
        // The store's file with any bytes.
        QFile f(file);
        fuzz::Expect(f.open(QIODevice::WriteOnly), "settings file written");
        f.write(in.Bytes(size));
    } else {
        auto profile = OpenProfile();
        while (in.Pos < in.Size)
            profile->setValue(QLatin1String(kNames[in.Byte() % std::size(kNames)]), ChooseValue(in));
        profile->sync();
    }

    CAppSettings settings;
    settings.Load();
    fuzz::Expect(settings.GetModuleFolderCount() == 3, "three module folders after a load");
    const CSnapshot loaded = Take(settings);
    settings.Save();
    CAppSettings again;
    again.Load();
    again.Load(); // loading twice changes nothing
    fuzz::Expect(again.GetModuleFolderCount() == 3, "three module folders after two loads");
    fuzz::Expect(Take(again) == loaded, "saved settings load back unchanged");
    return 0;
}
