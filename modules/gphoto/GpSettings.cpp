/*
 * Connects a camera body's libgphoto2 configuration entries with the program's setting
 * capabilities, for reads, writes and change events. Discover has to run first: it fills the table
 * of found entries, from which AddCapabilities builds the capabilities and in which the handlers
 * later look up their entry. A read turns an entry into a list of texts with a current index, and
 * a write sends one text to one entry. Writes share a single refusal text, cleared when a write
 * starts and filled when the camera turns it down. Event texts are translated back into capability
 * numbers by entry name or, failing that, by property code.
 */
#include "gphoto/GpSettings.h"

#include <gphoto2/gphoto2-result.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace gpcam {

using maidfw::CCapability;
using maidfw::CNode;
using maidfw::CTextChoices;

namespace {

// Automatic ISO as the ISO setting's value; the body's switch of its own.
const char* const kAuto = "Auto";
// Kept apart from SettingEntryNames because the switch is no capability of its own: Discover looks
// for it only once an ISO entry is found, and CapabilityOfEntry reports it as ISO.
const std::vector<std::string> kIsoAutoNames = {"isoauto"};

// Lens steps of the manual focus drive on bodies that take a step count
// (negative towards near), and the step names of bodies that offer choices.
int FocusSteps(uint32_t size)
{
    // Zero marks an unknown size, which DriveFocus rejects, so no valid size may map to 0.
    switch (size) {
    case kShutterlaneFocusDrive_Small: return 20;
    case kShutterlaneFocusDrive_Medium: return 200;
    case kShutterlaneFocusDrive_Large: return 1000;
    default: return 0;
    }
}

bool IsOn(const std::string& value)
{
    return value == "On" || value == "on" || value == "1";
}

// The standard PTP property codes of the settings, for event texts that
// carry no entry name.
uint32_t CapabilityOfPropertyCode(unsigned code)
{
    switch (code) {
    case 0x5004: return kShutterlaneCapability_ImageQuality;
    case 0x5005: return kShutterlaneCapability_WhiteBalance;
    case 0x5007: return kShutterlaneCapability_Aperture;
    case 0x500A: return kShutterlaneCapability_FocusMode;
    case 0x500D: return kShutterlaneCapability_ShutterSpeed;
    case 0x500E: return kShutterlaneCapability_ExposureMode;
    case 0x500F: return kShutterlaneCapability_Iso;
    case 0x5010: return kShutterlaneCapability_ExposureCompensation;
    default: return 0;
    }
}

} // namespace

// Row order becomes the order of m_entries and so the order in which capabilities are added. A
// name should stand in one row only, since CapabilityOfEntry stops at the first row that has it.
const std::vector<CGpSettingNames>& SettingEntryNames()
{
    static const std::vector<CGpSettingNames> names = {
        {kShutterlaneCapability_ExposureMode, {"expprogram", "autoexposuremode", "exposureprogram"}},
        {kShutterlaneCapability_ShutterSpeed, {"shutterspeed", "shutterspeed2"}},
        {kShutterlaneCapability_Aperture, {"f-number", "aperture"}},
        {kShutterlaneCapability_Iso, {"iso", "isospeed"}},
        {kShutterlaneCapability_ExposureCompensation, {"exposurecompensation", "exposurecompensation2"}},
        {kShutterlaneCapability_WhiteBalance, {"whitebalance"}},
        {kShutterlaneCapability_ImageQuality, {"imagequality", "imageformat"}},
        // Nikon's AF mode (AF-S, AF-C, MF) before the generic focus mode.
        {kShutterlaneCapability_FocusMode, {"focusmode2", "focusmode"}},
        {kShutterlaneCapability_ManualFocusDrive, {"manualfocusdrive"}},
        {kShutterlaneCapability_AfAreaPoint, {"changeafarea"}},
    };
    return names;
}

