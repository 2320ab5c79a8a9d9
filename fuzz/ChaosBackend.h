#pragma once
// A chaos camera for robustness tests of the program's module side: every
// answer comes from a stream of bytes (a fuzzer's input). It answers each
// command with a chosen result (refusals, "pending", list changes, removal),
// lists chosen children, gives capabilities chosen types and operations, fills
// enumerations, arrays, strings and numbers with chosen counts, element sizes
// and values, delivers pictures in blocks whose information records say what
// the bytes choose, and sends chosen events at every asynchronous step.
//
// It stays within what the module contract lets a module touch: it never
// writes past a buffer the program hands over (the program's own sizes), and
// every block it delivers has the bytes its record announces. Everything else
// may be wrong. When the bytes run out it answers like a plain camera that
// has nothing, so every run ends.
#include "MaidInterface.h"
#include "framework/MaidModule.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace maidfw {

// The bytes the chaos camera reads its answers from; the caller keeps them
// alive until the next call (or until ChaosSetInput(nullptr, 0)).
void ChaosSetInput(const uint8_t* data, size_t size);

std::unique_ptr<ICameraBackend> CreateChaosCamera();

// The entry point of the chaos camera: before the module framework sees a
// command, the bytes may answer it with a chosen result instead; an
// asynchronous step runs several framework steps, so a transfer of several
// blocks ends within few of the program's steps.
int32_t ChaosEntryPoint(MaidObject* pObject, uint32_t ulCommand, uint32_t ulParam, uint32_t ulDataType,
                        void* pData, MaidCompletionProc pfnComplete, void* refComplete);

} // namespace maidfw
