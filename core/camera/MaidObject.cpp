/*
 * Gives typed access to the capabilities of one camera module object and tracks which object
 * wrappers exist. A typed read or write takes the module scope, looks the capability up in the
 * wrapper's capability list, and then sends the get or set command through the command layer.
 * Enumerations and arrays take two steps: the first call describes the element count and size, and
 * the second fills a buffer allocated from that description. Counts and sizes reported by the
 * module are checked before allocation and again after the fill, because the second answer may
 * differ from the first. Wrappers form a tree in which a parent deletes its children.
 */
#include "camera/MaidObject.h"

#include "camera/MaidCommands.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace {

// Every wrapper that exists. A leaf lock: taken inside the module lock, never
// around it.
std::mutex g_registryLock;
std::unordered_set<const void*> g_liveWrappers;

// Looks the capability up and checks its type and operation bits.
const MaidCapInfo* FindReadable(const CMaidObject* wrapper, uint32_t capability, uint32_t type)
{
    // The callers in this file already hold the module scope, so the returned entry is looked up
    // and used within one locked operation.
    const MaidCapInfo* info = GetCapInfo(wrapper, capability);
    if (!info || info->ulType != type || (info->ulOperations & kNkMAIDCapOperation_Get) == 0)
        return nullptr;
    return info;
}

// Looks the capability up and checks that it has the type and may be set.
const MaidCapInfo* FindSettable(const CMaidObject* wrapper, uint32_t capability, uint32_t type)
{
    const MaidCapInfo* info = GetCapInfo(wrapper, capability);
    if (!info || info->ulType != type || (info->ulOperations & kNkMAIDCapOperation_Set) == 0)
        return nullptr;
    return info;
}

// Reads the elements of an enumeration whose description is in enumeration
// into elements, unitsPerElement entries each. valid returns how many of them
// count: both in the buffer and reported as written. False on failure or
// when the current index is not among them.
template <typename Unit>
bool ReadEnumElements(CMaidObject* object, uint32_t capability, MaidEnum& enumeration, size_t unitsPerElement,
                      std::vector<Unit>& elements, uint32_t& valid)
{
    // The module may overwrite ulElements during the fill, so the allocated count is kept apart as
    // the real bound of the buffer.
    const uint32_t allocated = enumeration.ulElements;
    try {
        elements.assign(size_t(allocated) * unitsPerElement, Unit{});
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The module writes straight into the vector, which belongs to the caller and must not be
    // resized until the command has returned.
    enumeration.pData = elements.data();
    if (!CommandCapGetArray(object, capability, kNkMAIDDataType_EnumPtr, &enumeration))
        return false;
    // With 5 elements allocated and 8 reported back, valid is 5 and a current index of 6 fails.
    // With 3 reported, valid is 3 and the last two stay zero-filled. An empty result always fails,
    // since no index is below 0.
    valid = std::min(enumeration.ulElements, allocated);
    return enumeration.ulCurrent < valid;
}

} // namespace

CMaidObject::CMaidObject(CModuleLink* link, uint32_t id, CMaidObject* parent)
    : m_pLink(link), m_ulId(id), m_pParent(parent)
{
    std::lock_guard lock(g_registryLock);
    g_liveWrappers.insert(this);
}

// The wrapper leaves the registry before anything is freed, so IsLiveWrapper denies it while its
// children and record are going away. The inner block must release the lock before the children
// are deleted: each child's destructor takes the same non-recursive mutex and would otherwise
// deadlock.
CMaidObject::~CMaidObject()
{
    {
        std::lock_guard lock(g_registryLock);
        g_liveWrappers.erase(this);
    }
    for (CMaidObject* child : m_children)
        delete child;
    delete m_pObject;
}

// Compares the address only and never dereferences it, so a pointer to an already deleted wrapper
// may be passed. The answer describes the moment of the call, as the registry lock is released on
// return.
bool IsLiveWrapper(const void* wrapper)
{
    if (!wrapper)
        return false;
    std::lock_guard lock(g_registryLock);
    return g_liveWrappers.count(wrapper) != 0;
}

uint32_t CMaidObject::GetObjectType() const
{
    // Without an object record the type reads as 0.
    return m_pObject ? m_pObject->ulType : 0;
}

bool CMaidObject::GetBoolean(uint32_t capability, uint32_t& value)
{
    CModuleCallScope scope(this);
    if (!FindReadable(this, capability, kNkMAIDCapType_Boolean))
        return false;
    // Reading into a local leaves the caller's value untouched when the command fails.
    uint32_t read = 0;
    if (!CommandCapGet(this, capability, kNkMAIDDataType_UnsignedPtr, &read))
        return false;
    value = read;
    return true;
}