// Matches every known name, not just the one Discover chose, so an event naming "shutterspeed2"
// still means the shutter speed on a body read through "shutterspeed".
uint32_t CapabilityOfEntry(const std::string& name)
{
    if (std::find(kIsoAutoNames.begin(), kIsoAutoNames.end(), name) != kIsoAutoNames.end())
        return kShutterlaneCapability_Iso;
    for (const CGpSettingNames& setting : SettingEntryNames()) {
        if (std::find(setting.names.begin(), setting.names.end(), name) != setting.names.end())
            return setting.capability;
    }
    return 0;
}

uint32_t CapabilityOfEvent(const std::string& text)
{
    unsigned code = 0;
    if (std::sscanf(text.c_str(), "PTP Property %x changed", &code) != 1)
        return 0;
    // The first quoted text is the entry name: 'PTP Property 5007 changed, "f-number" to "f/8"'
    // yields f-number. Without a pair of quotes, close stays npos and the name lookup is skipped.
    const size_t open = text.find('"');
    const size_t close = open == std::string::npos ? std::string::npos : text.find('"', open + 1);
    if (close != std::string::npos) {
        if (const uint32_t capability = CapabilityOfEntry(text.substr(open + 1, close - open - 1)))
            return capability;
    }
    // Reached without a quoted name and also with a name no row knows; 5007 alone still gives the
    // aperture.
    return CapabilityOfPropertyCode(code);
}

void CGpSettings::Discover(IGpCamera& camera)
{
    // Starting empty keeps a repeated call from mixing in entries found earlier. It also
    // invalidates pointers Find has returned.
    m_entries.clear();
    m_isoAuto.clear();
    for (const CGpSettingNames& setting : SettingEntryNames()) {
        for (const std::string& name : setting.names) {
            CGpEntry entry;
            // Any negative result moves on to the next name, and the first success ends the
            // search, so a capability has at most one entry.
            if (camera.GetConfigEntry(name, entry) < 0)
                continue;
            m_entries.push_back(SEntry{setting.capability, name});
            if (setting.capability == kShutterlaneCapability_ManualFocusDrive)
                m_focusDriveChoices = !entry.choices.empty();
            break;
        }
    }
    // An empty m_isoAuto tells Read and Write to treat ISO as a plain entry, which is how it stays
    // when the body has no ISO entry or no switch.
    if (Find(kShutterlaneCapability_Iso)) {
        for (const std::string& name : kIsoAutoNames) {
            std::string value;
            if (camera.GetConfig(name, value) >= 0) {
                m_isoAuto = name;
                break;
            }
        }
    }
}

// The pointer leads into m_entries and is good only until Discover runs again. Capability 0, the
// "no setting" answer of the event lookup, gives null because no row uses it.
const CGpSettings::SEntry* CGpSettings::Find(uint32_t capability) const
{
    for (const SEntry& entry : m_entries) {
        if (entry.capability == capability)
            return &entry;
    }
    return nullptr;
}

std::string CGpSettings::EntryOf(uint32_t capability) const
{
    const SEntry* entry = Find(capability);
    return entry ? entry->name : std::string();
}

// Touches the Set bit alone. A capability without a set handler is left as it is, so it cannot
// gain a Set bit here that nothing would serve.
void CGpSettings::UpdateOperations(CNode& source, uint32_t capability, bool readOnly)
{
    CCapability* cap = source.FindCapability(capability, true);
    if (!cap || !cap->set)
        return;
    if (readOnly)
        cap->operations &= ~uint32_t(kNkMAIDCapOperation_Set);
    else
        cap->operations |= kNkMAIDCapOperation_Set;
}

