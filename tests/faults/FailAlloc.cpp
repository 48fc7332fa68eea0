// Allocation functions that fail on demand, linked into a copy of the program for the
// allocation-failure tests: YEARFOLD_FAIL_ALLOCATION=k makes the k-th allocation by operator
// new since the program's main began fail (it throws std::bad_alloc, the nothrow forms return
// null), and with YEARFOLD_FAIL_ALLOCATIONS_AFTER=1 every one after it too. With
// YEARFOLD_FAIL_MALLOC=1 malloc, calloc and realloc count and fail as well (they return null):
// the toolkit's containers do not all check for that, so this mode finds faults of the
// toolkit's besides the program's.
// YEARFOLD_ALLOCATION_COUNT=file receives the number of allocations when the process ends
// normally; YEARFOLD_FAIL_TRACE=1 prints where the k-th strikes. The memory itself comes from the C
// library, or from AddressSanitizer's allocator in a sanitized build, which then still finds every
// misuse.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <execinfo.h>
#include <new>
#include <unistd.h>

#if defined(YEARFOLD_ADDRESS_SANITIZER)
#define REAL(name) __interceptor_##name
#else
#define REAL(name) __libc_##name
#endif

extern "C" {
void *REAL(malloc)(std::size_t size);
void *REAL(calloc)(std::size_t count, std::size_t size);
void *REAL(realloc)(void *memory, std::size_t size);
void REAL(free)(void *memory);
void *REAL(memalign)(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<long> allocations { 0 };
std::atomic<bool> armed { false }; // from main on: the loader and the libraries' own start
                                   // are no part of the program

struct Settings
{
    long failAt = 0;
    bool failAfter = false;
    const char *countFile = nullptr;
    bool mallocToo = false;
    bool trace = false;
    Settings()
    {
        if (const char *t = std::getenv("YEARFOLD_FAIL_TRACE"))
            trace = t[0] == '1';
        if (const char *c = std::getenv("YEARFOLD_FAIL_MALLOC"))
            mallocToo = c[0] == '1';
        if (const char *at = std::getenv("YEARFOLD_FAIL_ALLOCATION"))
            failAt = std::atol(at);
        if (const char *after = std::getenv("YEARFOLD_FAIL_ALLOCATIONS_AFTER"))
            failAfter = after[0] == '1';
        countFile = std::getenv("YEARFOLD_ALLOCATION_COUNT");
    }
    ~Settings()
    {
        if (!countFile)
            return;
        if (std::FILE *file = std::fopen(countFile, "w")) {
            std::fprintf(file, "%ld\n", allocations.load());
            std::fclose(file);
        }
    }
};

const Settings &settings()
{
    static const Settings read; // reads the environment only, allocating nothing
    return read;
}

bool fails();

bool failsMalloc()
{
    // Before main the sanitizer's own start may allocate: nothing is read then.
    return armed.load(std::memory_order_relaxed) && settings().mallocToo && fails();
}

bool fails()
{
    if (!armed.load(std::memory_order_relaxed))
        return false;
    const Settings &now = settings();
    const long n = ++allocations;
    const bool failing = now.failAt > 0 && (n == now.failAt || (now.failAfter && n > now.failAt));
    if (failing && now.trace && n == now.failAt) {
        // Where the first failure strikes, on standard error, without allocating.
        void *frames[40];
        backtrace_symbols_fd(frames, backtrace(frames, 40), STDERR_FILENO);
    }
    return failing;
}

void *allocate(std::size_t size, std::size_t alignment = 0, bool byNew = true)
{
    if (byNew ? fails() : failsMalloc()) {
        errno = ENOMEM;
        return nullptr;
    }
    if (size == 0)
        size = 1;
    if (alignment > alignof(std::max_align_t))
        return REAL(memalign)(alignment, size);
    return REAL(malloc)(size);
}

void *allocateOrThrow(std::size_t size, std::size_t alignment = 0)
{
    void *memory = allocate(size, alignment);
    if (!memory)
        throw std::bad_alloc();
    return memory;
}

} // namespace

void *operator new(std::size_t size)
{
    return allocateOrThrow(size);
}
void *operator new[](std::size_t size)
{
    return allocateOrThrow(size);
}
void *operator new(std::size_t size, std::align_val_t a)
{
    return allocateOrThrow(size, std::size_t(a));
}
void *operator new[](std::size_t size, std::align_val_t a)
{
    return allocateOrThrow(size, std::size_t(a));
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    return allocate(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return allocate(size);
}
void *operator new(std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept
{
    return allocate(size, std::size_t(a));
}
void *operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept
{
    return allocate(size, std::size_t(a));
}
extern "C" {
void *malloc(std::size_t size)
{
    return allocate(size, 0, false);
}
void *calloc(std::size_t count, std::size_t size)
{
    if (failsMalloc()) {
        errno = ENOMEM;
        return nullptr;
    }
    return REAL(calloc)(count, size);
}
void *realloc(void *memory, std::size_t size)
{
    if (size > 0 && failsMalloc()) {
        errno = ENOMEM;
        return nullptr;
    }
    return REAL(realloc)(memory, size);
}
void free(void *memory)
{
    REAL(free)(memory);
}
}

void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

int yearfoldProgramMain(int argc, char **argv);

int main(int argc, char **argv)
{
    (void)settings();
    armed = true;
    return yearfoldProgramMain(argc, argv);
}
