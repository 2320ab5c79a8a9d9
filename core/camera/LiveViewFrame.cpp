/*
 * Keeps one JPEG at a time in a fixed buffer, with the length as the sign of whether there is one.
 */
#include "camera/LiveViewFrame.h"

#include <cstring>
#include <new>

CLiveViewFrame::CLiveViewFrame() : m_pBuffer(new (std::nothrow) uint8_t[kBufferSize])
{
}

CLiveViewFrame::~CLiveViewFrame()
{
    delete[] m_pBuffer;
}

void CLiveViewFrame::SetData(const uint8_t* /*header*/, uint32_t /*headerSize*/, const uint8_t* jpeg,
                             uint32_t length)
{
    // Reset first, so a rejected frame leaves no old picture.
    m_nLength = 0;
    if (!m_pBuffer || !jpeg || length == 0 || length > kBufferSize)
        return;
    std::memcpy(m_pBuffer, jpeg, length);
    m_nLength = int32_t(length);
}
