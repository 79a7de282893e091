/* The public header compiled as C (-std=c99 -pedantic -Werror): it must stay plain C, and the entry points must
   have the signatures the program's binding calls them with. */
#include "companions/parkivo/include/pArkivo.h"

#include <stdio.h>

/* The do/while(0) makes the macro a single statement, so it is safe after an unbraced if. A failed
   check is counted and printed, not fatal, so every failing check is reported in one run. */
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
    /* Taking each entry point's address into a pointer of the exact expected type turns any drift
       in a parameter or return type into an incompatible-pointer diagnostic, which -Werror makes
       fatal. */
    void* (*getForm)(int, void*, const char*, const char*, const char*) = &GetForm;
    void (*start)(void*, unsigned char, const char*, const char*, const char*, void (*)(double, const char*, int),
                  void (*)(void*, unsigned, int)) = &Start;
    void (*stop)(void) = &Stop;
    unsigned char (*makeBackup)(const char*, const char*, const char*) = &MakeBackup;
    void (*openSettings)(const char*, const char*, const char*) = &OpenSettings;
    void (*openView)(const char*, const char*, const char*) = &OpenBackupRestoreView;
    (void)getForm;
    (void)start;
    (void)stop;
    (void)makeBackup;
    (void)openSettings;
    (void)openView;
    /* These constants are fixed numbers that the binding also uses, so their values are checked as
       well as their names. */
    CHECK(PARKIVO_FT_SETTING == 0 && PARKIVO_FT_BACKUP == 1 && PARKIVO_FT_RESTORE == 2);
    CHECK(PARKIVO_MD_BACKUP == 0 && PARKIVO_MD_RESTORE == 1);
    CHECK(PARKIVO_WM_NOTIFY == 2653);
    /* The process exits with 1 when any CHECK failed, so the test runner sees the failure. */
    return failures == 0 ? 0 : 1;
}
