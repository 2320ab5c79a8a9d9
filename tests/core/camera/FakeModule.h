#pragma once
// A small camera module living in the test program, reached through its entry
// point (CNKCamControl::OpenModuleWithEntryPoint). Unlike the simulated camera
// it can be told to misbehave in exact ways: odd capability types and sizes,
// children that cannot be closed, answers of 1, exceptions. It records every
// command it receives.
#include "MaidInterface.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct CFakeCall
{
    uint32_t ObjectType;  // 0 for the open of the module object
    uint32_t ObjectId;
    uint32_t Command;
    uint32_t Param;
    uint32_t DataType;
};

struct CFakeEnum
{
    uint32_t ElementType = kNkMAIDArrayType_Unsigned;
    uint16_t PhysicalBytes = 4;
    uint32_t Current = 0;
    std::vector<uint32_t> Elements;
    // When set, command 7 reports this count instead of Elements.size().
    int64_t ReportedCount = -1;
    // When set, command 9 writes this count back into the record.
    int64_t CountAfterRead = -1;
};

class CFakeModule
{
public:
    CFakeModule();
    ~CFakeModule();

    static MAIDEntryPointProc EntryPoint();

    // Capabilities per object type (1 module, 2 source, 3 item, 4 data).
    std::map<uint32_t, std::vector<MaidCapInfo>> Caps;
    void AddCap(uint32_t objectType, uint32_t capability, uint32_t type, uint32_t operations);
    void RemoveCap(uint32_t objectType, uint32_t capability);

    // Values read with command 7 / 9, by capability.
    std::map<uint32_t, int32_t> Integers;
    std::map<uint32_t, uint32_t> Booleans;
    std::map<uint32_t, std::string> Strings;  // at most 256 bytes copied, no terminator added
    std::map<uint32_t, CFakeEnum> Enums;      // 0x7 of the module lists the sources
    std::map<uint32_t, CFakeEnum> ItemEnums;  // 0x7 and others on a source
    struct CFakeArray { uint32_t Elements = 0; uint16_t PhysicalBytes = 1; int64_t ElementsAfterRead = -1; };
    std::map<uint32_t, CFakeArray> Arrays;

    // Behaviour.
    std::set<uint32_t> CloseFailIds;   // objects (by id) whose close fails
    std::set<uint32_t> OpenFailIds;
    int32_t AnswerWaited = 0;          // result of commands 6, 7, 9, 13 and 5 (0 or 1)
    uint32_t CapCountOverride = 0;     // non-zero: command 3 reports this count
    int CapListChangedOnce = 0;        // 3 or 4: that command answers -124 once
    bool Hang = false;                 // completions are never delivered
    uint32_t ThrowOnCommand = 0xFFFFFFFF;
    bool CompleteNothing = false;      // accept commands but never call completions
    int CompleteAfterSteps = 0;        // hold completions for that many asynchronous steps

    std::vector<CFakeCall> Calls;
    std::vector<uint32_t> ClosedIds;
    int CountCalls(uint32_t command, uint32_t param) const;

    // Two threads inside the module at the same time.
    std::atomic<bool> ConcurrentEntry{false};

    // Calls the event callback registered on the object of that type and id.
    void RaiseEvent(uint32_t objectType, uint32_t objectId, uint32_t event, uintptr_t data);
    // Raised at the next asynchronous step.
    struct CQueuedEvent { uint32_t ObjectType, ObjectId, Event; uintptr_t Data; };
    std::vector<CQueuedEvent> EventsAtNextStep;
    // Calls the progress callback of the first object of that type at every step.
    bool ProgressAtEveryStep = false;

    struct CObjectState
    {
        uint32_t Type = 0;
        uint32_t Id = 0;
        MaidEventProc Event = nullptr;
        void* EventRef = nullptr;
        MaidProgressProc Progress = nullptr;
        void* ProgressRef = nullptr;
    };
    std::map<MaidObject*, CObjectState> Objects;

private:
    int32_t Entry(MaidObject* object, uint32_t command, uint32_t param, uint32_t dataType, void* data,
                  MaidCompletionProc complete, void* ref);
    static int32_t StaticEntry(MaidObject* object, uint32_t command, uint32_t param, uint32_t dataType, void* data,
                               MaidCompletionProc complete, void* ref);
    struct CPendingCompletion
    {
        MaidCompletionProc Proc;
        MaidObject* Object;
        uint32_t Command, Param, DataType;
        void* Data;
        void* Ref;
        int32_t Result;
    };
    std::vector<CPendingCompletion> Pending;
    int StepsHeld = 0;
    std::atomic<int> Inside{0};
    std::atomic<std::thread::id> InsideThread{};
};
