// A PKCS#11 module for tests that passes every call to SoftHSM and plays what SoftHSM cannot: a token pulled out of
// its reader (at once, or after a number of signatures) and a PIN the token has locked. The state is the first word
// of the file named by ZORVIK_TOKEN_SHIM_CONTROL, read at every call:
//   present          everything as SoftHSM answers
//   removed          no token in any slot; open sessions are gone, as after a real removal
//   locked           the user PIN is locked
//   removeafter N    N more signatures succeed, then the token is removed
// Every login's result code goes to the file named like the control file with "-logins" added, one per line (in
// hexadecimal; never the PIN), so that a test can tell how often a PIN was tried.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <p11-kit/pkcs11.h>
#include <string>

namespace {

CK_FUNCTION_LIST gShim;
CK_FUNCTION_LIST_PTR gReal = nullptr;
std::mutex gMutex;

enum class TState
{
    Present,
    Removed,
    Locked,
};

std::string ControlFile()
{
    const char* file = std::getenv("ZORVIK_TOKEN_SHIM_CONTROL");
    return file ? file : "";
}

void WriteControl(const char* text)
{
    if (FILE* f = std::fopen(ControlFile().c_str(), "w")) {
        std::fputs(text, f);
        std::fclose(f);
    }
}

// The state now; `countSign` uses up one signature of "removeafter".
TState State(bool countSign = false)
{
    std::lock_guard lock(gMutex);
    char word[32] = {};
    int left = 0;
    FILE* f = std::fopen(ControlFile().c_str(), "r");
    if (!f)
        return TState::Present;
    const int read = std::fscanf(f, "%31s %d", word, &left);
    std::fclose(f);
    if (read < 1)
        return TState::Present;
    if (std::strcmp(word, "removed") == 0)
        return TState::Removed;
    if (std::strcmp(word, "locked") == 0)
        return TState::Locked;
    if (std::strcmp(word, "removeafter") == 0) {
        if (left <= 0) {
            WriteControl("removed");
            return TState::Removed;
        }
        if (countSign) {
            char next[48];
            std::snprintf(next, sizeof next, "removeafter %d", left - 1);
            WriteControl(next);
        }
    }
    return TState::Present;
}

// A real removal ends every session and the login with it.
void DropSessions()
{
    CK_ULONG count = 0;
    if (gReal->C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK || count == 0)
        return;
    CK_SLOT_ID slots[16];
    if (count > 16)
        count = 16;
    if (gReal->C_GetSlotList(CK_FALSE, slots, &count) != CKR_OK)
        return;
    for (CK_ULONG i = 0; i < count; ++i)
        gReal->C_CloseAllSessions(slots[i]);
}

CK_RV GetSlotList(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count)
{
    if (present && State() == TState::Removed) {
        DropSessions();
        *count = 0;
        return CKR_OK;
    }
    return gReal->C_GetSlotList(present, list, count);
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info)
{
    switch (State()) {
    case TState::Removed:
        DropSessions();
        return CKR_TOKEN_NOT_PRESENT;
    case TState::Locked: {
        const CK_RV rv = gReal->C_GetTokenInfo(slot, info);
        info->flags |= CKF_USER_PIN_LOCKED;
        return rv;
    }
    default:
        return gReal->C_GetTokenInfo(slot, info);
    }
}

CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify, CK_SESSION_HANDLE_PTR session)
{
    if (State() == TState::Removed) {
        DropSessions();
        return CKR_TOKEN_NOT_PRESENT;
    }
    return gReal->C_OpenSession(slot, flags, app, notify, session);
}

CK_RV GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info)
{
    if (State() == TState::Removed) {
        DropSessions();
        return CKR_SESSION_HANDLE_INVALID;
    }
    return gReal->C_GetSessionInfo(session, info);
}

CK_RV RecordLogin(CK_RV rv)
{
    std::lock_guard lock(gMutex);
    if (FILE* f = std::fopen((ControlFile() + "-logins").c_str(), "a")) {
        std::fprintf(f, "%lx\n", static_cast<unsigned long>(rv));
        std::fclose(f);
    }
    return rv;
}

CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE type, CK_UTF8CHAR_PTR pin, CK_ULONG len)
{
    switch (State()) {
    case TState::Removed:
        DropSessions();
        return RecordLogin(CKR_DEVICE_REMOVED);
    case TState::Locked:
        return RecordLogin(CKR_PIN_LOCKED);
    default:
        return RecordLogin(gReal->C_Login(session, type, pin, len));
    }
}

CK_RV SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    if (State() == TState::Removed) {
        DropSessions();
        return CKR_DEVICE_REMOVED;
    }
    return gReal->C_SignInit(session, mechanism, key);
}

CK_RV Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR sig, CK_ULONG_PTR sigLen)
{
    if (State(sig != nullptr) == TState::Removed) {
        DropSessions();
        return CKR_DEVICE_REMOVED;
    }
    return gReal->C_Sign(session, data, len, sig, sigLen);
}

} // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    if (!gReal) {
        const char* target = std::getenv("ZORVIK_TOKEN_SHIM_TARGET");
        void* handle = dlopen(target ? target : "/usr/lib/softhsm/libsofthsm2.so", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return CKR_GENERAL_ERROR;
        auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
        if (!get || get(&gReal) != CKR_OK)
            return CKR_GENERAL_ERROR;
        gShim = *gReal;
        gShim.C_GetSlotList = &GetSlotList;
        gShim.C_GetTokenInfo = &GetTokenInfo;
        gShim.C_OpenSession = &OpenSession;
        gShim.C_GetSessionInfo = &GetSessionInfo;
        gShim.C_Login = &Login;
        gShim.C_SignInit = &SignInit;
        gShim.C_Sign = &Sign;
    }
    *list = &gShim;
    return CKR_OK;
}
