/* The shared header must stay plain C: the plugin is written in C. */
#include "FrameSource.h"

#include "FrameSourceHeaderCheck.h"

int32_t FrameSourceHeaderWrongStateC(void)
{
    return VFW_E_WRONG_STATE;
}

uint32_t FrameSourceHeaderClsidData1C(void)
{
    return CLSID_FrameSourceFilter.Data1;
}

size_t FrameSourceHeaderVtableSizeC(void)
{
    return sizeof(IFrameSourceInterface);
}
