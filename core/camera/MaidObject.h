#pragma once
#include "MaidInterface.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

class CModuleLink;

// One open module object (module, source, item or data) with its children and
// its capability list. Wrappers are created by OpenModule and OpenChild and
// freed by CloseChild and CloseModule; the module knows a wrapper as the
// pClientObject of its record and as the reference of its callbacks.
class CMaidObject
{
public:
    // link: the camera control's link to the module the object belongs to.
    explicit CMaidObject(CModuleLink* link, uint32_t id = 0x8000, CMaidObject* parent = nullptr);
    // Frees the record, the capability list and any child wrapper still held
    // (without telling the module: only used once the module is gone or the
    // object was closed).
    virtual ~CMaidObject();

    CMaidObject(const CMaidObject&) = delete;
    CMaidObject& operator=(const CMaidObject&) = delete;

    // The object type word of the record (1 module, 2 source, 3 item, 4 data),
    // 0 without a record.
    uint32_t GetObjectType() const;

    // Typed capability access; each returns false when the capability is not
    // listed with the expected type and operation bits or the module fails.
    bool GetBoolean(uint32_t capability, uint32_t& value);
    bool GetInteger(uint32_t capability, int32_t& value);
    // Succeeds without touching value when the enumeration has no elements.
    bool GetEnumValue(uint32_t capability, uint32_t& value);
    // On success the caller owns array.pData (free it with FreeArrayData) and
    // ulElements x wPhysicalBytes bytes of it are valid.
    bool GetArray(uint32_t capability, MaidArray& array);
    bool GetString(uint32_t capability, QString& text);
    bool SetBoolean(uint32_t capability, bool value);

    // A text enumeration (a camera setting, camera/MaidInterface.h): the
    // display texts of the allowed values and the index of the current one.
    bool GetEnumTexts(uint32_t capability, QStringList& texts, uint32_t& current);
    // Sets a text enumeration to one of its texts; needs the set bit.
    bool SetEnumText(uint32_t capability, const QString& text);
    // A text (data type 11) that is set, such as a request to the camera.
    bool SetString(uint32_t capability, const QString& text);
    // A byte array read whole (elements of one byte).
    bool GetBytes(uint32_t capability, QByteArray& bytes);
    // An unsigned value that is only set (the manual focus drive).
    bool SetUnsigned(uint32_t capability, uint32_t value);
    bool GetPoint(uint32_t capability, ShutterlanePoint& point);
    bool SetPoint(uint32_t capability, const ShutterlanePoint& point);

    MaidObject* m_pObject = nullptr;
    CModuleLink* m_pLink = nullptr;
    uint32_t m_ulId = 0x8000;
    CMaidObject* m_pParent = nullptr;
    // Child wrappers in opening order.
    std::vector<CMaidObject*> m_children;
    std::vector<MaidCapInfo> m_caps;

private:
    bool SetText(uint32_t capability, uint32_t type, const QString& text);
};

// Frees the element buffer GetArray allocated and nulls the pointer.
void FreeArrayData(MaidArray& array);

// True while the wrapper exists (between its creation and its destruction).
// Callbacks check their reference with it, so a module that calls back for an
// object already closed cannot reach freed memory.
bool IsLiveWrapper(const void* wrapper);
