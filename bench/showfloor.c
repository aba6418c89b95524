/*
 * showfloor: the least that the running display has to do with a list, as
 * a yardstick for run c.
 *
 *   showfloor NODELIST
 *
 * Reads the list in blocks of 1 MiB and goes through it line by line with
 * memchr (a line cut by a block's end is carried over); every Zone,
 * Region and Host line is shown as segraker shows it (its first 79 columns
 * up to the third comma, the first comma and underscores made blanks,
 * padded, then CR, or LF for a Zone line) on standard output through
 * stdio. No selection, no CRC, no extract: run c does all of this and run
 * a's work besides, so it cannot take less than this.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define WIDTH 79

static int shown(const char *p, size_t n)
{
    return (n >= 5 && memcmp(p, "Zone,", 5) == 0) || (n >= 7 && memcmp(p, "Region,", 7) == 0) ||
           (n >= 5 && memcmp(p, "Host,", 5) == 0);
}

static char buf[1 << 20];

static void show(const char *p, size_t n)
{
    char text[WIDTH + 1];
    size_t len = n > WIDTH + 1 ? WIDTH : n - 1, k = 0;
    int commas = 0;
    memset(text, ' ', WIDTH);
    for (; k < len; ++k) {
        char c = p[k];
        if (c == ',' && ++commas > 2)
            break;
        text[k] = c == '_' || (c == ',' && commas == 1) ? ' ' : c;
    }
    text[WIDTH] = p[0] == 'Z' ? '\n' : '\r';
    fwrite_unlocked(text, 1, sizeof text, stdout);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: showfloor NODELIST\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        perror("showfloor");
        return 1;
    }
    size_t have = 0;
    for (;;) {
        ssize_t got = read(fd, buf + have, sizeof buf - have);
        if (got < 0) {
            perror("showfloor: read");
            return 1;
        }
        const char *p = buf, *end = buf + have + (size_t)got;
        for (;;) {
            const char *lf = memchr(p, '\n', (size_t)(end - p));
            if (!lf && got > 0 && p > buf)
                break;  /* carried over to the next block */
            const char *next = lf ? lf + 1 : end;
            if (next == p)
                break;
            if (shown(p, (size_t)(next - p)))
                show(p, (size_t)(next - p));
            p = next;
        }
        have = (size_t)(end - p);
        memmove(buf, p, have);
        if (got == 0)
            break;
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
