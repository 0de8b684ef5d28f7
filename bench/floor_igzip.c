/* The floor of reading a gzip file with ISA-L's inflate (what the command
 * line reads gzip with), as a whole program: the file in 1 MB reads,
 * inflated member after member (a BGZF file is a run of members) into a
 * 1 MB buffer, each member's header parsed and its CRC-32 and length
 * checked, nothing else; the count of bytes printed.  Beside
 * tarvel_floor_gzread (zlib) in docs/BENCHMARKS.md.
 *
 *   build/bench/tarvel_floor_igzip FILE.gz
 */
#include <stdint.h>
#include <stdio.h>

#include <isa-l/igzip_lib.h>

int main(int argc, char **argv)
{
    static uint8_t in[1 << 20], out[1 << 20];
    static struct inflate_state s;
    unsigned long long bytes = 0;
    int eof = 0, fresh = 1;
    FILE *f;
    if (argc != 2) {
        fprintf(stderr, "usage: tarvel_floor_igzip FILE.gz\n");
        return 2;
    }
    f = fopen(argv[1], "rb");
    if (f == NULL) {
        perror(argv[1]);
        return 2;
    }
    isal_inflate_init(&s);
    s.crc_flag = ISAL_GZIP;
    for (;;) {
        size_t produced;
        int ret;
        if (s.avail_in == 0 && !eof) {
            const size_t got = fread(in, 1, sizeof in, f);
            if (got == 0)
                eof = 1;
            s.next_in = in;
            s.avail_in = (uint32_t)got;
        }
        if (eof && s.avail_in == 0 && fresh)
            break;
        if (s.avail_in > 0)
            fresh = 0;
        s.next_out = out;
        s.avail_out = sizeof out;
        ret = isal_inflate(&s);
        if (ret != ISAL_DECOMP_OK) {
            fprintf(stderr, "%s: not a valid gzip stream (ISA-L error %d)\n", argv[1], ret);
            return 1;
        }
        produced = sizeof out - s.avail_out;
        bytes += produced;
        if (s.block_state == ISAL_BLOCK_FINISH) {
            /* The next member, if any, starts at the bytes left over. */
            uint8_t *next = s.next_in;
            const uint32_t left = s.avail_in;
            isal_inflate_reset(&s);
            s.crc_flag = ISAL_GZIP;
            s.next_in = next;
            s.avail_in = left;
            fresh = 1;
        } else if (eof && s.avail_in == 0 && produced == 0) {
            fprintf(stderr, "%s: the gzip stream ends early\n", argv[1]);
            return 1;
        }
    }
    if (ferror(f)) {
        perror(argv[1]);
        return 1;
    }
    fclose(f);
    printf("%llu bytes\n", bytes);
    return 0;
}
