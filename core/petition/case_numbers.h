// Esas (docket) and karar (decision) numbers of a citation or a search hit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvo::petition {

// A case number is "YYYY/N": four digits, a slash, and the number without leading zeros.
struct CaseNumbers {
  std::optional<std::string> esas;
  std::optional<std::string> karar;
  bool operator==(const CaseNumbers&) const = default;
};

// Finds the numbers by their labels (esas/E., karar/K., before or after the
// number); unlabelled numbers fill the empty slots in order.
CaseNumbers case_numbers(std::string_view text);

}  // namespace zelvo::petition
