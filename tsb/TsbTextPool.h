#pragma once
#include <mutex>
#include <string>
#include <vector>

// Text buffers that keep their memory from one use to the next. The threads that format
// the pieces of an output take them, the writer gives them back once it wrote them, so a
// long conversion allocates no more text once it runs: memory that one thread allocates
// and another frees makes the allocator grow and shrink its heaps all the time, which
// serialises every thread on the process's memory map.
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
    std::mutex _mutex;
    std::vector<std::string> _free;
};
