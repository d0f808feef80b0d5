// libFuzzer entry of one target; FUZZ_BODY names its body.
#include "fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzing::FUZZ_BODY(data, size); }
