// What the file system alone costs for the bytes a conversion writes: for each FILE, as many
// bytes written to a new file in FOLDER (one thread a file, in blocks of 1 MiB), all of them
// synced to the disk side by side, then each put in place of the copy the last call left, as
// the conversion puts its result and tables in place. Nothing is computed.
//   yearfold_write_floor FOLDER FILE...
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const std::string folder = argv[1];
    const int files = argc - 2;
    std::vector<int> descriptors(size_t(files), -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < files; ++i) {
        struct stat info;
        if (stat(argv[i + 2], &info) != 0)
            return 1;
        const std::string temporary = folder + "/floor-" + std::to_string(i) + ".new";
        threads.emplace_back([&descriptors, i, temporary, size = info.st_size] {
            const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            std::vector<char> block(1 << 20, 'x');
            for (off_t left = size; fd >= 0 && left > 0;) {
                const ssize_t written = write(fd, block.data(),
                    size_t(left < off_t(block.size()) ? left : off_t(block.size())));
                if (written <= 0)
                    break;
                left -= written;
            }
            descriptors[size_t(i)] = fd;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    threads.clear();
    for (int i = 0; i < files; ++i)
        threads.emplace_back([fd = descriptors[size_t(i)]] { (void)fdatasync(fd); });
    for (std::thread &thread : threads)
        thread.join();
    for (int i = 0; i < files; ++i) {
        const std::string name = folder + "/floor-" + std::to_string(i);
        if (descriptors[size_t(i)] < 0 || close(descriptors[size_t(i)]) != 0
            || rename((name + ".new").c_str(), name.c_str()) != 0)
            return 1;
    }
    return 0;
}
