#include "iptc/XmpSidecar.h"

#include "base/AppContext.h"
#include "base/FileIo.h"
#include "iptc/IPTCData.h"

#include <QFile>

#include <exiv2/exiv2.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

namespace {

const char kEmptyPacket[] =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\"/>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n";

enum class EXmpKind { Text, LangAlt, Seq, Bag };

struct XmpProperty
{
    const char* Key;
    EXmpKind Kind;
    QStringList (*Items)(const CIPTCData&); // no item, or an empty one, removes the property
};

QStringList One(const QString& text)
{
    return text.isEmpty() ? QStringList() : QStringList{text};
}

// IIM urgency: 1 (most urgent) to 8 (least); "0" is the dialog's "None".
QStringList Urgency(const CIPTCData& r)
{
    const QString priority = r.GetPriority();
    return priority.size() == 1 && priority.at(0) >= QLatin1Char('1') && priority.at(0) <= QLatin1Char('8')
               ? QStringList{priority}
               : QStringList();
}

// UTF-8 for the packet. Line breaks become LF, as XML reads them anyway, and
// the C0 control characters XML 1.0 has no place for (all but tab) are left out.
std::string XmlText(const QString& text)
{
    QString clean = text;
    clean.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    clean.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    clean.removeIf([](QChar c) { return c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n'); });
    return clean.toStdString();
}

// The by-line titles as one text; an empty title is left out.
QStringList AuthorsPosition(const CIPTCData& r)
{
    QStringList titles = r.ByLineTitle;
    titles.removeAll(QString());
    return One(titles.join(QStringLiteral("; ")));
}

// The IPTC Photo Metadata Standard's mapping of the IIM fields to XMP.
const XmpProperty kProperties[] = {
    {"Xmp.dc.title", EXmpKind::LangAlt, [](const CIPTCData& r) { return One(r.GetImageName()); }},
    {"Xmp.dc.description", EXmpKind::LangAlt, [](const CIPTCData& r) { return One(r.GetCaption()); }},
    {"Xmp.dc.subject", EXmpKind::Bag, [](const CIPTCData& r) { return r.Keywords; }},
    {"Xmp.dc.creator", EXmpKind::Seq, [](const CIPTCData& r) { return One(r.GetByline()); }},
    {"Xmp.dc.rights", EXmpKind::LangAlt, [](const CIPTCData& r) { return One(r.GetCopyright()); }},
    {"Xmp.photoshop.AuthorsPosition", EXmpKind::Text, AuthorsPosition},
    {"Xmp.photoshop.CaptionWriter", EXmpKind::Text, [](const CIPTCData& r) { return One(r.GetCaptionWrt()); }},
    {"Xmp.photoshop.Headline", EXmpKind::Text, [](const CIPTCData& r) { return One(r.GetHeadline()); }},
    {"Xmp.photoshop.Credit", EXmpKind::Text, [](const CIPTCData& r) { return One(r.GetCredits()); }},
    {"Xmp.photoshop.Source", EXmpKind::Text, [](const CIPTCData& r) { return One(r.GetSource()); }},
    {"Xmp.photoshop.City", EXmpKind::Text, [](const CIPTCData& r) { return One(r.GetCity()); }},
    {"Xmp.photoshop.State", EXmpKind::Text, [](const CIPTCData& r) { return One(r.GetProvince()); }},
    {"Xmp.photoshop.Country", EXmpKind::Text, [](const CIPTCData& r) { return One(r.GetCountry()); }},
    {"Xmp.iptc.CountryCode", EXmpKind::Text, [](const CIPTCData& r) { return One(r.GetCountryCode()); }},
    {"Xmp.photoshop.Instructions", EXmpKind::Text,
     [](const CIPTCData& r) { return One(r.GetSpecialInstructions()); }},
    {"Xmp.photoshop.TransmissionReference", EXmpKind::Text, [](const CIPTCData& r) { return One(r.GetReference()); }},
    {"Xmp.photoshop.Category", EXmpKind::Text, [](const CIPTCData& r) { return One(r.GetCategory()); }},
    {"Xmp.photoshop.SupplementalCategories", EXmpKind::Bag, [](const CIPTCData& r) { return One(r.GetSubCat()); }},
    {"Xmp.photoshop.Urgency", EXmpKind::Text, Urgency},
};

void LogExiv2(int, const char* message)
{
    std::string line = message ? message : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    App().Log.Write("\t\tWriteXmpSidecar() exiv2: %s", line.c_str());
}

// The toolkit is set up once; its memory is given back when the program ends.
bool InitialiseToolkit()
{
    static bool ready = false;
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
        Exiv2::LogMsg::setHandler(LogExiv2);
        ready = Exiv2::XmpParser::initialize();
        if (ready)
            std::atexit([] { Exiv2::XmpParser::terminate(); });
    });
    return ready;
}

// A sidecar larger than this is no sidecar; it is not read into memory.
constexpr qint64 kMaxSidecarBytes = 16 << 20;

// The whole file; 0 or errno (ENOENT: there is none; EISDIR: a folder;
// EFBIG: larger than kMaxSidecarBytes).
int ReadWholeFile(const QByteArray& path, QByteArray& content)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat info{};
    if (::fstat(fd, &info) == 0 && info.st_size > kMaxSidecarBytes) {
        ::close(fd);
        return EFBIG;
    }
    int error = 0;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        content.append(chunk, n);
        if (content.size() > kMaxSidecarBytes) {
            error = EFBIG;
            break;
        }
    }
    ::close(fd);
    return error;
}

