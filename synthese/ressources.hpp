#pragma once
#include "base/types.hpp"

namespace simu_qr {

// What the job was given, rather than what the machine has: a batch
// scheduler, taskset or a container sets an affinity mask, a cgroup or an
// address-space limit, and a run that counted the machine's cores and
// memory would start too many threads or be killed.

// The CPUs this process may run on (its affinity mask), further limited by
// a cgroup v2 cpu.max quota when one is set (quota / period, rounded up),
// the tightest of its cgroup's and its ancestors'; at least 1.
indice coeurs_disponibles();

// Bytes a run may still take: the least of the host's MemAvailable, the
// cgroup's memory.max - memory.current (the tightest along its ancestors),
// and the address space left (RLIMIT_AS, and at most what a pointer spans)
// less what the process already maps. A file that cannot be read or parsed
// sets no limit.
double memoire_disponible();

// The same apart, for plans whose parts need more address space than
// memory (threads' stacks and heap arenas): the bytes (the least of
// MemAvailable and the cgroup's room; infinity when neither is known) and
// the address space left.
struct memoire_job {
    double octets;
    double adresses;
};
memoire_job memoire_du_job();

// For tests only: SIMU_QR_CGROUP_RACINE names a folder read in place of
// /sys/fs/cgroup, SIMU_QR_CGROUP_PROCESSUS a file read in place of
// /proc/self/cgroup (its line "0::/path" gives the process's cgroup).

}  // namespace simu_qr
