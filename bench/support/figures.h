// What every bench program shares: its --runs option, medians and
// percentiles, and the two kinds of output line. A figure is one line
// "name value" for scripts; a detail line starts with "# " and is for people.
#pragma once

#include <string>
#include <vector>

namespace kestro::bench {

// The value of "--runs N" in the arguments, or `fallback` without one.
int RunsFromArgs(int argc, char** argv, int fallback);

// The median of `values` (the mean of the middle two for an even count); 0
// when empty.
double Median(std::vector<double> values);

// The `fraction` (0 to 1) percentile of `values`, interpolated between the
// nearest ranks; 0 when empty.
double Percentile(std::vector<double> values, double fraction);

// "name value" with `decimals` digits after the point.
void PrintFigure(const char* name, double value, int decimals);

// "# text".
void PrintDetail(const std::string& text);

// The values as text, e.g. "1.02 1.03 1.02".
std::string JoinValues(const std::vector<double>& values, int decimals);

}  // namespace kestro::bench
