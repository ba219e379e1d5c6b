// The memory-initialization client against the image on the execution
// engine. The client is host code that calls the memory-init services
// through the slots of the policy's block 5, and there the image left its own
// addresses, which the host cannot call. For the client's run it calls, in
// place of each slot, a host function that calls the image's function on the
// engine with the caller's stack words (cdecl: the callee reads the ones it
// has) and returns its EDX:EAX; the I/O delay, which keeps every register,
// runs on the caller's registers and leaves the image's in them. The image's
// policy is left as it is.
//
// Whatever else the client reads of the image's policy (the table, block 0,
// the SPD images a memory-down board points at) it reads only after the
// engine has said it is the guest's memory: a read that is not ends the boot
// with an EngineFault naming the block or field and the address.
#pragma once

#include "pi/pi_types.h"
#include "sim/engine/image_engine.h"
#include "sim/foundation/pei_foundation.h"
#include "sim/meminit_client/meminit_client.h"

namespace sim::engine {

// Runs MemInitClientRun on `services` with the slots of block 5 of the
// installed SaPolicyPpi bridged to `engine` (one client run at a time).
// Returns what the client returns; without SaPolicyPpi or block 5 the client
// runs with no services (and reports what it misses). Throws EngineFault for
// a read of the policy outside the guest's memory, and what a bridged call
// threw.
pi::Status RunMemoryInitClient(ImageEngine& engine, PeiFoundation& foundation,
                               const void* const* services, const MemInitClientConfig* config,
                               MemInitClientResult* result);

}  // namespace sim::engine
