#include "Errors.h"

#include <execinfo.h>

TRaisedStack CaptureRaisedStack() noexcept
{
    TRaisedStack stack;
    // One more than kept: the first frame is this function itself.
    std::array<void*, TRaisedStack::kMaxFrames + 1> frames{};
    const int count = ::backtrace(frames.data(), int(frames.size()));
    for (int i = 1; i < count; ++i)
        stack.Frames[stack.Count++] = frames[std::size_t(i)];
    return stack;
}
