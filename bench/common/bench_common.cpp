/*
 * Shared helpers for the benchmarks: a fatal exit, a one-line description of the machine, and
 * order statistics over repeated runs.
 */
#include "bench_common.hpp"

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace kxbench {

void die(const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
    std::exit(1);
}

std::string machine_line() {
    std::ifstream in("/proc/cpuinfo");
    std::string line, model = "unknown CPU";
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            // Skips the colon and the space after it; the first entry is enough, so the loop stops
            // there.
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    char text[256];
    std::snprintf(text, sizeof text, "%u cores, %s, load average %.1f",
                  std::thread::hardware_concurrency(), model.c_str(), load_average());
    return text;
}

double load_average() {
    // Zeroed first, so a failed getloadavg yields 0.
    double load[3] = {};
    ::getloadavg(load, 3);
    return load[0];
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const double at = p * static_cast<double>(v.size() - 1);
    const auto i = static_cast<size_t>(at);
    if (i + 1 >= v.size()) {
        return v.back();
    }
    return v[i] + (at - static_cast<double>(i)) * (v[i + 1] - v[i]);
}

Figures figures(const std::vector<double>& v) {
    const auto [min, max] = std::minmax_element(v.begin(), v.end());
    return {percentile(v, 0.5), *min, *max};
}

}  // namespace kxbench
