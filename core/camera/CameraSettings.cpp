/*
 * Reads and changes camera settings by name, drives the focus and moves the AF area through the
 * source object of the camera control. A table links each name to a capability; Set reads the
 * setting, matches the typed value to one of the camera's choices, sends it and can read it back.
 * The public operations that talk to the camera work under a CModuleCallScope, which nests when
 * one calls another. Failures come back as a CSettingResult, whose Message makes the sentence for
 * the user.
 */
#include "camera/CameraSettings.h"

#include "camera/MaidCommands.h"
#include "camera/NKCamControl.h"

#include <QRegularExpression>

#include <optional>

namespace {

struct SSettingName
{
    const char* Name;
    uint32_t Capability;
};

// The order here is the order of Names, Offered and ReadAll. Names are compared exactly, and a
// capability must not be 0, because CapabilityOf returns 0 for an unknown name.
const SSettingName kSettings[] = {
    {"exposuremode", kShutterlaneCapability_ExposureMode},
    {"shutterspeed", kShutterlaneCapability_ShutterSpeed},
    {"aperture", kShutterlaneCapability_Aperture},
    {"iso", kShutterlaneCapability_Iso},
    {"exposurecompensation", kShutterlaneCapability_ExposureCompensation},
    {"whitebalance", kShutterlaneCapability_WhiteBalance},
    {"imagequality", kShutterlaneCapability_ImageQuality},
    {"focusmode", kShutterlaneCapability_FocusMode},
};

// A value as people write it: lower case, no blanks, no "f/" in front, no
// "+" sign.
QString Loose(const QString& text)
{
    // The order matters: lower case first lets "F/" match, and removing blanks first brings a
    // prefix to the front. " F/ 5.6" becomes "5.6" and "+0.3" becomes "0.3".
    QString loose = text.toLower();
    loose.remove(QRegularExpression(QStringLiteral("\\s")));
    if (loose.startsWith(QLatin1String("f/")))
        loose.remove(0, 2);
    if (loose.startsWith(QLatin1Char('+')))
        loose.remove(0, 1);
    return loose;
}

// The number a loose value stands for: "8", "0.0", "1/250".
std::optional<double> NumberOf(const QString& loose)
{
    // "1/250" splits into 1 and 250 and gives 0.004. Both sides must be numbers and the
    // denominator not zero, so "1/0" and "auto" give nothing.
    const qsizetype slash = loose.indexOf(QLatin1Char('/'));
    bool ok = false;
    if (slash < 0) {
        const double value = loose.toDouble(&ok);
        return ok ? std::optional<double>(value) : std::nullopt;
    }
    bool okDenominator = false;
    const double numerator = loose.left(slash).toDouble(&ok);
    const double denominator = loose.mid(slash + 1).toDouble(&okDenominator);
    if (!ok || !okDenominator || denominator == 0)
        return std::nullopt;
    return numerator / denominator;
}

// The camera's text for what was typed: the text itself, else the one choice
// that is the same written loosely, else the one that is the same number.
QString MatchChoice(const QStringList& choices, const QString& typed)
{
    // An exact choice is taken first, so it cannot become ambiguous through another choice that
    // looks the same when written loosely.
    if (choices.contains(typed))
        return typed;
    // Returns the one choice that passes the test. No match and two matches both give a null
    // string, so an ambiguous entry is turned down instead of taking the first choice.
    auto unique = [&](auto same) {
        QString found;
        for (const QString& choice : choices) {
            if (!same(choice))
                continue;
            if (!found.isNull())
                return QString();
            found = choice;
        }
        return found;
    };
    const QString loose = Loose(typed);
    const QString byText = unique([&](const QString& choice) { return Loose(choice) == loose; });
    if (!byText.isNull())
        return byText;
    // Reached also when several choices had the same loose text. A typed "0.004" can find "1/250"
    // here.
    const std::optional<double> number = NumberOf(loose);
    if (!number)
        return QString();
    return unique([&](const QString& choice) {
        const std::optional<double> other = NumberOf(Loose(choice));
        // qFuzzyCompare compares relative to the size of its values and is no use next to zero;
        // adding 1 to both sides lets "0" match "0.0".
        return other && qFuzzyCompare(1.0 + *other, 1.0 + *number);
    });
}

CSettingResult Outcome(ESettingError error, const QString& name, const QString& value = QString())
{
    // Allowed and Reason stay at their defaults; callers that have them fill them in afterwards.
    CSettingResult result;
    result.Error = error;
    result.Name = name;
    result.Value = value;
    return result;
}

// Reads a setting of the source; the module lock is held by the caller.
CSettingResult ReadOn(CMaidObject* source, const QString& name, uint32_t capability, CCameraSetting& setting)
{
    const MaidCapInfo* info = GetCapInfo(source, capability);
    // Just enumerations are handled, since the value is found by its index in a list of texts.
    if (!info || info->ulType != kNkMAIDCapType_Enum)
        return Outcome(ESettingError::NotOffered, name);
    QStringList choices;
    uint32_t current = 0;
    if (!source->GetEnumTexts(capability, choices, current))
        return Outcome(ESettingError::Failed, name);
    // Filled apart and copied at the end, so the caller's setting is unchanged when the read
    // fails.
    CCameraSetting read;
    read.Name = name;
    read.Capability = capability;
    // An index beyond the list gives an empty text instead of an invalid access.
    read.Value = choices.value(qsizetype(current));
    read.Choices = choices;
    // The list is read again only when the outermost operation ends, so
    // info still stands.
    read.ReadOnly = (info->ulOperations & kNkMAIDCapOperation_Set) == 0;
    setting = read;
    return Outcome(ESettingError::None, name);
}

// Why the camera refused its last command, as it said; empty when it did not.
QString RefusalReason(CMaidObject* source)
{
    QString reason;
    // The reason is itself a capability that a camera may lack, so it is looked up before it is
    // read. Ask right after the refused command, as the text belongs to the last one.
    if (GetCapInfo(source, kShutterlaneCapability_RefusalReason))
        source->GetString(kShutterlaneCapability_RefusalReason, reason);
    return reason;
}

} // namespace

