// Writes a benchmark TSB file and its method control file, deterministically.
//   generate daily|monthly|annual RUNS SLOTS FIRST_YEAR YEARS OUT.tsb OUT-methods.txt [SEED]
// An annual file has one value a year, labelled at its end; SEED gives other values of the
// same shape (the study's scenarios).
// Values look like model output: 60% of the slots with two decimals (1084.49), 20% whole
// numbers (760000), 20% flags (0.00 / 1.00), and about 1% NaN everywhere.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The only generator state: the same arguments give the same files because it starts from a
// constant and changes only through the seed and next().
std::uint64_t state = 0x9E3779B97F4A7C15ull;

// SplitMix64: the state only moves on by a fixed odd step, wrapping at 64 bits, and the mixing
// works on a copy.
std::uint64_t next()
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

bool isLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Takes m from 1 to 12, as m - 1 indexes the table; February 2024 gives 29.
int daysIn(int y, int m)
{
    static const int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Picked by s % 12 while objects change every 12 slots, so a full object gets each method once.
const char *const methods[] = { "Sum", "SumNaN", "Average", "AverageNaN", "Max", "MaxNaN", "Min",
    "MinNaN", "End", "EndNaN", "Begin", "BeginNaN" };

} // namespace

int main(int argc, char **argv)
{
    if (argc != 8 && argc != 9) {
        std::fprintf(stderr,
            "usage: generate daily|monthly|annual RUNS SLOTS FIRST_YEAR YEARS OUT.tsb "
            "OUT-methods.txt [SEED]\n");
        return 2;
    }
    const bool daily = std::strcmp(argv[1], "daily") == 0;
    const bool annual = std::strcmp(argv[1], "annual") == 0;
    // Must come before the first next(). Seed 0 gives the same values as no seed.
    if (argc == 9)
        state += std::strtoull(argv[8], nullptr, 10) * 0x2545F4914F6CDD1Dull;
    const int runs = std::atoi(argv[2]);
    const int slots = std::atoi(argv[3]);
    const int firstYear = std::atoi(argv[4]);
    const int years = std::atoi(argv[5]);

    // Built once and written into every run; steps counts the labels, so the header, labels and
    // values agree.
    std::string labels;
    int steps = 0;
    char line[64];
    // Annual starts at month 12 and non-daily at the month's last day, so 2024 yields 366 daily,
    // 12 monthly or 1 annual label.
    for (int y = firstYear; y < firstYear + years; ++y)
        for (int m = annual ? 12 : 1; m <= 12; ++m)
            for (int d = daily ? 1 : daysIn(y, m); d <= daysIn(y, m); ++d) {
                labels.append(
                    line, size_t(std::snprintf(line, sizeof line, "%d-%d-%d 24:00\n", y, m, d)));
                ++steps;
            }

    FILE *out = std::fopen(argv[6], "wb");
    if (!out)
        return 1;
    // Static because the stream uses it until fclose; setvbuf must precede any other operation on
    // the stream.
    static char buffer[1 << 20];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    std::fprintf(out,
        "name:benchmark %s\nowner:bench\ndescription:generated\n"
        "create_date:2024-1-1 12:00\nnumber_of_runs:%d\nEND_PACKAGE_PREAMBLE\n",
        argv[1], runs);
    for (int r = 0; r < runs; ++r) {
        // The start date has to equal the first label: day 1 of January for daily, January 31 for
        // monthly, December 31 for annual.
        std::fprintf(out,
            "start:%d-%d-%d 24:00\nend:%d-12-31 24:00\ntime_step_unit:%s\n"
            "unit_quantity:1\ntime_steps:%d\nconsecutive:1\nidx_sequential:%d\n"
            "END_RUN_PREAMBLE\n",
            firstYear, annual ? 12 : 1, daily ? 1 : 31, firstYear + years - 1,
            daily ? "day" : annual ? "year" : "month", steps, r);
        std::fwrite(labels.data(), 1, labels.size(), out);
        for (int s = 0; s < slots; ++s) {
            std::fprintf(out,
                "object_type: Reservoir\nobject_name: Obj%02d\nslot_name: Slot%03d\n"
                "END_SLOT_PREAMBLE\nunits: cms\nscale: 1\n",
                s / 12, s);
            const int kind = s % 10; // 0-5 decimals, 6-7 whole numbers, 8-9 flags
            for (int i = 0; i < steps; ++i) {
                // One draw per value, whatever the kind. The remainder by 100 picks NaN, and
                // shifted copies supply the digits, so x >> 8 gives the whole part and x >> 24 the
                // decimals.
                const std::uint64_t x = next();
                int n;
                if (x % 100 == 0)
                    n = std::snprintf(line, sizeof line, "NaN\n");
                else if (kind < 6)
                    n = std::snprintf(line, sizeof line, "%llu.%02llu\n",
                        (unsigned long long)((x >> 8) % 5000),
                        (unsigned long long)((x >> 24) % 100));
                else if (kind < 8)
                    n = std::snprintf(
                        line, sizeof line, "%llu\n", (unsigned long long)((x >> 8) % 1000000));
                else
                    n = std::snprintf(line, sizeof line, "%s\n", (x >> 8) % 2 ? "1.00" : "0.00");
                std::fwrite(line, 1, size_t(n), out);
            }
            std::fputs("END_COLUMN\nEND_SLOT\n", out);
        }
        std::fputs("END_RUN\n", out);
    }
    // Closing flushes the buffer, so a late write error such as a full disk can surface here,
    // before the control file is begun.
    if (std::fclose(out) != 0)
        return 1;

    FILE *control = std::fopen(argv[7], "wb");
    if (!control)
        return 1;
    // Names must be formatted as in the slot headers above: slot 13 becomes "Obj01.Slot013:
    // SumNaN".
    for (int s = 0; s < slots; ++s)
        std::fprintf(control, "Obj%02d.Slot%03d: %s\n", s / 12, s, methods[s % 12]);
    return std::fclose(control) == 0 ? 0 : 1;
}
