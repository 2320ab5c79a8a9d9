// Reading one live view frame from the camera: the source's array capability
// 0x8247 holds a camera-specific header followed by a complete JPEG.
#include "base/AppContext.h"
#include "camera/LiveViewFrame.h"
#include "camera/MaidCommands.h"
#include "camera/NKCamControl.h"

#include <algorithm>

namespace {

bool IsJpegStart(const uint8_t* data, uint32_t offset)
{
    return data[offset] == 0xFF && data[offset + 1] == 0xD8;
}

} // namespace

uint32_t LiveViewArrayBytes(const MaidArray& array)
{
    // The element count is taken as the byte count, but never beyond the
    // bytes the array buffer holds (elements of 0 bytes hold none).
    const uint64_t held = uint64_t(array.ulElements) * array.wPhysicalBytes;
    return uint32_t(std::min<uint64_t>(array.ulElements, held));
}

uint32_t StoreLiveViewFrame(const uint8_t* data, uint32_t size, CLiveViewFrame& frame)
{
    CLogFile& log = App().Log;
    if (!data || size <= 130) {
        log.Write("<-- CNKCamControl::GetLiveViewImage()  stArray.ulElements <= 130 returns ERROR_INVALID_DATA");
        return ERROR_INVALID_DATA;
    }
    uint32_t header = 0;
    if (IsJpegStart(data, 64)) {
        header = 64;
    } else if (IsJpegStart(data, 128)) {
        header = 128;
    } else if (size <= 386) {
        log.Write("<-- CNKCamControl::GetLiveViewImage() stArray.ulElements <= 386 returns ERROR_INVALID_DATA");
        return ERROR_INVALID_DATA;
    } else if (IsJpegStart(data, 384)) {
        header = 384;
    } else {
        log.Write("<-- CNKCamControl::GetLiveViewImage() no JPEg image detected returns ERROR_INVALID_DATA");
        return ERROR_INVALID_DATA;
    }
    frame.SetData(data, header, data + header, size - header);
    return ERROR_SUCCESS;
}

uint32_t CNKCamControl::GetLiveViewImage(CLiveViewFrame& frame)
{
    CLogFile& log = App().Log;
    MaidArray array{};
    try {
        {
            // The source cannot be closed between the check and the read;
            // the lock is given back before the copy.
            CModuleCallScope scope(Link);
            if (!m_pRefSrc) {
                log.Write("<-- CNKCamControl::GetLiveViewImage() m_pRefSrc == 0L  returns ERROR_INVALID_DATA");
                return ERROR_INVALID_DATA;
            }
            if (!m_pRefSrc->GetArray(kNkMAIDCapability_LiveViewImage, array)) {
                log.Write("<-- CNKCamControl::GetLiveViewImage() returns ERROR_FILE_NOT_FOUND");
                return ERROR_FILE_NOT_FOUND;
            }
        }
        const uint32_t result =
            StoreLiveViewFrame(static_cast<const uint8_t*>(array.pData), LiveViewArrayBytes(array), frame);
        FreeArrayData(array);
        return result;
    } catch (...) {
        // Nothing here is expected to throw; if it does, no frame came.
        FreeArrayData(array);
        frame.Clear();
        log.Write("<-- CNKCamControl::GetLiveViewImage() exception returns ERROR_INVALID_DATA");
        return ERROR_INVALID_DATA;
    }
}
