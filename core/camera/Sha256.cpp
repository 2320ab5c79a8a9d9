/*
 * Computes SHA-256 over data fed in pieces, with the x86 SHA instructions where CPUID reports them
 * and through QCryptographicHash otherwise. The constructor settles the choice: a non-null
 * Fallback takes the data, and State, Pending and TotalBytes then play no part in the result.
 * Without it, Add passes whole 64-byte blocks to CompressBlocks and keeps the rest in Pending.
 * HexResult pads through Add itself, reads the digest from State and resets the object for the
 * next message.
 */
#include "camera/Sha256.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define SHUTTERLANE_SHA_X86 1
#endif

namespace {

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

#ifdef SHUTTERLANE_SHA_X86
// The 16-byte alignment is required: the rounds read this table with _mm_load_si128, which faults
// on an unaligned address.
alignas(16) constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

bool ProcessorHasSha()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    // Taken out before the next query, which overwrites c. CompressBlocks is compiled for SSSE3
    // and SSE4.1 besides SHA, so all three must be present.
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return ssse3 && sse41 && (b & (1u << 29));
}

// The compression of whole 64-byte blocks with the SHA instructions: four
// rounds per step, the message schedule of each step from the four before.
__attribute__((target("sha,sse4.1,ssse3"))) void CompressBlocks(uint32_t state[8], const uint8_t* data, size_t blocks)
{
    // Reverses the bytes within each 32-bit word, since SHA-256 reads its message big-endian:
    // bytes 01 02 03 04 become 0x01020304.
    const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The state as the instructions hold it: ABEF and CDGH.
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, cdab, 0xF0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abefBefore = abef, cdghBefore = cdgh;
        __m128i words[4];
        for (int i = 0; i < 4; ++i)
            words[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteOrder);
        for (int step = 0; step < 16; ++step) {
            // words is a ring of the last 16 schedule words; each step from 4 on replaces the
            // oldest four. At step 4 words[0] turns from w0..w3 into w16..w19, and the alignr
            // picks w9..w12, the w[t-7] terms.
            if (step >= 4) {
                // w[t] = s1(w[t-2]) + w[t-7] + s0(w[t-15]) + w[t-16], four at a time.
                __m128i next = _mm_sha256msg1_epu32(words[step % 4], words[(step + 1) % 4]);
                next = _mm_add_epi32(next, _mm_alignr_epi8(words[(step + 3) % 4], words[(step + 2) % 4], 4));
                words[step % 4] = _mm_sha256msg2_epu32(next, words[(step + 3) % 4]);
            }
            __m128i message = _mm_add_epi32(words[step % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * step)));
            // Two rounds turn the old ABEF into the new CDGH, so only one half is computed and the
            // variables swap roles. The second call swaps them back, so both names hold true again
            // after four rounds.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            message = _mm_shuffle_epi32(message, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

bool UseProcessor()
{
#ifdef SHUTTERLANE_SHA_X86
    // CPUID is asked once; later calls reuse the answer.
    static const bool has = ProcessorHasSha();
    return has;
#else
    return false;
#endif
}

} // namespace

CSha256::CSha256()
{
    if (!UseProcessor())
        Fallback = new QCryptographicHash(QCryptographicHash::Sha256);
    Reset();
}

CSha256::~CSha256()
{
    delete Fallback;
}

bool CSha256::UsesProcessorInstructions()
{
    return UseProcessor();
}

void CSha256::Reset()
{
    if (Fallback)
        Fallback->reset();
    std::memcpy(State, kInitial, sizeof State);
    PendingBytes = 0;
    TotalBytes = 0;
}

void CSha256::Blocks(const uint8_t* data, size_t blocks)
{
#ifdef SHUTTERLANE_SHA_X86
    // Reached only without Fallback, so the processor is known to have the instructions.
    CompressBlocks(State, data, blocks);
#else
    (void)data, (void)blocks;
#endif
}

void CSha256::Add(const void* data, size_t size)
{
    if (Fallback) {
        Fallback->addData(QByteArrayView(static_cast<const char*>(data), qsizetype(size)));
        return;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    TotalBytes += size;
    // Fewer than 64 bytes are pending between calls. With 10 pending and 200 added, 54 complete
    // the first block, 128 go straight from the caller's buffer as two blocks, and 18 are kept.
    if (PendingBytes > 0) {
        const size_t take = std::min(size, sizeof Pending - PendingBytes);
        std::memcpy(Pending + PendingBytes, bytes, take);
        PendingBytes += take;
        bytes += take;
        size -= take;
        if (PendingBytes < sizeof Pending)
            return;
        Blocks(Pending, 1);
        PendingBytes = 0;
    }
    if (size >= 64) {
        Blocks(bytes, size / 64);
        bytes += size / 64 * 64;
        size %= 64;
    }
    std::memcpy(Pending, bytes, size);
    PendingBytes = size;
}

QByteArray CSha256::HexResult()
{
    if (Fallback) {
        const QByteArray hex = Fallback->result().toHex();
        Reset();
        return hex;
    }
    // Padding: a one bit, zeros, and the length in bits, big-endian.
    const uint64_t bits = TotalBytes * 8;
    uint8_t tail[128] = {0x80};
    // The length must end a block. With 3 bytes pending, 53 of padding and 8 of length fill one
    // block; with 60 pending the length no longer fits, so 60 + 8 bytes run to the end of a
    // second.
    const size_t padding = (PendingBytes < 56 ? 56 : 120) - PendingBytes;
    for (int i = 0; i < 8; ++i)
        tail[padding + size_t(i)] = uint8_t(bits >> (56 - 8 * i));
    Add(tail, padding + 8);
    uint8_t digest[32];
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k)
            digest[4 * i + k] = uint8_t(State[i] >> (24 - 8 * k));
    Reset();
    return QByteArray(reinterpret_cast<const char*>(digest), 32).toHex();
}
