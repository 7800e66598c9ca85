// What every benchmark shares: how it gives up, the machine it ran on, and the figures
// of repeated runs.
#pragma once

#include <string>
#include <vector>

namespace kxbench {

// Says why on standard error, after the program's name, and ends it with status 1.
[[noreturn]] void die(const std::string& why);

// The machine in one line: cores, CPU model, load average now.
std::string machine_line();
// The load average of the last minute.
double load_average();

// The p-quantile (p from 0 to 1) of the values, between the two nearest of them where it
// falls between: 0 is the least, 0.5 the median, 1 the greatest.
double percentile(std::vector<double> v, double p);

struct Figures {
    double median, min, max;
};
Figures figures(const std::vector<double>& v);

}  // namespace kxbench
