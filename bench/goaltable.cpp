/*
 * Gathers benchmark times in nanoseconds and turns them into a table of goals. Recorder fills its
 * maps while the benchmarks run; afterwards its medians are handed to GoalTable, which formats
 * each row at once, so that printing and the Markdown file only lay out finished text. A time of 0
 * means the benchmark did not run: its row says "not run" and spoils allMet() just as a missed
 * goal does.
 */
#include "goaltable.h"

#include <algorithm>
#include <cstdio>

namespace orrisbench {

void Recorder::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred) continue;
        // The adjusted time is per iteration in the run's own unit, and the multiplier is units
        // per second. For 2.5 us: 2.5 / 1e6 * 1e9 = 2500 ns.
        const double ns =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
        if (run.run_type == Run::RT_Iteration) {
            // The function name alone is the key, so runs of one function with different arguments
            // would share a list.
            m_samples[run.run_name.function_name].push_back(ns);
        } else if (run.aggregate_name == "median") {
            // Only the aggregates reach us when the repetitions are not displayed.
            m_medians[run.run_name.function_name] = {ns, static_cast<int>(run.repetitions)};
        }
    }
}

// Prefers the single samples and falls back to the library's own median when only aggregates
// arrived.
double Recorder::medianNs(const std::string& name) const {
    auto it = m_samples.find(name);
    if (it == m_samples.end() || it->second.empty()) {
        auto median = m_medians.find(name);
        return median == m_medians.end() ? 0 : median->second.first;
    }
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // An even count takes the mean of the middle two: 1, 2, 3, 10 give 2.5.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Looks in the same order as medianNs, so the count belongs to the median shown.
int Recorder::repetitions(const std::string& name) const {
    auto it = m_samples.find(name);
    if (it != m_samples.end()) return static_cast<int>(it->second.size());
    auto median = m_medians.find(name);
    return median == m_medians.end() ? 0 : median->second.second;
}

std::string duration(double ns) {
    char text[32];
    // Negative times are formatted by their size, or they would all fall under the ns branch:
    // -1500 gives "-1.50 us".
    if (ns < 0) {
        std::snprintf(text, sizeof text, "-%s", duration(-ns).c_str());
    } else if (ns < 1e3) {
        std::snprintf(text, sizeof text, "%.0f ns", ns);
    } else if (ns < 1e6) {
        std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.3f ms", ns / 1e6);
    }
    return text;
}

namespace {

// The pattern must hold exactly one conversion for a double; longer results are cut to 47
// characters.
std::string format(const char* pattern, double value) {
    char text[48];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

const char* verdict(bool ran, bool met) { return !ran ? "not run" : met ? "met" : "MISSED"; }

}  // namespace

// Goes by the verdict's text, so the strings here must match those of verdict() and the rows
// without a goal. "met" and "-" change nothing, and once false m_allMet stays false.
void GoalTable::add(Row row) {
    if (row.verdict == "MISSED" || row.verdict == "not run") m_allMet = false;
    m_rows.push_back(std::move(row));
}

// Compares the exact ratio, not the printed one. 1200 ns over 1000 ns with goal 1.25 is "1.200x"
// and met, while 1.2504 prints as "1.250x" and is MISSED.
void GoalTable::ratio(const std::string& what, double measuredNs, double floorNs, double goal) {
    const bool ran = measuredNs > 0 && floorNs > 0;
    const double r = ran ? measuredNs / floorNs : 0;
    add({what, duration(measuredNs), duration(floorNs), format("%.3fx", r),
         format("<= %.2fx", goal), verdict(ran, r <= goal)});
}

void GoalTable::ratio(const std::string& what, double measuredNs, double floorNs) {
    const bool ran = measuredNs > 0 && floorNs > 0;
    add({what, duration(measuredNs), duration(floorNs),
         format("%.3fx", ran ? measuredNs / floorNs : 0), "", ran ? "-" : "not run"});
}

// With 5000 ns measured, 3000 ns as reference and a limit of 2500 ns, the row shows "+2.00 us"
// against "<= +2.50 us" and is met.
void GoalTable::extra(const std::string& what, double measuredNs, double referenceNs,
                      double limitNs) {
    const bool ran = measuredNs > 0 && referenceNs > 0;
    const double d = measuredNs - referenceNs;
    add({what, duration(measuredNs), duration(referenceNs), "+" + duration(d),
         "<= +" + duration(limitNs), verdict(ran, d <= limitNs)});
}

// The goal includes the limit itself. The rate is the inverse of the time: 250,000 ns make 4000
// calls/s.
void GoalTable::limit(const std::string& what, double measuredNs, double limitNs) {
    const bool ran = measuredNs > 0;
    add({what, duration(measuredNs), "", format("%.0f calls/s", ran ? 1e9 / measuredNs : 0),
         "<= " + duration(limitNs), verdict(ran, measuredNs <= limitNs)});
}

void GoalTable::figure(const std::string& what, double measuredNs) {
    const bool ran = measuredNs > 0;
    add({what, duration(measuredNs), "", format("%.0f calls/s", ran ? 1e9 / measuredNs : 0), "",
         ran ? "-" : "not run"});
}

// Growth of 2048 and -1024 bytes shows as "+2, -1 KiB" with a spread of 3 KiB. A run exactly at
// the limit misses, and an empty list is "not run".
void GoalTable::memory(const std::string& what, const std::vector<double>& growthBytes,
                       double limitBytes) {
    std::string runs;
    bool met = !growthBytes.empty();
    double low = 0, high = 0;
    for (size_t i = 0; i < growthBytes.size(); ++i) {
        const double g = growthBytes[i];
        runs += (i ? ", " : "") + format("%+.0f", g / 1024);
        met = met && g < limitBytes;
        // The first run sets both ends; starting from 0 would widen the spread of runs that all
        // grew.
        low = i ? std::min(low, g) : g;
        high = i ? std::max(high, g) : g;
    }
    add({what, runs + " KiB", "", format("spread %.0f KiB", (high - low) / 1024),
         format("< %.0f KiB", limitBytes / 1024), verdict(!growthBytes.empty(), met)});
}

void GoalTable::note(const std::string& text) { m_notes.push_back(text); }

bool GoalTable::allMet() const { return m_allMet; }

void GoalTable::print(const std::string& title) const {
    std::printf("\n%s\n", title.c_str());
    std::printf("%-60s %14s %12s %16s %12s  %s\n", "what", "per call", "floor/ref", "figure",
                "goal", "");
    // The five padded columns and their gaps take 120 characters, and six more underline the
    // verdict. A longer text is not cut but pushes its row to the right.
    std::printf("%s\n", std::string(126, '-').c_str());
    for (const Row& row : m_rows) {
        std::printf("%-60s %14s %12s %16s %12s  %s\n", row.what.c_str(), row.measured.c_str(),
                    row.reference.c_str(), row.figure.c_str(), row.goal.c_str(),
                    row.verdict.c_str());
    }
    for (const std::string& n : m_notes) std::printf("%s\n", n.c_str());
    std::fflush(stdout);
}

}  // namespace orrisbench

namespace orrisbench {

bool GoalTable::writeMarkdown(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fprintf(
        f, "| figure | per call | floor / peer | result | goal | |\n|---|---|---|---|---|---|\n");
    for (const Row& row : m_rows) {
        std::string what = row.what;
        // Drops the leading spaces that indent a row in the console table. The cells are not
        // escaped, so a "|" in a text would split its row.
        what.erase(0, what.find_first_not_of(' '));
        std::fprintf(f, "| %s | %s | %s | %s | %s | %s |\n", what.c_str(), row.measured.c_str(),
                     row.reference.c_str(), row.figure.c_str(), row.goal.c_str(),
                     row.verdict.c_str());
    }
    std::fprintf(f, "\n");
    for (const std::string& n : m_notes) std::fprintf(f, "%s\n", n.c_str());
    // Buffered text may be written only now, so a late write error shows in fclose's result.
    return std::fclose(f) == 0;
}

}  // namespace orrisbench
