// What the CPU can do, as glibc found out when the process started: asking
// it costs nothing, where libgcc's check would run CPUID again (and in a
// virtual machine every CPUID is a trip to the host).
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
// clang takes glibc's header for C, where it declares _Bool functions.
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#define CPU_HAS(glibcname, gccname) x86_cpu_active(x86_cpu_##glibcname)
#else
#define CPU_HAS(glibcname, gccname) (__builtin_cpu_init(), __builtin_cpu_supports(gccname))
#endif
#endif