bool IsCameraSettingCapability(uint32_t capability)
{
    // The AF area position has no row in the table, because it is a point and not a choice from a
    // list, so it is tested by itself.
    return capability == kShutterlaneCapability_AfAreaPoint || !CCameraSettings::NameOf(capability).isEmpty();
}

QString CCameraSetting::Line() const
{
    // For example "iso = 200 (choices: 100, 200, 400)". A read-only setting shows no choices.
    const QString head = Name + QStringLiteral(" = ") + Value;
    if (ReadOnly)
        return head + QStringLiteral(" (read-only)");
    return head + QStringLiteral(" (choices: ") + Choices.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString CSettingResult::Message() const
{
    // What Allowed holds depends on the error: setting names for UnknownName, the setting's values
    // for NotAllowed.
    const QString allowed = Allowed.join(QStringLiteral(", "));
    switch (Error) {
    case ESettingError::None:
        return QString();
    case ESettingError::NoCamera:
        return QStringLiteral("No camera is connected.");
    case ESettingError::UnknownName:
        return QStringLiteral("Unknown camera setting \"%1\"; the settings are: %2.").arg(Name, allowed);
    case ESettingError::NotOffered:
        return QStringLiteral("The camera has no setting \"%1\".").arg(Name);
    case ESettingError::ReadOnly:
        return QStringLiteral("The camera's mode decides %1 now; it cannot be set.").arg(Name);
    case ESettingError::NotAllowed:
        // The three texts go in with a single arg call, so a "%2" typed by the user stays as typed
        // and is not taken for a placeholder.
        return QStringLiteral("\"%1\" is not a value of %2; allowed: %3.").arg(Value, Name, allowed);
    case ESettingError::Refused:
        if (Reason.isEmpty())
            return QStringLiteral("The camera refused %1 = %2.").arg(Name, Value);
        return QStringLiteral("The camera refused %1 = %2: %3").arg(Name, Value, Reason);
    case ESettingError::Failed:
        return QStringLiteral("The camera did not answer for %1.").arg(Name);
    }
    return QString();
}

const QStringList& CCameraSettings::Names()
{
    // Built at the first call and shared afterwards, so returning a reference is valid for the
    // rest of the run.
    static const QStringList names = [] {
        QStringList list;
        for (const SSettingName& setting : kSettings)
            list << QString::fromLatin1(setting.Name);
        return list;
    }();
    return names;
}

uint32_t CCameraSettings::CapabilityOf(const QString& name)
{
    for (const SSettingName& setting : kSettings) {
        if (name == QLatin1String(setting.Name))
            return setting.Capability;
    }
    return 0;
}

QString CCameraSettings::NameOf(uint32_t capability)
{
    for (const SSettingName& setting : kSettings) {
        if (setting.Capability == capability)
            return QString::fromLatin1(setting.Name);
    }
    return QString();
}

QStringList CCameraSettings::Offered()
{
    CModuleCallScope scope(m_control.Link);
    QStringList offered;
    CMaidObject* source = m_control.m_pRefSrc;
    for (const SSettingName& setting : kSettings) {
        const MaidCapInfo* info = GetCapInfo(source, setting.Capability);
        // The same test as in ReadOn, so a name listed here is one that Read does not answer with
        // NotOffered while the camera's capabilities stay the same.
        if (info && info->ulType == kNkMAIDCapType_Enum)
            offered << QString::fromLatin1(setting.Name);
    }
    return offered;
}

CSettingResult CCameraSettings::Read(const QString& name, CCameraSetting& setting)
{
    CModuleCallScope scope(m_control.Link);
    const uint32_t capability = CapabilityOf(name);
    // The name is checked before the camera, so a misspelt name is reported as such, with the
    // valid names, even when no camera is connected.
    if (!capability) {
        CSettingResult result = Outcome(ESettingError::UnknownName, name);
        result.Allowed = Names();
        return result;
    }
    CMaidObject* source = m_control.m_pRefSrc;
    if (!source)
        return Outcome(ESettingError::NoCamera, name);
    return ReadOn(source, name, capability, setting);
}

std::vector<CCameraSetting> CCameraSettings::ReadAll()
{
    std::vector<CCameraSetting> settings;
    for (const QString& name : Offered()) {
        CCameraSetting setting;
        // A setting that cannot be read is left out, and the others are still returned.
        if (Read(name, setting).Ok())
            settings.push_back(setting);
    }
    return settings;
}

CSettingResult CCameraSettings::Set(const QString& name, const QString& value, CCameraSetting* after)
{
    // Held from the first read to the last, with the scope in Read nested inside, so the choices
    // matched against are those read in this same operation.
    CModuleCallScope scope(m_control.Link);
    CCameraSetting now;
    CSettingResult result = Read(name, now);
    // Set before the first check, so every error that returns this result can quote what the user
    // typed, not the camera's spelling of it.
    result.Value = value;
    if (!result.Ok())
        return result;
    // Tested before the value is matched: for a setting the camera's mode decides, that is the
    // answer, even if the value would not be allowed either.
    if (now.ReadOnly) {
        result.Error = ESettingError::ReadOnly;
        result.Allowed = now.Choices;
        return result;
    }
    const QString chosen = MatchChoice(now.Choices, value);
    if (chosen.isNull()) {
        result.Error = ESettingError::NotAllowed;
        result.Allowed = now.Choices;
        return result;
    }
    CMaidObject* source = m_control.m_pRefSrc;
    // Nothing is sent when the camera already has the chosen value. The text sent is the camera's
    // own choice, so typing "f/8" may send "F8.0" only if the choices match it by the rules of
    // MatchChoice.
    if (chosen != now.Value && !source->SetEnumText(now.Capability, chosen)) {
        result.Error = ESettingError::Refused;
        result.Reason = RefusalReason(source);
        result.Allowed = now.Choices;
        return result;
    }
    ++m_control.SettingChanges;
    // The caller gets the setting as the camera reports it after the change. If this read fails,
    // its error is returned although the change itself was accepted.
    if (after) {
        const CSettingResult reread = ReadOn(source, name, now.Capability, *after);
        if (!reread.Ok())
            return reread;
    }
    return result;
}

bool CCameraSettings::CanDriveFocus()
{
    CModuleCallScope scope(m_control.Link);
    return CheckCapabilityOperation(m_control.m_pRefSrc, kShutterlaneCapability_ManualFocusDrive,
                                    kNkMAIDCapOperation_Set);
}

CSettingResult CCameraSettings::DriveFocus(EFocusDirection direction, EFocusStep step)
{
    CModuleCallScope scope(m_control.Link);
    const QString name = QStringLiteral("manual focus drive");
    CMaidObject* source = m_control.m_pRefSrc;
    if (!source)
        return Outcome(ESettingError::NoCamera, name);
    if (!CanDriveFocus())
        return Outcome(ESettingError::NotOffered, name);
    // A step other than small or medium counts as large.
    const uint32_t size = step == EFocusStep::Small    ? kShutterlaneFocusDrive_Small
                          : step == EFocusStep::Medium ? kShutterlaneFocusDrive_Medium
                                                       : kShutterlaneFocusDrive_Large;
    const bool far = direction == EFocusDirection::Far;
    // Direction and step travel in one number, joined bit by bit: far with a small step is the Far
    // value or-ed with the Small value.
    const uint32_t value = (far ? kShutterlaneFocusDrive_Far : kShutterlaneFocusDrive_Near) | size;
    if (!source->SetUnsigned(kShutterlaneCapability_ManualFocusDrive, value)) {
        // The value names the direction alone, so a refusal reads "The camera refused manual focus
        // drive = far."
        CSettingResult result = Outcome(ESettingError::Refused, name, far ? QStringLiteral("far") : QStringLiteral("near"));
        result.Reason = RefusalReason(source);
        return result;
    }
    return Outcome(ESettingError::None, name);
}

bool CCameraSettings::CanReadAfPoint()
{
    CModuleCallScope scope(m_control.Link);
    // Reading and setting the position are separate rights of the capability, so a camera can
    // offer one without the other; CanSetAfPoint tests the second.
    return CheckCapabilityOperation(m_control.m_pRefSrc, kShutterlaneCapability_AfAreaPoint, kNkMAIDCapOperation_Get);
}

bool CCameraSettings::CanSetAfPoint()
{
    CModuleCallScope scope(m_control.Link);
    return CheckCapabilityOperation(m_control.m_pRefSrc, kShutterlaneCapability_AfAreaPoint, kNkMAIDCapOperation_Set);
}

CSettingResult CCameraSettings::ReadAfPoint(QPoint& point)
{
    CModuleCallScope scope(m_control.Link);
    const QString name = QStringLiteral("AF area position");
    CMaidObject* source = m_control.m_pRefSrc;
    if (!source)
        return Outcome(ESettingError::NoCamera, name);
    if (!CanReadAfPoint())
        return Outcome(ESettingError::NotOffered, name);
    // Read into a local first, so the caller's point changes on success alone.
    ShutterlanePoint read{};
    if (!source->GetPoint(kShutterlaneCapability_AfAreaPoint, read))
        return Outcome(ESettingError::Failed, name);
    point = QPoint(read.x, read.y);
    return Outcome(ESettingError::None, name);
}

CSettingResult CCameraSettings::SetAfPoint(const QPoint& point)
{
    CModuleCallScope scope(m_control.Link);
    const QString name = QStringLiteral("AF area position");
    // Made before the checks, so each result carries the position asked for, such as "120,80".
    const QString value = QStringLiteral("%1,%2").arg(point.x()).arg(point.y());
    CMaidObject* source = m_control.m_pRefSrc;
    if (!source)
        return Outcome(ESettingError::NoCamera, name, value);
    if (!CanSetAfPoint())
        return Outcome(ESettingError::NotOffered, name, value);
    // The coordinates are passed on as given; the camera judges them, and its refusal comes back
    // with its reason.
    if (!source->SetPoint(kShutterlaneCapability_AfAreaPoint, ShutterlanePoint{point.x(), point.y()})) {
        CSettingResult result = Outcome(ESettingError::Refused, name, value);
        result.Reason = RefusalReason(source);
        return result;
    }
    return Outcome(ESettingError::None, name, value);
}
