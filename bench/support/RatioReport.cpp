/*
 * Turns benchmark timings into one-line ratios. runBenchmarks passes a BestTimes reporter to the
 * library, which calls ReportRuns as results arrive; only after the whole run does the report
 * callback look times up by name. The printRatio overload taking BestTimes feeds the one taking
 * seconds, which builds the bracketed detail and hands it to the one that prints.
 */
#include "RatioReport.h"

#include <stdio.h>

#include <algorithm>

namespace benchsupport {

void BestTimes::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        // Aggregate rows (mean, median, stddev) would otherwise compete with real repetitions, and
        // zero iterations would divide by zero below.
        if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
            continue;
        double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
        // function_name leaves out suffixes such as "/repeats:5/real_time", so lookups use the
        // plain registered name.
        std::string name = run.run_name.function_name;
        auto it = best_.find(name);
        if (it == best_.end() || seconds < it->second) best_[name] = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
}

std::optional<double> BestTimes::seconds(const std::string& name) const {
    auto it = best_.find(name);
    if (it == best_.end()) return std::nullopt;
    return it->second;
}

void printRatio(const std::string& label, double ratio, const std::string& detail) {
    printf("ratio %s: %.4g (%s)\n", label.c_str(), ratio, detail.c_str());
    fflush(stdout);
}

void printRatio(const std::string& label, const std::string& topName, double topSeconds,
                const std::string& bottomName, double bottomSeconds, Unit unit,
                const std::string& target, const std::string& note) {
    const double scale = unit == Unit::Microseconds ? 1e6 : unit == Unit::Milliseconds ? 1e3 : 1;
    const char* unitName = unit == Unit::Microseconds   ? "us"
                           : unit == Unit::Milliseconds ? "ms"
                                                        : "s";
    char times[256];
    // Times over 255 characters are cut short; note and target are appended afterwards and stay
    // whole.
    snprintf(times, sizeof times, "%s %.4g %s, %s %.4g %s", topName.c_str(), topSeconds * scale,
             unitName, bottomName.c_str(), bottomSeconds * scale, unitName);
    std::string detail = times;
    if (!note.empty()) detail += "; " + note;
    if (!target.empty()) detail += "; " + target;
    // A zero bottom time prints ratio 0 instead of dividing. 200 us over 100 us gives 2.
    printRatio(label, bottomSeconds > 0 ? topSeconds / bottomSeconds : 0.0, detail);
}

void printRatio(const BestTimes& times, const std::string& label, const std::string& top,
                const std::string& bottom, Unit unit, const std::string& target,
                const std::string& note) {
    std::optional<double> t = times.seconds(top), b = times.seconds(bottom);
    // A benchmark filtered out on the command line has no time, so its line is silently dropped.
    if (t && b) printRatio(label, top, *t, bottom, *b, unit, target, note);
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    // Sorted 1, 2, 3, 4 gives (2 + 3) / 2 = 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int runBenchmarks(int argc, char** argv, const std::function<void(const BestTimes&)>& report) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows, so leftovers end the program before
    // anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BestTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    if (report) report(times);
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchsupport
