// The memory-initialization client against the image on the execution
// engine. The client is host code that calls the memory-init services
// through the slots of the policy's block 5, and there the image left its own
// addresses, which the host cannot call. For the client's run each slot
// holds a host function that calls the image's function on the engine with
// the caller's stack words (cdecl: the callee reads the ones it has) and
// returns its EDX:EAX; the I/O delay, which keeps every register, runs on
// the caller's registers and leaves the image's in them. The slots are put
// back when the client returns.
#pragma once

#include "pi/pi_types.h"
#include "sim/engine/image_engine.h"
#include "sim/foundation/pei_foundation.h"
#include "sim/meminit_client/meminit_client.h"

namespace sim::engine {

// Runs MemInitClientRun on `services` with the slots of block 5 of the
// installed SaPolicyPpi bridged to `engine` (one client run at a time).
// Returns what the client returns; without SaPolicyPpi or block 5 the client
// runs as it is (and reports what it misses).
pi::Status RunMemoryInitClient(ImageEngine& engine, PeiFoundation& foundation,
                               const void* const* services, const MemInitClientConfig* config,
                               MemInitClientResult* result);

}  // namespace sim::engine
