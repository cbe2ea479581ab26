// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/ProcessMemory.h"

#include <malloc.h>

namespace zin {

void keepLargeBlocksMapped() {
#if defined(__GLIBC__)
    // Setting the threshold at all stops it moving (and the trim threshold with it).
    constexpr int kMappedBlockBytes = 128 * 1024;
    mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
#endif
}

} // namespace zin
