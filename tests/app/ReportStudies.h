#pragma once
#include "tests/app/TestFiles.h"
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cmath>
#include <functional>

// Study folders made for the report's tests: monthly files whose values follow a rule, so
// that a chart has a known shape, and an aggregation table over them.
namespace reportstudies {

// The value of a slot in a run (from 0) at month i (January of the first year is 0).
using Rule = std::function<double(int run, int month)>;

struct Slot
{
    const char *object;
    const char *name;
    const char *unit;
    Rule rule;
};

// A monthly TSB file of runs traces (numbered from 1) over years from 2000.
inline QByteArray monthlyFile(int runs, int years, const std::vector<Slot> &fileSlots)
{
    QByteArray text = "name:report study\nnumber_of_runs:" + QByteArray::number(runs)
        + "\nEND_PACKAGE_PREAMBLE\n";
    for (int run = 0; run < runs; ++run) {
        text += "trace:" + QByteArray::number(run + 1) + "\nstart:1999-12-31 24:00\nend:"
            + QByteArray::number(1999 + years) + "-12-31 24:00\ntime_step_unit:month\n"
            + "unit_quantity:1\ntime_steps:" + QByteArray::number(12 * years)
            + "\nEND_RUN_PREAMBLE\n";
        static const int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
        for (int i = 0; i < 12 * years; ++i) {
            const int year = 2000 + i / 12;
            const int month = i % 12 + 1;
            const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
            const int day = month == 2 && leap ? 29 : days[month - 1];
            text += QByteArray::number(year) + '-' + QByteArray::number(month) + '-'
                + QByteArray::number(day) + " 24:00\n";
        }
        for (const Slot &slot : fileSlots) {
            text += QByteArray("object_type: Reservoir\nobject_name: ") + slot.object
                + "\nslot_name: " + slot.name + "\nEND_SLOT_PREAMBLE\nunits: " + slot.unit
                + "\nscale: 1\n";
            for (int i = 0; i < 12 * years; ++i) {
                const double value = slot.rule(run, i);
                text += std::isnan(value) ? QByteArray("NaN") : QByteArray::number(value, 'g', 12);
                text += '\n';
            }
            text += "END_COLUMN\nEND_SLOT\n";
        }
        text += "END_RUN\n";
    }
    return text;
}

// The table of the generated studies: a fan of December elevations, a threshold, every
// timestep, a large yearly sum, and a slot whose values are all missing.
inline const QByteArray aggregationTable =
    "variable,file,slot,period,summary,eval,t_s\n"
    "Dec Elevation,monthly.tsb,Lake.Pool Elevation,December,,,\n"
    "Below 1075,monthly.tsb,Lake.Pool Elevation,eocy,,<,1075\n"
    "Elevation,monthly.tsb,Lake.Pool Elevation,asis,,,\n"
    "Inflow,monthly.tsb,Lake.Inflow,wy,sum,,\n"
    "Gauge,monthly.tsb,Lake.Gauge,cy,max,,\n";
inline constexpr int aggregationCharts = 5;

// Scenario s of a study: elevations falling by scenario and by year, spread by trace;
// inflows in the millions; the gauge missing throughout.
inline std::vector<Slot> scenarioSlots(int s)
{
    return {
        { "Lake", "Pool Elevation", "ft",
            [s](int run, int i) {
                return 1090.0 - 0.4 * s - 0.05 * i + 3.0 * std::sin(run * 1.7 + i * 0.5);
            } },
        { "Lake", "Inflow", "acre-ft",
            [s](int run, int i) { return 700000.0 + 25000.0 * ((run * 7 + i + s) % 11); } },
        { "Lake", "Gauge", "ft", [](int, int) { return double(NAN); } },
    };
}

// Makes scenarios folders s01 ... in folder, each with runs traces over years; returns
// their names.
inline QStringList makeStudy(const QString &folder, int scenarios, int runs, int years)
{
    QStringList names;
    if (!writeFile(folder + QStringLiteral("/aggregation.csv"), aggregationTable))
        return names;
    for (int s = 0; s < scenarios; ++s) {
        const QString name = QStringLiteral("s%1").arg(s + 1, 2, 10, QLatin1Char('0'));
        if (!QDir(folder).mkpath(name)
            || !writeFile(folder + QLatin1Char('/') + name + QStringLiteral("/monthly.tsb"),
                monthlyFile(runs, years, scenarioSlots(s))))
            return {};
        names.append(name);
    }
    return names;
}

} // namespace reportstudies
