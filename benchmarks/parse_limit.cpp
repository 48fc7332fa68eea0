// The single-core parse limit: split a file into lines with memchr and parse every line with
// std::from_chars, in large blocks, and print the count and sum so nothing is optimised away.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0)
        return 1;
    std::vector<char> buffer(8 << 20);
    size_t pending = 0;
    long long lines = 0;
    double sum = 0;
    for (;;) {
        const ssize_t got = read(fd, buffer.data() + pending, buffer.size() - pending);
        const size_t end = pending + size_t(got > 0 ? got : 0);
        const char *p = buffer.data();
        const char *last = buffer.data() + end;
        while (
            const char *feed = static_cast<const char *>(std::memchr(p, '\n', size_t(last - p)))) {
            double value = 0;
            std::from_chars(p, feed, value);
            sum += value == value ? value : 0;
            ++lines;
            p = feed + 1;
        }
        pending = size_t(last - p);
        std::memmove(buffer.data(), p, pending);
        if (got <= 0)
            break;
    }
    close(fd);
    std::printf("%lld lines, sum %.6g\n", lines, sum);
    return 0;
}
