// Checks of the fuzz targets: a broken promise names its line on stderr
// before the abort that libFuzzer records as a finding.
#ifndef ZORVIK_FUZZ_CHECK_H
#define ZORVIK_FUZZ_CHECK_H

#include <stdio.h>
#include <stdlib.h>

#define Check(condition) \
    do { \
        if (!(condition)) { \
            fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition); \
            abort(); \
        } \
    } while (0)

#endif
