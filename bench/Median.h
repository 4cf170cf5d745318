#pragma once

#include <algorithm>
#include <vector>

// The middle of the figures of several runs: one run disturbed by the machine does not move it.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
