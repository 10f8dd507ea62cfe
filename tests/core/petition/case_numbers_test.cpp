// Esas and karar numbers found in citations and search hits.
#include <gtest/gtest.h>

#include "petition/case_numbers.h"

namespace zelvo::petition {
namespace {

struct Case {
  const char* text;
  std::optional<std::string> esas, karar;
};

TEST(CaseNumbers, FindsLabelledAndSpareNumbers) {
  const std::vector<Case> cases = {
      {"Yargıtay 9. HD 2019/1234 E. 2021/5678 K.", "2019/1234", "2021/5678"},
      {"Esas: 2019/0012 Karar: 2020/034", "2019/12", "2020/34"},
      {"E. 2018/5, K. 2019/6", "2018/5", "2019/6"},
      {"ESAS NO 2017/77 KARAR NO 2018/88", "2017/77", "2018/88"},
      {"K. 2019/6 sayılı, E. 2018/5", "2018/5", "2019/6"},
      // Unlabelled numbers fill the empty slots in order.
      {"Danıştay 2015/10 ve 2016/20", "2015/10", "2016/20"},
      {"Karar 2016/20, sonra 2015/10", "2015/10", "2016/20"},
      // Not case numbers: five-digit years, no digits after the slash, a date.
      {"12019/5 ve 2019/ ve 12.03.2021", std::nullopt, std::nullopt},
      {"Y. 3. HD 12.03.2021", std::nullopt, std::nullopt},
      // A second esas number is spare and becomes the karar.
      {"E. 2010/1 E. 2011/2", "2010/1", "2011/2"},
      // Characters, not bytes: Turkish letters right before the number.
      {"İçtihat şöyle: 2020/3 E.", "2020/3", std::nullopt},
      // All zeros keeps one zero.
      {"2021/000 E.", "2021/0", std::nullopt},
  };
  for (const Case& c : cases) {
    const CaseNumbers n = case_numbers(c.text);
    EXPECT_EQ(n.esas, c.esas) << c.text;
    EXPECT_EQ(n.karar, c.karar) << c.text;
  }
}

}  // namespace
}  // namespace zelvo::petition
