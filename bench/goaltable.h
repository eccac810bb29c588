#pragma once

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace orrisbench {

// Google Benchmark's console output, plus every repetition's real time per call kept by benchmark
// (function) name, so the ratios can be taken from the medians once all have run.
class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    // Median real time per iteration in nanoseconds; 0 when the benchmark did not run.
    double medianNs(const std::string& name) const;
    int repetitions(const std::string& name) const;

private:
    std::map<std::string, std::vector<double>> m_samples;
    std::map<std::string, std::pair<double, int>> m_medians;  // ns, repetitions
};

// The closing table: each figure beside its floor or limit, and whether it meets its goal.
class GoalTable {
public:
    // ratio = measured / floor; met when ratio <= goal.
    void ratio(const std::string& what, double measuredNs, double floorNs, double goal);
    // The same ratio shown with no goal.
    void ratio(const std::string& what, double measuredNs, double floorNs);
    // met when measured - reference <= limit.
    void extra(const std::string& what, double measuredNs, double referenceNs, double limitNs);
    // met when measured <= limit.
    void limit(const std::string& what, double measuredNs, double limitNs);
    // A figure with no goal: per call and calls per second.
    void figure(const std::string& what, double measuredNs);
    // Resident memory growth in bytes of each run; met when every one is below limit.
    void memory(const std::string& what, const std::vector<double>& growthBytes, double limitBytes);
    // A line of its own under the rows (where the figures come from).
    void note(const std::string& text);

    void print(const std::string& title) const;
    // The same rows as a Markdown table, the notes under it; false when the file cannot be written.
    bool writeMarkdown(const std::string& path) const;
    bool allMet() const;

private:
    struct Row {
        std::string what, measured, reference, figure, goal, verdict;
    };
    void add(Row row);
    std::vector<Row> m_rows;
    std::vector<std::string> m_notes;
    bool m_allMet = true;
};

// "12.3 us", "1.20 ms"...
std::string duration(double ns);

}  // namespace orrisbench
