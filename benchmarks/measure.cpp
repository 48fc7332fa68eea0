// Runs a command and prints its wall time in seconds and its peak resident memory in KiB:
//   measure CMD ARGS...   ->   "SECONDS KIB EXITCODE" on standard error
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    if (wait4(child, &status, 0, &usage) < 0)
        return 1;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "%.4f %ld %d\n", seconds, usage.ru_maxrss,
        WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    return 0;
}
