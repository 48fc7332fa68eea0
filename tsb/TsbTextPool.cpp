#include "tsb/TsbTextPool.h"
#include <utility>

std::string TsbTextPool::take()
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_free.empty())
        return std::string();
    std::string text = std::move(_free.back());
    _free.pop_back();
    return text;
}

void TsbTextPool::give(std::string &&text)
{
    text.clear();
    if (text.capacity() <= std::string().capacity())
        return; // nothing to keep
    std::lock_guard<std::mutex> lock(_mutex);
    _free.push_back(std::move(text));
}