bool CMaidObject::GetInteger(uint32_t capability, int32_t& value)
{
    CModuleCallScope scope(this);
    if (!FindReadable(this, capability, kNkMAIDCapType_Integer))
        return false;
    int32_t read = 0;
    if (!CommandCapGet(this, capability, kNkMAIDDataType_IntegerPtr, &read))
        return false;
    value = read;
    return true;
}

bool CMaidObject::GetString(uint32_t capability, QString& text)
{
    CModuleCallScope scope(this);
    if (!FindReadable(this, capability, kNkMAIDCapType_String))
        return false;
    // One byte more than the module may fill, so an unterminated text still ends.
    char buffer[kNkMAIDStringLength + 1] = {};
    if (!CommandCapGet(this, capability, kNkMAIDDataType_StringPtr, buffer))
        return false;
    text = QString::fromLocal8Bit(buffer, qsizetype(strnlen(buffer, kNkMAIDStringLength)));
    return true;
}

// Returns the element the current index selects, not the index itself. For elements 10, 20, 30 and
// current index 1, value becomes 20.
bool CMaidObject::GetEnumValue(uint32_t capability, uint32_t& value)
{
    CModuleCallScope scope(this);
    if (!FindReadable(this, capability, kNkMAIDCapType_Enum))
        return false;
    MaidEnum enumeration{};
    if (!CommandCapGet(this, capability, kNkMAIDDataType_EnumPtr, &enumeration))
        return false;
    // The buffer is sized as one uint32_t per element, so a different element width would not
    // match the space the module is given.
    if (enumeration.ulElementType != kNkMAIDArrayType_Unsigned || enumeration.wPhysicalBytes != 4)
        return false;
    // An empty enumeration counts as success but leaves value unchanged, so the caller must set it
    // beforehand to recognise this case.
    if (enumeration.ulElements == 0)
        return true;
    if (enumeration.ulElements > kMaxEnumElements)
        return false;
    std::vector<uint32_t> elements;
    uint32_t valid = 0;
    if (!ReadEnumElements(this, capability, enumeration, 1, elements, valid))
        return false;
    value = elements[enumeration.ulCurrent];
    return true;
}

// On success the caller owns array.pData and releases it with FreeArrayData; on failure pData is
// null, though the other fields may have changed. A buffer already held in array is not freed
// here, so it must be released before the call.
bool CMaidObject::GetArray(uint32_t capability, MaidArray& array)
{
    CModuleCallScope scope(this);
    array.pData = nullptr;
    if (!FindReadable(this, capability, kNkMAIDCapType_Array))
        return false;
    if (!CommandCapGet(this, capability, kNkMAIDDataType_ArrayPtr, &array)) {
        array.pData = nullptr;
        return false;
    }
    array.pData = nullptr;
    if (!CheckCapabilityOperation(this, capability, kNkMAIDCapOperation_GetArray))
        return false;
    // The product is formed in 64 bits so a large count cannot wrap past the limit: 3,000,000,000
    // elements of 2 bytes give 6,000,000,000, which is refused against 67,108,864.
    const uint64_t bytes = uint64_t(array.ulElements) * array.wPhysicalBytes;
    if (bytes > kMaxArrayBytes)
        return false;
    // At least one byte, so an empty array still has a buffer the module may be given.
    void* buffer = std::malloc(bytes > 0 ? size_t(bytes) : 1);
    if (!buffer)
        return false;
    array.pData = buffer;
    const bool read = CommandCapGetArray(this, capability, kNkMAIDDataType_ArrayPtr, &array);
    // The buffer is ours whatever the module wrote into the record, and it
    // must hold every element the record now reports.
    array.pData = buffer;
    // Both count and width may have changed in the second call. If 100 elements of 2 bytes were
    // allocated (200 bytes) and the record now says 100 of 4 (400), the read fails; a smaller
    // result is accepted.
    if (!read || uint64_t(array.ulElements) * array.wPhysicalBytes > bytes) {
        FreeArrayData(array);
        return false;
    }
    return true;
}

