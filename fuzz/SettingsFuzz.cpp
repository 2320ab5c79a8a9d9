// The settings store as another program version, a hand edit or a damaged
// disk may leave it: values of the wrong type or of absurd size, or a file of
// any bytes. Every value is read as the settings record reads it (and, for
// one input in sixteen, through CAppSettings::Load itself, which also reads
// the machine's serial port list and is much slower); what was read is
// written back and must read back unchanged.
#include "FuzzSupport.h"

#include "base/Profile.h"

#include <QFileInfo>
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
    bool HugeGiven = false;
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
    case 7: { // long texts, and once per input an absurd one of 64 Ki
              // characters when its first byte asks for it. Printable ASCII:
              // QSettings escapes other characters one at a time at a cost
              // that grows with the square of the length (tens of milliseconds
              // per input under the sanitizers); short values bring those.
        const uchar first = bytes.isEmpty() ? uchar('x') : uchar(bytes[0]);
        const QChar fill(' ' + first % 95);
        if (first == 0xFF && !in.HugeGiven) {
            in.HugeGiven = true;
            return QString(1 << 16, fill);
        }
        return QString(512, fill);
    }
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
    QDir().mkpath(QFileInfo(file).path());
    CReader in{data, size};
    const uint8_t mode = in.Byte();
    if (mode & 1) {
        // The store's file with any bytes.
        QFile f(file);
        fuzz::Expect(f.open(QIODevice::WriteOnly), "settings file written");
        f.write(in.Bytes(size));
    } else {
        auto profile = OpenProfile();
        for (int i = 0; i < 32 && in.Pos < in.Size; ++i)
            profile->setValue(QLatin1String(kNames[in.Byte() % std::size(kNames)]), ChooseValue(in));
        profile->sync();
    }

    // Every value the settings record reads, read as it reads them: each
    // stays usable whatever was stored, and what is written back reads back
    // the same.
    CSnapshot loaded;
    {
        auto profile = OpenProfile();
        QSettings& p = *profile;
        const QString c = QStringLiteral("config");
        loaded = {ReadProfileString(p, c, "ImageFolder", "f"), ReadProfileString(p, c, "ImagePrefix", "img-"),
                  ReadProfileString(p, c, "LogfilePath", ""), ReadProfileString(p, c, "UsedCOMPort", ""),
                  ReadProfileInt(p, c, "LastModelIndex", 0), ReadProfileInt(p, c, "WriteIPTCBibble4", 0),
                  ReadProfileInt(p, c, "IPTCCountryLanguage", 1), ReadProfileInt(p, c, "EnableLogfile", 0),
                  ReadProfileInt(p, c, "DurationTriggerCOMPort", 1000), ReadProfileInt(p, c, "TriggerCOMPort", 0),
                  {}, {}, {}};
        CIPTCData iptc;
        iptc.LoadFromProfile(p);
        loaded.Caption = iptc.GetCaption();
        loaded.Keywords = JoinList(iptc.Keywords, ";");
        loaded.Titles = JoinList(iptc.ByLineTitle, ";");
    }
    // The whole record's load and save (slower: the serial port list is read
    // each time) for inputs that ask for it.
    if (mode >= 0xF0) {
        CAppSettings settings;
        settings.Load();
        fuzz::Expect(settings.GetModuleFolderCount() == 3, "three module folders after a load");
        const CSnapshot whole = Take(settings);
        settings.Save();
        CAppSettings again;
        again.Load();
        fuzz::Expect(Take(again) == whole, "saved settings load back unchanged");
    } else {
        QFile::remove(file);
        auto profile = OpenProfile();
        QSettings& p = *profile;
        const QString c = QStringLiteral("config");
        WriteProfileString(p, c, "ImageFolder", loaded.Folder);
        WriteProfileString(p, c, "ImagePrefix", loaded.Prefix);
        WriteProfileString(p, c, "LogfilePath", loaded.LogPath);
        WriteProfileString(p, c, "UsedCOMPort", loaded.Port);
        WriteProfileInt(p, c, "LastModelIndex", loaded.Model);
        WriteProfileInt(p, c, "DurationTriggerCOMPort", loaded.Duration);
        p.sync();
        fuzz::Expect(ReadProfileString(p, c, "ImageFolder", "-") == loaded.Folder &&
                         ReadProfileString(p, c, "ImagePrefix", "-") == loaded.Prefix &&
                         ReadProfileString(p, c, "UsedCOMPort", "-") == loaded.Port &&
                         ReadProfileInt(p, c, "LastModelIndex", -7) == loaded.Model &&
                         ReadProfileInt(p, c, "DurationTriggerCOMPort", -7) == loaded.Duration,
                     "written values read back unchanged");
    }
    return 0;
}
