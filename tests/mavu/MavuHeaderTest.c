/* The public header compiled as C (-std=c99 -pedantic -Werror): it must stay plain C, and the record layout must
   match the documented offsets. */
#include "mavu/include/Mavu.h"

#include <stddef.h>
#include <stdio.h>

/* Counts each failed condition and keeps going, so one run reports every mismatch on stderr
   instead of stopping at the first. */
#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            fprintf(stderr, "failed: %s\n", #cond);                                                                    \
            failures++;                                                                                                \
        }                                                                                                              \
    } while (0)

int main(void)
{
    int failures = 0;
    /* Binding SendToMavu to a pointer with its full parameter list makes compilation fail if the
       header's declaration drifts from this signature; the void cast keeps -Werror from rejecting
       the unused variable. */
    char* (*send)(MavuByte, MavuByte, MavuBool, const char*, const char*, const char*, MavuBool, const char*, int32_t) =
        &SendToMavu;
    (void)send;
    CHECK(sizeof(TCertificateInfo) == 584);
    /* Checking each field's offset, not just the total size, shows which field moved when packing
       or a field width changes. */
    CHECK(offsetof(TCertificateInfo, SerialNumber) == 0);
    CHECK(offsetof(TCertificateInfo, Name) == 41);
    CHECK(offsetof(TCertificateInfo, Publisher) == 297);
    CHECK(offsetof(TCertificateInfo, ValidFrom) == 560);
    CHECK(offsetof(TCertificateInfo, ValidTo) == 568);
    CHECK(offsetof(TCertificateInfo, Valid) == 576);
    CHECK(sizeof(MavuBool) == 1 && sizeof(MavuByte) == 1);
    CHECK(MAVU_NS_NHIF_RESTAPIXML == 3 && MAVU_SM_POSTDOWNLOAD == 3);
    /* Any failure gives exit status 1, and the failed conditions are printed on stderr. */
    return failures == 0 ? 0 : 1;
}
