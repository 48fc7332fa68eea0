#pragma once
#include <QByteArray>
#include <QDate>
#include <QFile>
#include <QString>
#include <functional>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <iterator>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__linux__) && defined(__x86_64__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#define YEARFOLD_CAN_REFUSE_UNNAMED_FILES 1
#endif

// Inputs and helpers of the end-to-end tests that run the program on files of their own.

inline QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(YEARFOLD_TEST_DATA "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray example(const QString &name)
{
    QFile file(QStringLiteral(YEARFOLD_EXAMPLES "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A monthly source of runs x slots x 10 years whose annual result is far larger than one
// write buffer, while its log stays a few hundred bytes.
inline QByteArray monthlySource(int runs, int slots)
{
    QByteArray labels;
    for (int y = 2000; y < 2010; ++y)
        for (int m = 1; m <= 12; ++m)
            labels += QByteArray::number(y) + '-' + QByteArray::number(m) + '-'
                + QByteArray::number(QDate(y, m, 1).daysInMonth()) + " 24:00\n";
    QByteArray text = "number_of_runs:" + QByteArray::number(runs) + "\nEND_PACKAGE_PREAMBLE\n";
    for (int r = 0; r < runs; ++r) {
        text += "start:1999-12-31 24:00\ntime_step_unit:month\ntime_steps:120\nEND_RUN_PREAMBLE\n"
            + labels;
        for (int s = 0; s < slots; ++s) {
            text += "object_name: Lake\nslot_name: S" + QByteArray::number(s)
                + "\nEND_SLOT_PREAMBLE\nunits: m\nscale: 1\n";
            for (int i = 0; i < 120; ++i)
                text += QByteArray::number((r * 31 + s * 7 + i) % 1000) + ".125\n";
            text += "END_COLUMN\nEND_SLOT\n";
        }
        text += "END_RUN\n";
    }
    return text;
}

// A daily source of runs x slots over four years, about 4 MB for 8 x 40.
inline QByteArray dailySource(int runs, int slots)
{
    QByteArray labels;
    int steps = 0;
    for (QDate d(2000, 1, 1); d.year() < 2004; d = d.addDays(1), ++steps)
        labels += QByteArray::number(d.year()) + '-' + QByteArray::number(d.month()) + '-'
            + QByteArray::number(d.day()) + " 24:00\n";
    QByteArray text = "number_of_runs:" + QByteArray::number(runs) + "\nEND_PACKAGE_PREAMBLE\n";
    quint32 seed = 7;
    for (int r = 0; r < runs; ++r) {
        text += "start:1999-12-31 24:00\ntime_step_unit:day\ntime_steps:"
            + QByteArray::number(steps) + "\nEND_RUN_PREAMBLE\n" + labels;
        for (int s = 0; s < slots; ++s) {
            text += "object_name: R" + QByteArray::number(s % 7) + "\nslot_name: S"
                + QByteArray::number(s) + "\nEND_SLOT_PREAMBLE\nunits: m\nscale: 1\n";
            for (int i = 0; i < steps; ++i) {
                seed = seed * 1664525u + 1013904223u;
                text += QByteArray::number((seed >> 8) % 100000) + '.'
                    + QByteArray::number((seed >> 4) % 100) + '\n';
            }
            text += "END_COLUMN\nEND_SLOT\n";
        }
        text += "END_RUN\n";
    }
    return text;
}

// In the child: at most limit bytes of address space.
inline std::function<void()> addressSpaceLimit(rlim_t limit)
{
    return [limit] {
        const struct rlimit bound = { limit, limit };
        (void)setrlimit(RLIMIT_AS, &bound);
    };
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true; // the sanitizers reserve terabytes of address space
#else
constexpr bool sanitized = false;
#endif

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// In the child: files may grow to limit bytes, and a write past that fails instead of
// ending the process (the program asks for that itself; the signal stays at its default
// here so that the test shows it does).
inline std::function<void()> fileSizeLimit(rlim_t limit)
{
    return [limit] {
        const struct rlimit bound = { limit, limit };
        (void)setrlimit(RLIMIT_FSIZE, &bound);
    };
}

inline bool isRoot()
{
    return geteuid() == 0;
}

// A name in a test's own folder for the program's standard output (a link to
// /proc/self/fd/1, which is what /dev/stdout is): a program that replaced the name instead of
// writing through it would replace this link, never the machine's /dev/stdout.
inline bool linkToStandardOutput(const QString &path)
{
    return QFile::link(QStringLiteral("/proc/self/fd/1"), path);
}

// In the child: as root, run as nobody, who may not create files in a folder of root's
// (root may create them anywhere).
inline void runAsNobody()
{
    if (geteuid() == 0) {
        (void)setgid(65534);
        (void)setuid(65534);
    }
}

#ifdef YEARFOLD_CAN_REFUSE_UNNAMED_FILES
// In the program's process: the system refuses unnamed temporary files as a file system
// without them does (network shares, FUSE), so the program makes named ones.
inline void refuseUnnamedFiles()
{
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = { static_cast<unsigned short>(std::size(filter)), filter };
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
        || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        ::_exit(97);
}
#endif
