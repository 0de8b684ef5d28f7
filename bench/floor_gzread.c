/* The floor of reading a gzip file, as a whole program: zlib's gzread into
 * a 1 MB buffer until the end, nothing else; the count of bytes printed.
 * zlib's own input buffer is 128 KB (8 KB by default), so that the floor
 * does not pay for small reads of the file.  The command line's time on a
 * .gz file is quoted against this one's in docs/BENCHMARKS.md.
 *
 *   build/bench/tarvel_floor_gzread FILE.gz
 */
#include <stdio.h>
#include <zlib.h>

int main(int argc, char **argv)
{
    static char buf[1 << 20];
    unsigned long long bytes = 0;
    gzFile in;
    int got;
    if (argc != 2) {
        fprintf(stderr, "usage: tarvel_floor_gzread FILE.gz\n");
        return 2;
    }
    in = gzopen(argv[1], "rb");
    if (in == NULL) {
        perror(argv[1]);
        return 2;
    }
    gzbuffer(in, 1 << 17);
    while ((got = gzread(in, buf, sizeof buf)) > 0)
        bytes += (unsigned long long)got;
    if (got < 0) {
        int code;
        fprintf(stderr, "%s: %s\n", argv[1], gzerror(in, &code));
        gzclose(in);
        return 1;
    }
    gzclose(in);
    printf("%llu bytes\n", bytes);
    return 0;
}
