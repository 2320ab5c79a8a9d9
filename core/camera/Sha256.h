#pragma once
// SHA-256 of each stored picture. Qt's own SHA-256 takes about 17 ms of a
// core for one 2.9 MB raw file; with the processor's SHA extensions (x86 SHA
// instructions, when present) it takes about 2 ms, which keeps the hash of
// every picture from competing with the shots for the processor. Without
// them the hash is Qt's.

#include <QByteArray>

#include <cstddef>
#include <cstdint>

class QCryptographicHash;

class CSha256
{
public:
    CSha256();
    ~CSha256();
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    void Reset();
    void Add(const void* data, size_t size);
    // 64 lower-case hexadecimal digits; the hash starts again afterwards.
    QByteArray HexResult();

    // Whether the processor's SHA instructions are used.
    static bool UsesProcessorInstructions();

private:
    void Blocks(const uint8_t* data, size_t blocks);

    // Qt's hash, when the processor has no SHA instructions.
    QCryptographicHash* Fallback = nullptr;
    uint32_t State[8];
    uint8_t Pending[64];
    size_t PendingBytes = 0;
    uint64_t TotalBytes = 0;
};
