#!/usr/bin/env python3
"""Writes the Windows test corpus into the folder given: a monthly source with three runs
(the third a year later), a table slot, Latin-1 names, missing values, and one series slot for
every method, with the control file that gives each its method, and a malformed one."""
import calendar
import os
import sys

METHODS = ["Sum", "SumNaN", "Average", "AverageNaN", "Max", "MaxNaN", "Min", "MinNaN",
           "End", "EndNaN", "Begin", "BeginNaN"]


def labels(first_year, years):
    out = []
    for year in range(first_year, first_year + years):
        for month in range(1, 13):
            out.append(f"{year}-{month}-{calendar.monthrange(year, month)[1]} 24:00")
    return out


def main(folder):
    os.makedirs(folder, exist_ok=True)
    lines = ["name:Windows corpus", "owner:yearfold", "description:every method",
             "create_date:2024-1-2 3:04", "number_of_runs:3", "END_PACKAGE_PREAMBLE"]
    for run in range(3):
        first = 2000 + (1 if run == 2 else 0)
        steps = labels(first, 3)
        lines += [f"start:{first - 1}-12-31 24:00", f"end:{first + 2}-12-31 24:00",
                  "time_step_unit:month", "unit_quantity:1", f"time_steps:{len(steps)}",
                  "consecutive:1", "idx_sequential:0", "END_RUN_PREAMBLE"] + steps
        lines += ["object_type: Table", "object_name: Basin", "slot_name: Areas", "rows: 2",
                  "cols: 2", "END_SLOT_PREAMBLE", "1 2", "3 4", "END_SLOT"]
        for index, method in enumerate(METHODS):
            lines += ["object_type: Reservoir", "object_name: R\xe9servoir",
                      f"slot_name: {method} flow", "END_SLOT_PREAMBLE", "units: m\xb3/s",
                      "scale: 1"]
            for step in range(len(steps)):
                value = ((step * 37 + index * 11 + run * 5) % 200) / 8 - 7.25
                lines.append("NaN" if (step + index + run) % 17 == 0 else repr(value))
            lines += ["END_COLUMN", "END_SLOT"]
        lines.append("END_RUN")
    with open(os.path.join(folder, "corpus.tsb"), "wb") as out:
        out.write(("\n".join(lines) + "\n").encode("latin-1"))
    rules = [f"R\xe9servoir.{method} flow: {method}" for method in METHODS]
    rules += ["Lake.Outflow: Sum", "*.Storage: End", "*.*: AverageNaN"]
    with open(os.path.join(folder, "all-methods.txt"), "wb") as out:
        out.write(("\n".join(rules) + "\n").encode("latin-1"))
    with open(os.path.join(folder, "bad-methods.txt"), "wb") as out:
        out.write(b"NorthReservoir.Outflow Sum\n")


if __name__ == "__main__":
    main(sys.argv[1])
