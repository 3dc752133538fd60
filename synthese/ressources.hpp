#pragma once
#include "base/types.hpp"

namespace simu_qr {

// What the job was given, rather than what the machine has: a batch
// scheduler, taskset or a container sets an affinity mask, a cgroup or an
// address-space limit, and a run that counted the machine's cores and
// memory would start too many threads or be killed.

// The CPUs this process may run on (its affinity mask), further limited by
// a cgroup v2 cpu.max quota when one is set (quota / period, rounded up);
// at least 1.
indice coeurs_disponibles();

// Bytes a run may still take: the least of the host's MemAvailable, the
// cgroup's memory.max - memory.current and RLIMIT_AS less what the process
// already maps; infinity when the system says none of them.
double memoire_disponible();

}  // namespace simu_qr
