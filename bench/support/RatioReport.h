// How every benchmark here reports: each figure is a ratio against a reference measured in the
// same run, printed as one "ratio ..." line at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace benchsupport {

// Keeps the fastest real time per iteration of each benchmark (by the name it was given), over
// its repetitions, while printing the usual console table.
class BestTimes : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override;
    std::optional<double> seconds(const std::string& name) const;

  private:
    std::map<std::string, double> best_;
};

enum class Unit { Microseconds, Milliseconds, Seconds };

// One line: "ratio <label>: <top / bottom> (<topName> <t> <unit>, <bottomName> <t> <unit>;
// <target>)". `target` (e.g. "target <= 0.45") and `note` may be empty.
void printRatio(const std::string& label, const std::string& topName, double topSeconds,
                const std::string& bottomName, double bottomSeconds, Unit unit,
                const std::string& target, const std::string& note = {});

// The same line with a ratio worked out elsewhere (a median of paired rounds, say); `detail`
// is what goes in the brackets.
void printRatio(const std::string& label, double ratio, const std::string& detail);

// The same line from the best times of two benchmarks; nothing when either did not run.
void printRatio(const BestTimes& times, const std::string& label, const std::string& top,
                const std::string& bottom, Unit unit, const std::string& target,
                const std::string& note = {});

// The middle value (the mean of the two middle ones for an even count); 0 for none.
double median(std::vector<double> values);

// A benchmark program's main: runs the benchmarks the command line selects with a BestTimes
// reporter, then `report` with what it kept.
int runBenchmarks(int argc, char** argv, const std::function<void(const BestTimes&)>& report);

}  // namespace benchsupport
