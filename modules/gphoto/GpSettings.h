#pragma once
// The camera settings of a body over libgphoto2. Each setting capability of
// the program's extension (camera/MaidInterface.h) is one configuration entry
// of the body, found by name when the camera is opened (bodies name some
// entries differently), then read and written on its own: never through the
// whole configuration tree, which takes seconds on newer bodies. A change
// the camera reports (a dial turned) names its entry; the module announces
// the capability of that entry.

#include "framework/MaidModule.h"
#include "gphoto/GpPort.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gpcam {

// The entries tried for each capability, in order; the first the body has
// is used.
struct CGpSettingNames
{
    uint32_t capability;
    std::vector<std::string> names;
};
const std::vector<CGpSettingNames>& SettingEntryNames();

// The capability an entry name belongs to (0 for none).
uint32_t CapabilityOfEntry(const std::string& name);
// The capability a camera's event text names: libgphoto2 reports a property
// change as 'PTP Property 5007 changed, "f-number" to "f/8"' (older versions
// without the part after the comma). 0 when it names no setting.
uint32_t CapabilityOfEvent(const std::string& text);

class CGpSettings
{
public:
    // Gives the open camera of the source, or null when it is gone.
    using CameraAccess = std::function<IGpCamera*()>;
    // Turns a failed library result into the module's result (a camera
    // that is no longer reachable is removed on the way).
    using FailureMap = std::function<int32_t(int result, int32_t otherwise)>;

    // Finds which entries the body has: one single-entry read per name tried.
    void Discover(IGpCamera& camera);
    // Adds a capability for each entry found, and the refusal reason.
    void AddCapabilities(maidfw::CNode& source, CameraAccess camera, FailureMap failure);
    // The capabilities a camera event concerns, their operation bits brought
    // up to date, for the module to announce: the one the event names, and
    // with the exposure mode the shutter speed and aperture, which the mode
    // may have made settable or not.
    std::vector<uint32_t> Changed(maidfw::CNode& source, IGpCamera& camera, const std::string& eventText);

    // The entry used for a capability, empty when the body has none.
    std::string EntryOf(uint32_t capability) const;

private:
    struct SEntry
    {
        uint32_t capability;
        std::string name;
    };

    const SEntry* Find(uint32_t capability) const;
    maidfw::CTextChoices Read(maidfw::CNode& source, const SEntry& entry, IGpCamera* camera,
                              const FailureMap& failure);
    int32_t Write(const SEntry& entry, const std::string& text, IGpCamera* camera, const FailureMap& failure);
    int32_t DriveFocus(uint32_t value, IGpCamera* camera, const FailureMap& failure);
    int32_t MoveAfPoint(const ShutterlanePoint& point, IGpCamera* camera, const FailureMap& failure);
    int32_t Refuse(int result, const std::string& entry, const FailureMap& failure);
    // Sets or clears the set bit of a setting as the entry says now.
    static void UpdateOperations(maidfw::CNode& source, uint32_t capability, bool readOnly);

    std::vector<SEntry> m_entries;
    // The body's automatic ISO switch, offered as the ISO value "Auto".
    std::string m_isoAuto;
    bool m_focusDriveChoices = false;
    std::string m_refusal;
};

} // namespace gpcam
