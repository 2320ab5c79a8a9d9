/*
 * Declares the C-compiled helpers that a C++ test links against to compare record layouts.
 */
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "MaidInterface.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Keep every field a size_t: the C++ test compares two of these records as plain arrays of size_t. */
typedef struct MaidLayout
{
    size_t objectSize, objectClient, objectModule;
    size_t capInfoSize, capInfoDescription;
    size_t enumSize, enumPhysicalBytes, enumData;
    size_t arraySize, arrayPhysicalBytes, arrayData;
    size_t callbackSize, fileInfoSize, rasterInfoSize;
    size_t requestSize, requestPrompt, requestDetail;
    size_t pointSize, pointY;
} MaidLayout;

void MaidInterfaceLayoutC(MaidLayout* pLayout);
uint32_t MaidInterfaceRasterRemoveC(uint32_t value);
int32_t MaidInterfaceCallEntryC(MAIDEntryPoint pfnEntry, MaidObject* pObject);

#ifdef __cplusplus
}
#endif
