#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// Text buffers that keep their memory from one use to the next. The threads that format
// the pieces of an output take them, the writer gives them back once it wrote them, so a
// long conversion allocates no more text once it runs: memory that one thread allocates
// and another frees makes the allocator grow and shrink its heaps all the time, which
// serialises every thread on the process's memory map.
//
// The buffers are kept in shares, one for each thread that takes (threads beyond the shares
// use them in turn): a thread takes from its own share under a lock the others rarely want,
// and from the others' when its own is empty, so a buffer is seldom allocated while one is
// free. The writer gives them back to the shares in turn.
class TsbTextPool
{
public:
    TsbTextPool() = default;
    TsbTextPool(const TsbTextPool &) = delete;
    TsbTextPool &operator=(const TsbTextPool &) = delete;

    // An empty text, with the memory of one given back before when there is one.
    std::string take();
    // Keeps text's memory for a later take; text is left empty.
    void give(std::string &&text);

private:
    static constexpr unsigned shareCount = 16;
    struct alignas(64) Share
    {
        std::mutex mutex;
        std::vector<std::string> free;
    };
    Share _shares[shareCount];
    std::atomic<unsigned> _sharesTaken { 1 }; // shares a thread took from: 1 + the highest
    std::atomic<unsigned> _nextGiven { 0 };
};