bool CMaidObject::GetEnumTexts(uint32_t capability, QStringList& texts, uint32_t& current)
{
    CModuleCallScope scope(this);
    if (!FindReadable(this, capability, kNkMAIDCapType_Enum) ||
        !CheckCapabilityOperation(this, capability, kNkMAIDCapOperation_GetArray))
        return false;
    MaidEnum enumeration{};
    if (!CommandCapGet(this, capability, kNkMAIDDataType_EnumPtr, &enumeration))
        return false;
    // Texts are fixed-width slots laid end to end. Dividing the limit by the slot width keeps the
    // whole buffer within 1,048,576 bytes.
    if (enumeration.ulElementType != kShutterlaneArrayType_Text ||
        enumeration.wPhysicalBytes != kNkMAIDStringLength || enumeration.ulElements == 0 ||
        enumeration.ulElements > kMaxEnumElements / kNkMAIDStringLength)
        return false;
    // The element read reports the current index of the list it delivered.
    std::vector<char> elements;
    uint32_t valid = 0;
    if (!ReadEnumElements(this, capability, enumeration, kNkMAIDStringLength, elements, valid))
        return false;
    QStringList read;
    for (uint32_t i = 0; i < valid; ++i) {
        // Slot i starts at i times the slot width. The strnlen bound stops a text that fills its
        // slot without a terminator from running into the next one.
        const char* element = elements.data() + size_t(i) * kNkMAIDStringLength;
        read << QString::fromLocal8Bit(element, qsizetype(strnlen(element, kNkMAIDStringLength)));
    }
    // The outputs are assigned together and only after every check, so a failed read leaves the
    // caller's list and index as they were.
    texts = read;
    current = enumeration.ulCurrent;
    return true;
}

// Selects by text rather than by index. The text is not compared with the enumeration's elements
// here, so accepting or refusing it is up to the command.
bool CMaidObject::SetEnumText(uint32_t capability, const QString& text)
{
    return SetText(capability, kNkMAIDCapType_Enum, text);
}

bool CMaidObject::SetString(uint32_t capability, const QString& text)
{
    return SetText(capability, kNkMAIDCapType_String, text);
}

bool CMaidObject::GetBytes(uint32_t capability, QByteArray& bytes)
{
    // GetArray opens its own scope inside this one, which works because the module lock is
    // recursive.
    CModuleCallScope scope(this);
    MaidArray array{};
    if (!GetArray(capability, array))
        return false;
    const bool bytewise = array.wPhysicalBytes == 1;
    // QByteArray copies the data, so the buffer can be freed right after. With wider elements
    // bytes stays untouched and the call fails, but the buffer is still released.
    if (bytewise)
        bytes = QByteArray(static_cast<const char*>(array.pData), qsizetype(array.ulElements));
    FreeArrayData(array);
    return bytewise;
}

bool CMaidObject::SetText(uint32_t capability, uint32_t type, const QString& text)
{
    CModuleCallScope scope(this);
    if (!FindSettable(this, capability, type))
        return false;
    const QByteArray bytes = text.toLocal8Bit();
    // The length counts encoded bytes, not characters, and one byte must remain for the
    // terminator. A text that is too long is refused rather than cut.
    if (bytes.size() >= kNkMAIDStringLength)
        return false;
    // Zero-filling supplies the terminator and clears the rest of the fixed-size buffer handed to
    // the module.
    char buffer[kNkMAIDStringLength] = {};
    std::memcpy(buffer, bytes.constData(), size_t(bytes.size()));
    return CommandCapSet(this, capability, kNkMAIDDataType_StringPtr, buffer);
}

bool CMaidObject::SetUnsigned(uint32_t capability, uint32_t value)
{
    CModuleCallScope scope(this);
    if (!FindSettable(this, capability, kNkMAIDCapType_Unsigned))
        return false;
    return CommandCapSet(this, capability, kNkMAIDDataType_UnsignedPtr, &value);
}

bool CMaidObject::GetPoint(uint32_t capability, ShutterlanePoint& point)
{
    CModuleCallScope scope(this);
    if (!FindReadable(this, capability, kShutterlaneCapType_Point))
        return false;
    ShutterlanePoint read{};
    if (!CommandCapGet(this, capability, kShutterlaneDataType_PointPtr, &read))
        return false;
    point = read;
    return true;
}

bool CMaidObject::SetPoint(uint32_t capability, const ShutterlanePoint& point)
{
    CModuleCallScope scope(this);
    if (!FindSettable(this, capability, kShutterlaneCapType_Point))
        return false;
    // The command takes a non-const pointer, so it gets a copy and the caller's point cannot be
    // altered.
    ShutterlanePoint value = point;
    return CommandCapSet(this, capability, kShutterlaneDataType_PointPtr, &value);
}

// Counterpart of the malloc in GetArray. Clearing the pointer makes a second call harmless, since
// free accepts null; the element count is left as it was.
void FreeArrayData(MaidArray& array)
{
    std::free(array.pData);
    array.pData = nullptr;
}

bool CMaidObject::SetBoolean(uint32_t capability, bool value)
{
    CModuleCallScope scope(this);
    const MaidCapInfo* info = GetCapInfo(this, capability);
    if (!info)
        return false;
    if (!CommandCapGet(this, capability, kNkMAIDDataType_Boolean, nullptr))
        return false;
    if (info->ulType != kNkMAIDCapType_Boolean || (info->ulOperations & kNkMAIDCapOperation_Set) == 0)
        return false;
    return CommandCapSet(this, capability, kNkMAIDDataType_Boolean, MAID_BOOLEAN_DATA(value));
}