// The handlers hold this object and a capability number, and ask for the camera anew on each
// command, so they notice when it is gone. This object must outlive them, and the entry must stay
// in m_entries, because the result of Find is dereferenced.
void CGpSettings::AddCapabilities(CNode& source, CameraAccess camera, FailureMap failure)
{
    for (const SEntry& entry : m_entries) {
        const uint32_t id = entry.capability;
        if (id == kShutterlaneCapability_ManualFocusDrive) {
            source.AddCapability(maidfw::UnsignedCommandCapability(
                id, "Manual focus drive",
                [this, camera, failure](CNode&, uint32_t value) { return DriveFocus(value, camera(), failure); }));
            continue;
        }
        if (id == kShutterlaneCapability_AfAreaPoint) {
            // The body takes a new AF area but does not tell where it is.
            source.AddCapability(maidfw::PointCapability(
                id, "AF area position", nullptr, [this, camera, failure](CNode&, const ShutterlanePoint& point) {
                    return MoveAfPoint(point, camera(), failure);
                }));
            continue;
        }
        auto read = [this, id, camera, failure](CNode& node) { return Read(node, *Find(id), camera(), failure); };
        auto write = [this, id, camera, failure](CNode&, const std::string& text) {
            return Write(*Find(id), text, camera(), failure);
        };
        // The exposure mode is a dial on the body.
        const bool dial = id == kShutterlaneCapability_ExposureMode;
        source.AddCapability(maidfw::TextEnumCapability(id, entry.name.c_str(), read,
                                                        dial ? nullptr : std::function(write)));
        // Has to follow AddCapability, since UpdateOperations looks the capability up in the
        // source. If the camera is gone or the read fails, the bits stay as they were added.
        if (!dial) {
            CGpEntry now;
            IGpCamera* open = camera();
            if (open && open->GetConfigEntry(entry.name, now) >= 0)
                UpdateOperations(source, id, now.readOnly);
        }
    }
    source.AddCapability(maidfw::TextReadCapability(kShutterlaneCapability_RefusalReason, "Refusal reason",
                                                    [this](CNode&, std::string& text) {
                                                        text = m_refusal;
                                                        return int32_t(kNkMAIDResult_NoError);
                                                    }));
}

CTextChoices CGpSettings::Read(CNode& source, const SEntry& entry, IGpCamera* camera, const FailureMap& failure)
{
    CTextChoices choices;
    if (!camera) {
        choices.result = kNkMAIDResult_NotConnected;
        return choices;
    }
    CGpEntry read;
    const int result = camera->GetConfigEntry(entry.name, read);
    if (result < 0) {
        choices.result = failure(result, kNkMAIDResult_UnexpectedError);
        return choices;
    }
    choices.values = read.choices;
    std::string current = read.value;
    if (entry.capability == kShutterlaneCapability_Iso && !m_isoAuto.empty()) {
        std::string autoIso;
        const int autoResult = camera->GetConfig(m_isoAuto, autoIso);
        if (autoResult < 0) {
            choices.result = failure(autoResult, kNkMAIDResult_UnexpectedError);
            return choices;
        }
        // "Auto" goes in front, shifting the body's own values by one: with choices 100 and 200
        // and the switch off at 200, the list is Auto, 100, 200 and the current index is 2. With
        // the switch on, the index is 0.
        choices.values.insert(choices.values.begin(), kAuto);
        if (IsOn(autoIso))
            current = kAuto;
    }
    // A value the body shows but does not offer (a metered shutter speed,
    // say) is shown as it is.
    auto it = std::find(choices.values.begin(), choices.values.end(), current);
    // The iterator is taken from insert because growing the vector may invalidate the old one.
    if (it == choices.values.end())
        it = choices.values.insert(choices.values.end(), current);
    choices.current = uint32_t(it - choices.values.begin());
    // Each successful read also refreshes the Set bit, as the entry's read-only state can change
    // between reads.
    if (entry.capability != kShutterlaneCapability_ExposureMode)
        UpdateOperations(source, entry.capability, read.readOnly);
    return choices;
}

// The result chosen here is only the fallback handed to the failure map, whose answer is what the
// caller gets.
int32_t CGpSettings::Refuse(int result, const std::string& entry, const FailureMap& failure)
{
    m_refusal = "The camera refused the setting \"" + entry + "\" (" + gp_result_as_string(result) + ").";
    return failure(result, result == GP_ERROR_BAD_PARAMETERS ? kNkMAIDResult_InvalidParameter : kNkMAIDResult_Refused);
}

