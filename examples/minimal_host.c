/*
 * minimal_host -- the smallest real host of the QTV module.
 *
 *     minimal_host MODULE HISTORY.csv [LENGTH]
 *
 * Loads MODULE at run time, resolves QTV by name, reads the high and low
 * columns of a comma-separated history whose first row names the columns,
 * calls QTV once over the whole history and prints bar,high,low,qtv.  Bars the
 * module leaves unwritten print an empty qtv field.
 */
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "qtv.h"

/* Index of the comma-separated field called name in header, or -1. */
static int column_of(char *header, const char *name) {
    int index = 0;
    for (char *field = strtok(header, ",\r\n"); field; field = strtok(NULL, ",\r\n"), ++index) {
        if (strcasecmp(field, name) == 0) return index;
    }
    return -1;
}

/* Field number index of a comma-separated line, parsed as a float. */
static int field_value(const char *line, int index, float *value) {
    const char *field = line;
    for (int i = 0; i < index; ++i) {
        field = strchr(field, ',');
        if (!field) return 0;
        ++field;
    }
    char *end;
    errno = 0;
    *value = strtof(field, &end);
    return end != field && (*end == ',' || *end == '\r' || *end == '\n' || *end == '\0');
}

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: %s MODULE HISTORY.csv [LENGTH]\n", argv[0]);
        return 2;
    }
    const int32_t length = argc == 4 ? (int32_t)strtol(argv[3], NULL, 10) : 14;

    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "minimal_host: cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    QTV_function qtv;
    *(void **)&qtv = dlsym(module, "QTV");
    if (!qtv) {
        fprintf(stderr, "minimal_host: %s has no QTV\n", argv[1]);
        return 1;
    }

    FILE *in = fopen(argv[2], "r");
    if (!in) {
        fprintf(stderr, "minimal_host: cannot open %s: %s\n", argv[2], strerror(errno));
        return 1;
    }
    char line[4096];
    if (!fgets(line, sizeof line, in)) {
        fprintf(stderr, "minimal_host: %s: empty file\n", argv[2]);
        return 1;
    }
    char header[sizeof line];
    memcpy(header, line, sizeof line);
    const int high_column = column_of(header, "high");
    memcpy(header, line, sizeof line);
    const int low_column = column_of(header, "low");
    if (high_column < 0 || low_column < 0) {
        fprintf(stderr, "minimal_host: %s:1: no 'high' and 'low' columns\n", argv[2]);
        return 1;
    }

    float *high = NULL, *low = NULL;
    int32_t count = 0, capacity = 0;
    for (int line_number = 2; fgets(line, sizeof line, in); ++line_number) {
        if (line[0] == '\n' || line[0] == '\r') continue;
        if (count == capacity) {
            if (capacity > INT32_MAX / 2) break;
            capacity = capacity ? capacity * 2 : 256;
            high = realloc(high, (size_t)capacity * sizeof *high);
            low = realloc(low, (size_t)capacity * sizeof *low);
            if (!high || !low) {
                fprintf(stderr, "minimal_host: out of memory\n");
                return 1;
            }
        }
        if (!field_value(line, high_column, &high[count]) ||
            !field_value(line, low_column, &low[count])) {
            fprintf(stderr, "minimal_host: %s:%d: high or low is not a number\n", argv[2], line_number);
            return 1;
        }
        ++count;
    }
    fclose(in);

    /* Unwritten bars keep this NaN pattern, which no computation produces,
     * and print as empty fields.  A quiet NaN: a signalling one copied
     * through the x87 unit (32-bit code) comes out quiet. */
    const uint32_t unwritten = 0x7fe5a5a5u;
    float *output = malloc((size_t)(count ? count : 1) * sizeof *output);
    if (!output) return 1;
    for (int32_t i = 0; i < count; ++i) memcpy(&output[i], &unwritten, sizeof unwritten);

    qtv(high, low, length, count, output);

    printf("bar,high,low,qtv\n");
    for (int32_t i = 0; i < count; ++i) {
        uint32_t bits;
        memcpy(&bits, &output[i], sizeof bits);
        if (bits == unwritten) printf("%d,%.9g,%.9g,\n", i, high[i], low[i]);
        else printf("%d,%.9g,%.9g,%.9g\n", i, high[i], low[i], output[i]);
    }

    free(output);
    free(low);
    free(high);
    dlclose(module);
    return 0;
}
