/*
 * Exposes the library's three C entry points over the noticor core. A single process-wide walker
 * sits behind a mutex: each RunWalker replaces it and StopWalker takes it away. CheckForNewMessage
 * runs one cycle on the caller's thread and does not touch the walker.
 */
#include "Noticor.h"
#include "NoticorCore.h"

#include <memory>
#include <mutex>

namespace {

std::mutex gMutex;
std::unique_ptr<noticor::TWalker> gWalker;

} // namespace

extern "C" NOTICOR_API bool RunWalker(TNoticorPostMessage post, void* window, const TNoticorParams* params,
                                      unsigned int workTimeInSec)
{
    try {
        noticor::TConfig config = noticor::ReadConfig(params);
        std::lock_guard lock(gMutex);
        // Resetting first stops and joins the earlier walker's thread before the new one is built,
        // so two background runs never overlap.
        gWalker.reset();
        // post and window are captured by value, so nothing of the caller's has to outlive this
        // call. A null post only means no notification is sent.
        gWalker = std::make_unique<noticor::TWalker>(std::move(config), workTimeInSec, [post, window](int added) {
            if (post)
                post(window, NOTICOR_WM_NEW_MESSAGES, 0, intptr_t(added));
        });
        return true;
    } catch (...) {
        return false;
    }
}

extern "C" NOTICOR_API bool StopWalker(void)
{
    std::unique_ptr<noticor::TWalker> walker;
    {
        std::lock_guard lock(gMutex);
        walker = std::move(gWalker);
    }
    // Joined outside the lock: the walker's last callback may reach a caller that is itself waiting here.
    walker.reset();
    return true;
}

extern "C" NOTICOR_API bool CheckForNewMessage(const TNoticorParams* params)
{
    try {
        // This stop flag is never set, so this fetch ends only through its own timeouts.
        const std::atomic<bool> never{false};
        const auto added = noticor::RunCycle(noticor::ReadConfig(params), never);
        // A failed cycle (nullopt) and a cycle with no new notices both answer false.
        return added && *added > 0;
    } catch (...) {
        return false;
    }
}
