/*
 * timer: run one command, print its wall time, peak resident memory and status.
 *
 *   timer [-c] OUTFILE COMMAND [ARG...]
 *
 * The command's standard output goes to OUTFILE (created or truncated; use
 * /dev/null to discard it). One line goes to the timer's own standard output:
 *
 *   <seconds> <peak RSS in KiB> <exit status, or 128 + signal>
 *
 * and with -c, the CPU time the command took, user and system, of all its
 * threads and of the children it waited for, before the status:
 *
 *   <seconds> <peak RSS in KiB> <CPU seconds> <exit status, or 128 + signal>
 *
 * (an option, so that the scripts that read three columns read them still).
 *
 * Why C and not a few lines of Python: the kernel carries the peak RSS of the
 * image that calls exec over into the child's ru_maxrss, so a child started by
 * a Python process reports at least Python's own ~14 MiB. A small C process
 * starts with a floor well under a MiB; run.sh measures and prints that floor.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    int cpu = argc > 1 && strcmp(argv[1], "-c") == 0;
    argv += cpu;
    argc -= cpu;
    if (argc < 3) {
        fprintf(stderr, "usage: timer [-c] OUTFILE COMMAND [ARG...]\n");
        return 2;
    }
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = fork();
    if (pid < 0) {
        perror("timer: fork");
        return 2;
    }
    if (pid == 0) {
        int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0) {
            fprintf(stderr, "timer: %s: %s\n", argv[1], strerror(errno));
            _exit(126);
        }
        close(fd);
        execvp(argv[2], argv + 2);
        fprintf(stderr, "timer: %s: %s\n", argv[2], strerror(errno));
        _exit(127);
    }
    int status;
    struct rusage ru;
    while (wait4(pid, &status, 0, &ru) < 0) {
        if (errno != EINTR) {
            perror("timer: wait4");
            return 2;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    double seconds = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (cpu) {
        double used = (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                      (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
        printf("%.6f %ld %.6f %d\n", seconds, ru.ru_maxrss, used, code);
    } else {
        printf("%.6f %ld %d\n", seconds, ru.ru_maxrss, code);
    }
    return 0;
}
