#include "apart.h"

void leavecpu(int cpu) {
  if (cpu < 0 || sched_getcpu() != cpu) return;
  cpu_set_t mine;
  if (sched_getaffinity(0, sizeof mine, &mine) != 0 || !CPU_ISSET(cpu, &mine) || CPU_COUNT(&mine) < 2) return;
  cpu_set_t others = mine;
  CPU_CLR(cpu, &others);
  // The kernel moves a thread off a CPU it may no longer use before the call
  // returns; given all of them back, it stays where it is now.
  if (sched_setaffinity(0, sizeof others, &others) == 0) sched_setaffinity(0, sizeof mine, &mine);
}

bool manycpus() {
  cpu_set_t mine;
  // A machine with more CPUs than the set holds does not fit in it.
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) return true;
  return CPU_COUNT(&mine) > 1;
}
