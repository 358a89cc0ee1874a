// What the processor offers beyond the build's baseline, for the code that
// picks its own instructions by it (the JSON reader's byte scanning). The one
// place that asks the processor and the system; thread-safe, no state.
#pragma once

namespace pelk::platform {

// True when the processor runs AVX2, BMI1 and PCLMULQDQ (which every
// processor with AVX2 has) and the system saves the AVX registers across
// switches. False on processors of other families.
bool processor_runs_avx2();

}  // namespace pelk::platform
