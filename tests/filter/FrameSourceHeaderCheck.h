#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
/* Values seen by a C translation unit of FrameSource.h. */
int32_t FrameSourceHeaderWrongStateC(void);
uint32_t FrameSourceHeaderClsidData1C(void);
size_t FrameSourceHeaderVtableSizeC(void);
#ifdef __cplusplus
}
#endif
