#include "platform/cpu_features.h"

// Any header of the C++ library: it says which C library is there
// (__GLIBC__), which the compiler alone does not.
#include <cstddef>

#if defined(__x86_64__) && defined(__GNUC__)
// The C library's header is C that GCC also takes as C++; clang does not.
#if defined(__GLIBC__) && !defined(__clang__)
#define PELK_LIBC_CPU_FEATURES 1
#include <sys/platform/x86.h>
#else
#include <cpuid.h>
#endif
#endif

namespace pelk::platform {

// Asked as cheaply as the system allows: the compiler's own check runs a
// dozen CPUID instructions at start-up, and each one is a trip to the
// hypervisor on a virtual machine (some 50 microseconds in all there).
bool processor_runs_avx2() {
#if defined(PELK_LIBC_CPU_FEATURES)
  // What the C library found at its own start-up: the processor has AVX2
  // (and BMI1 and PCLMULQDQ, which the JSON index uses beside it) and the
  // system saves its registers.
  return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(PCLMULQDQ);
#elif defined(__x86_64__) && defined(__GNUC__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
    return false;
  constexpr unsigned kPclmulqdq = 1u << 1, kOsXsave = 1u << 27, kAvx = 1u << 28;
  if ((ecx & kOsXsave) == 0 || (ecx & kAvx) == 0 || (ecx & kPclmulqdq) == 0)
    return false;
  // The system saves the SSE and AVX registers across switches.
  unsigned xcr0_low = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 0x6u) != 0x6u)
    return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
    return false;
  constexpr unsigned kBmi1 = 1u << 3, kAvx2 = 1u << 5;
  return (ebx & kAvx2) != 0 && (ebx & kBmi1) != 0;
#else
  return false;
#endif
}

}  // namespace pelk::platform
