/*
 * Turns grid cell texts into TAB-joined, LF-ended lines, filling short rows out to four columns.
 */
#include "report_grid_text.h"

#include <algorithm>

namespace {

constexpr std::size_t KReportGridColumns = 4;

}  // namespace

std::string ReportGridText(const std::vector<std::vector<std::string>> &rows) {
  std::string text;
  for (const std::vector<std::string> &row : rows) {
    // A longer row keeps all of its cells. A three-cell row ends in one extra TAB.
    const std::size_t columns = std::max(row.size(), KReportGridColumns);
    for (std::size_t i = 0; i < columns; ++i) {
      if (i > 0) text += '\t';
      if (i < row.size()) text += row[i];
    }
    text += '\n';
  }
  return text;
}