// Removes the property and anything nested below it.
void Erase(Exiv2::XmpData& data, const std::string& key)
{
    for (auto it = data.begin(); it != data.end();) {
        const std::string name = it->key();
        const bool below = name.size() > key.size() && name.compare(0, key.size(), key) == 0 &&
                           (name[key.size()] == '[' || name[key.size()] == '/');
        it = name == key || below ? data.erase(it) : it + 1;
    }
}

void Set(Exiv2::XmpData& data, const XmpProperty& property, const QStringList& items)
{
    const Exiv2::XmpKey key(property.Key);
    // Texts and language alternatives are filled member by member: their
    // read() would take a leading "lang=" or "type=" in the user's text for a
    // qualifier. An array's read() appends its text as one item, unparsed.
    switch (property.Kind) {
    case EXmpKind::Text: {
        Exiv2::XmpTextValue value;
        value.value_ = XmlText(items.first());
        data.add(key, &value);
        break;
    }
    case EXmpKind::LangAlt: {
        Exiv2::LangAltValue value;
        value.value_["x-default"] = XmlText(items.first());
        data.add(key, &value);
        break;
    }
    case EXmpKind::Seq:
    case EXmpKind::Bag: {
        Exiv2::XmpArrayValue value(property.Kind == EXmpKind::Seq ? Exiv2::xmpSeq : Exiv2::xmpBag);
        for (const QString& item : items)
            if (!item.isEmpty())
                value.read(XmlText(item));
        if (value.count() > 0)
            data.add(key, &value);
        break;
    }
    }
}

} // namespace

int WriteXmpSidecar(const CIPTCData& record, const QString& sidecarPath)
{
    if (!InitialiseToolkit())
        return kXmpErrorToolkit;
    const QByteArray target = QFile::encodeName(sidecarPath);

    Exiv2::XmpData data;
    QByteArray packet;
    const int readError = ReadWholeFile(target, packet);
    if (readError != 0 && readError != ENOENT)
        return readError;
    if (readError == 0 && !packet.trimmed().isEmpty()) {
        int decoded = 1;
        try {
            decoded = Exiv2::XmpParser::decode(data, packet.toStdString());
        } catch (const std::exception& e) {
            App().Log.Write("\t\tWriteXmpSidecar() %s: %s", target.constData(), e.what());
        }
        if (decoded != 0)
            return kXmpErrorUnreadable;
    }

    std::string encoded;
    try {
        for (const XmpProperty& property : kProperties) {
            Erase(data, property.Key);
            const QStringList items = property.Items(record);
            if (!items.isEmpty() && !items.first().isEmpty())
                Set(data, property, items);
        }
        if (Exiv2::XmpParser::encode(encoded, data, Exiv2::XmpParser::omitPacketWrapper |
                                                       Exiv2::XmpParser::useCompactFormat) != 0)
            return kXmpErrorToolkit;
    } catch (const std::exception& e) {
        App().Log.Write("\t\tWriteXmpSidecar() %s: %s", target.constData(), e.what());
        return kXmpErrorToolkit;
    }

    QByteArray content = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    // The toolkit gives nothing for no properties; readers want a packet.
    content += encoded.empty() ? QByteArray(kEmptyPacket) : QByteArray::fromStdString(encoded);
    return ReplaceFile(target, content);
}