int32_t CGpSettings::Write(const SEntry& entry, const std::string& text, IGpCamera* camera, const FailureMap& failure)
{
    m_refusal.clear();
    if (!camera)
        return kNkMAIDResult_NotConnected;
    if (entry.capability == kShutterlaneCapability_Iso && !m_isoAuto.empty()) {
        const bool automatic = text == kAuto;
        // The switch is set before any ISO value: "400" first sends "Off" here and then "400" to
        // the ISO entry, while "Auto" sends "On" and is done, as it is no value of that entry.
        const int result = camera->SetConfig(m_isoAuto, automatic ? "On" : "Off");
        if (result < 0)
            return Refuse(result, m_isoAuto, failure);
        if (automatic)
            return kNkMAIDResult_NoError;
    }
    const int result = camera->SetConfig(entry.name, text);
    return result < 0 ? Refuse(result, entry.name, failure) : int32_t(kNkMAIDResult_NoError);
}

int32_t CGpSettings::DriveFocus(uint32_t value, IGpCamera* camera, const FailureMap& failure)
{
    m_refusal.clear();
    const uint32_t size = value & kShutterlaneFocusDrive_StepMask;
    const int steps = FocusSteps(size);
    // Stray bits outside direction and step are rejected too, before the camera is asked for. For
    // example, 0x102 passes as far and medium, giving "Far 2" or "200"; 0x002 gives "Near 2" or
    // "-200"; 0x202 is invalid.
    if (steps == 0 || (value & ~uint32_t(kShutterlaneFocusDrive_DirectionMask | kShutterlaneFocusDrive_StepMask)))
        return kNkMAIDResult_InvalidParameter;
    if (!camera)
        return kNkMAIDResult_NotConnected;
    const bool far = (value & kShutterlaneFocusDrive_DirectionMask) == kShutterlaneFocusDrive_Far;
    const std::string& name = Find(kShutterlaneCapability_ManualFocusDrive)->name;
    // Bodies with choices name the steps "Near 1" .. "Far 3"; the others
    // take a signed step count.
    const std::string text = m_focusDriveChoices
                                 ? std::string(far ? "Far " : "Near ") + std::to_string(size)
                                 : std::to_string(far ? steps : -steps);
    const int result = camera->SetConfig(name, text);
    return result < 0 ? Refuse(result, name, failure) : int32_t(kNkMAIDResult_NoError);
}

int32_t CGpSettings::MoveAfPoint(const ShutterlanePoint& point, IGpCamera* camera, const FailureMap& failure)
{
    m_refusal.clear();
    // Only negative coordinates are caught here; an upper limit is left to the camera's answer.
    // The point 320, 240 is sent as "320x240".
    if (point.x < 0 || point.y < 0)
        return kNkMAIDResult_InvalidParameter;
    if (!camera)
        return kNkMAIDResult_NotConnected;
    const std::string& name = Find(kShutterlaneCapability_AfAreaPoint)->name;
    const int result = camera->SetConfig(name, std::to_string(point.x) + "x" + std::to_string(point.y));
    return result < 0 ? Refuse(result, name, failure) : int32_t(kNkMAIDResult_NoError);
}

std::vector<uint32_t> CGpSettings::Changed(CNode& source, IGpCamera& camera, const std::string& eventText)
{
    const uint32_t capability = CapabilityOfEvent(eventText);
    // Find also filters out events that name no setting and settings this body lacks. The focus
    // drive can only be set, so it has no value to announce.
    if (!Find(capability) || capability == kShutterlaneCapability_ManualFocusDrive)
        return {};
    std::vector<uint32_t> changed{capability};
    if (capability == kShutterlaneCapability_ExposureMode) {
        for (uint32_t moved : {uint32_t(kShutterlaneCapability_ShutterSpeed), uint32_t(kShutterlaneCapability_Aperture)}) {
            if (Find(moved))
                changed.push_back(moved);
        }
    }
    for (uint32_t id : changed) {
        CGpEntry entry;
        // A failed read leaves the operation bits alone, but the capability is still returned for
        // announcement.
        if (id != kShutterlaneCapability_ExposureMode && camera.GetConfigEntry(Find(id)->name, entry) >= 0)
            UpdateOperations(source, id, entry.readOnly);
    }
    return changed;
}

} // namespace gpcam
