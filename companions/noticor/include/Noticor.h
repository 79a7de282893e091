/*
 * Noticor: the maker's messages library (system/libNoticor.so).
 *
 * Fetches the maker's short notices for one installation from the messages service in the background, keeps
 * them in the NOTICOR table of the practice's database and tells the calling program how many new ones arrived.
 *
 * Interface (plain C, UTF-8 text):
 * - RunWalker(post, window, params, workTimeInSec): starts the background fetching (stopping an earlier run
 *   first). The first fetch runs at once, then one every workTimeInSec seconds (at least 1). After each
 *   successful fetch the library calls post(window, NOTICOR_WM_NEW_MESSAGES, 0, n) with the number n of notices
 *   it stored for the first time (0 included), from its own thread: the caller queues the work onto its own
 *   thread. A failed fetch (service down, refused certificate, an answer that is not a notice list) stores
 *   nothing, calls nothing and is written to logs/Noticor.log; the next cycle tries again.
 * - StopWalker(): stops the background fetching and waits for it; a fetch under way is abandoned promptly. After
 *   it returns, post is not called again and the library holds no database attachment.
 * - CheckForNewMessage(params): one fetch on the calling thread; true when it stored at least one new notice.
 *
 * The parameters are copied; the caller may release them when the call returns.
 *
 * Files of the application folder (the folder of the running program; ZORVIK_APP_DIR overrides it), read when
 * RunWalker or CheckForNewMessage is called:
 * - pSettings.ini [endpoints] noticorHost=, noticorHostTest=   the messages service, production / test
 *                                     (host[:port][/path], no scheme; always reached over HTTPS). Empty: no
 *                                     fetch is made. [debug] trace above 0 selects the test address.
 *                 [tls] caFile=       PEM file of extra trusted CA certificates (relative to the application
 *                                     folder), added to the system store
 *                 [database] user=, password=   as the program uses them
 * - logs/Noticor.log: one line per failed fetch or refused notice.
 *
 * The service: GET https://<host>/noticor/v1/messages?practice=&uin=&software=&location=&machine= answering
 * {"messages": [{"id": 17, "serverTime": "2024-03-01T09:00:00", "topic": "...", "message": "...", "type": 1,
 * "parentId": 0}, ...]}. Answers above 4 MiB or nested deeper than 32 levels are refused.
 */
#ifndef ZORVIK_NOTICOR_H
#define ZORVIK_NOTICOR_H

#include <stdbool.h>
#include <stdint.h>

#if defined(NOTICOR_BUILDING_LIBRARY)
#define NOTICOR_API __attribute__((visibility("default")))
#else
#define NOTICOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The message posted with the number of new notices in lParam. */
#define NOTICOR_WM_NEW_MESSAGES 0x0A5C

typedef struct TNoticorParams
{
    const char* dbPath;      /* the database the program is connected to (file or host:/path) */
    const char* machineID;   /* the workstation identifier, decimal digits */
    const char* practice;    /* practice number */
    const char* uin;         /* the user's UIN */
    const char* currentUser; /* the user's full name */
    const char* speciality;  /* the user's speciality code */
    const char* softwareID;  /* "P" */
    const char* location;    /* regional fund code followed by the region code */
} TNoticorParams;

/* Stands for posting a window message: window is the caller's own handle, given back unchanged. */
typedef void (*TNoticorPostMessage)(void* window, unsigned int message, uintptr_t wParam, intptr_t lParam);

NOTICOR_API bool RunWalker(TNoticorPostMessage post, void* window, const TNoticorParams* params,
                           unsigned int workTimeInSec);
NOTICOR_API bool StopWalker(void);
NOTICOR_API bool CheckForNewMessage(const TNoticorParams* params);

#ifdef __cplusplus
}
#endif

#endif
