#include "tsb/TsbTextPool.h"
#include <QtGlobal>
#include <utility>

namespace {

// The share of the calling thread: threads number themselves as they first take. A plain
// number, which registers no destructor with the C library.
std::atomic<unsigned> nextShareNumber { 0 };

unsigned shareNumber()
{
    thread_local const unsigned number = nextShareNumber.fetch_add(1, std::memory_order_relaxed);
    return number;
}

bool takeFrom(std::vector<std::string> &free, std::string &text)
{
    if (free.empty())
        return false;
    text = std::move(free.back());
    free.pop_back();
    return true;
}

} // namespace

std::string TsbTextPool::take()
{
    const unsigned own = shareNumber() % shareCount;
    unsigned taken = _sharesTaken.load(std::memory_order_relaxed);
    while (taken < own + 1
        && !_sharesTaken.compare_exchange_weak(taken, own + 1, std::memory_order_relaxed)) {
    }
    std::string text;
    {
        std::lock_guard<std::mutex> lock(_shares[own].mutex);
        if (takeFrom(_shares[own].free, text))
            return text;
    }
    // Only the shares some thread took from can hold buffers: give() fills no others.
    const unsigned shares = qMax(taken, own + 1);
    for (unsigned i = 1; i < shares; ++i) {
        Share &other = _shares[(own + i) % shares];
        std::lock_guard<std::mutex> lock(other.mutex);
        if (takeFrom(other.free, text))
            return text;
    }
    return text;
}

void TsbTextPool::give(std::string &&text)
{
    text.clear();
    if (text.capacity() <= std::string().capacity())
        return; // nothing to keep
    const unsigned shares = _sharesTaken.load(std::memory_order_relaxed);
    Share &share = _shares[_nextGiven.fetch_add(1, std::memory_order_relaxed) % shares];
    std::lock_guard<std::mutex> lock(share.mutex);
    share.free.push_back(std::move(text));
}
