#pragma once
// The report grid's rows as plain text, the form in which tests and benchmarks compare
// one run's report with another's and write it to a file.

#include <string>
#include <vector>

// A line per row, ended by LF, its cells joined by TAB; a row of fewer than four cells
// (a three-value row) leaves the rest of the grid's four columns empty.
std::string ReportGridText(const std::vector<std::vector<std::string>> &rows);
