/*
 * floor: the least that a full extract published atomically has to do with
 * the file, and nothing more, as a yardstick for startup.sh.
 *
 *   floor NODELIST OUT
 *
 * Maps the list, goes through it line by line with memchr, copies every line
 * that is not a comment into a 64 KiB block, writes the blocks to a new
 * temporary file beside OUT and renames that over OUT. No selection, no
 * line-end rewrite, no CRC, no info block: segraker does all of this and
 * more, so a full extract cannot take less than this; what it takes above
 * it is segraker's own.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static char block[64 * 1024];

static void die(const char *what)
{
    perror(what);
    exit(1);
}

static void put(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0)
            die("floor: write");
        p += w;
        n -= (size_t)w;
    }
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: floor NODELIST OUT\n");
        return 2;
    }
    int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0 || st.st_size == 0)
        die("floor: open");
    const char *m = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0);
    if (m == MAP_FAILED)
        die("floor: mmap");
    char *tmp = malloc(strlen(argv[2]) + 8);
    if (!tmp)
        die("floor: malloc");
    sprintf(tmp, "%s.XXXXXX", argv[2]);
    int out = mkostemp(tmp, O_CLOEXEC);
    if (out < 0)
        die("floor: mkostemp");
    size_t len = 0;
    for (const char *p = m, *e = m + st.st_size; p < e;) {
        const char *lf = memchr(p, '\n', (size_t)(e - p));
        size_t n = lf ? (size_t)(lf + 1 - p) : (size_t)(e - p);
        if (*p != ';') {
            if (len + n > sizeof block) {
                put(out, block, len);
                len = 0;
            }
            if (n > sizeof block)
                put(out, p, n);
            else
                memcpy(block + len, p, n), len += n;
        }
        p += n;
    }
    put(out, block, len);
    if (close(out) != 0 || rename(tmp, argv[2]) != 0)
        die("floor: publish");
    return 0;
}
