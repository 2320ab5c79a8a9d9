/* The contract header as a C translation unit: it must compile as strict C11,
   and the layout the C compiler gives the records is reported to the C++ test,
   which compares it with its own. */
#include "MaidInterface.h"

#include "MaidInterfaceLayout.h"

void MaidInterfaceLayoutC(MaidLayout* pLayout)
{
    pLayout->objectSize = sizeof(MaidObject);
    pLayout->objectClient = offsetof(MaidObject, pClientObject);
    pLayout->objectModule = offsetof(MaidObject, pModuleObject);
    pLayout->capInfoSize = sizeof(MaidCapInfo);
    pLayout->capInfoDescription = offsetof(MaidCapInfo, szDescription);
    pLayout->enumSize = sizeof(MaidEnum);
    pLayout->enumPhysicalBytes = offsetof(MaidEnum, wPhysicalBytes);
    pLayout->enumData = offsetof(MaidEnum, pData);
    pLayout->arraySize = sizeof(MaidArray);
    pLayout->arrayPhysicalBytes = offsetof(MaidArray, wPhysicalBytes);
    pLayout->arrayData = offsetof(MaidArray, pData);
    pLayout->callbackSize = sizeof(MaidCallback);
    pLayout->fileInfoSize = sizeof(MaidFileInfo);
    pLayout->rasterInfoSize = sizeof(MaidRasterInfo);
    pLayout->requestSize = sizeof(MaidUIRequest);
    pLayout->requestPrompt = offsetof(MaidUIRequest, lpPrompt);
    pLayout->requestDetail = offsetof(MaidUIRequest, lpDetail);
    pLayout->pointSize = sizeof(ShutterlanePoint);
    pLayout->pointY = offsetof(ShutterlanePoint, y);
}

uint32_t MaidInterfaceRasterRemoveC(uint32_t value)
{
    MaidRasterInfo info;
    memset(&info, 0, sizeof info);
    info.ulKind = kNkMAIDDataKind_Image;
    MaidRasterSetRemove(&info, value);
    return MaidInfoWord(&info, kNkMAIDInfoOffset_RasterRemove);
}

int32_t MaidInterfaceCallEntryC(MAIDEntryPoint pfnEntry, MaidObject* pObject)
{
    return pfnEntry(pObject, kNkMAIDCommand_CapSet, kNkMAIDCapability_LiveViewState,
                    kNkMAIDDataType_Boolean, MAID_BOOLEAN_DATA(1), NULL, NULL);
}
