// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/ProcessMemory.h"

#include <malloc.h>
#include <sys/prctl.h>

namespace zin {

void keepLargeBlocksMapped() {
#if defined(__GLIBC__)
    // Setting the threshold at all stops it moving (and the trim threshold with it).
    constexpr int kMappedBlockBytes = 128 * 1024;
    mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
#endif
}

void declineHugePages() {
    // Fails only on kernels older than 3.15, which then simply keep their choice.
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
}

} // namespace zin
