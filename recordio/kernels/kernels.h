// The kernels this build uses: those of the processor where it has them, else the
// portable ones. Both families keep one interface; tests hold each to a byte-at-a-time
// reference.
#pragma once

#include "recordio/kernels/kernels_portable.h"
#include "recordio/kernels/kernels_sse.h"
#include "recordio/kernels/simd.h"

namespace rio::kernels {

#if ZUMAR_HAS_SSE2
namespace active = sse;
#else
namespace active = portable;
#endif

}  // namespace rio::kernels
