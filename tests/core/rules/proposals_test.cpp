// Rule proposals in answers and the Proposal record.
#include <gtest/gtest.h>

#include "rules/rules.h"

namespace zelvo::rules {
namespace {

using Strings = std::vector<std::string>;

// Fills Proposal by position, so these parameters have to follow the order in which the record
// declares its members.
Proposal P(std::optional<std::string> slug, std::string topic, Strings applies_to, bool always, std::string body) {
  return Proposal{std::move(slug), std::move(topic), std::move(applies_to), always, std::move(body)};
}

// A broken block is dropped alone and its neighbours survive. In the second case the topic is
// trimmed, "dilekçe, istinaf" is split at the comma, and of the list ["dilekçe",3," ",null] only
// the first entry stays, while {konu: bozuk} is no JSON and yields nothing. A slug that is no
// plain name becomes nullopt but keeps its proposal; a slug of the wrong kind, such as 5, costs
// the whole block.
TEST(Proposals, BlocksOfAnAnswer) {
  const struct {
    const char* name;
    std::string answer;
    // In answer order. An empty list means that the answer holds no acceptable block, which is not
    // an error.
    std::vector<Proposal> expected;
  } cases[] = {
      {"no fence", "Cevap metni. ```json\n{}\n```", {}},
      {"two valid and one broken",
       "Önce.\n```kural\n{\"kural\":\"buro-tercihleri\",\"konu\":\" İSTEM \",\"uygula\":\"dilekçe, istinaf\","
       "\"her_zaman\":true,\"metin\":\" Başlık İSTEM olur. \"}\n```\nArada.\n"
       "```kural\n{\"konu\":\"Ünvan\",\"uygula\":[\"dilekçe\",3,\" \",null],\"metin\":\"Tam yazılır.\"}\n```\n"
       "```kural\n{konu: bozuk}\n```",
       {P("buro-tercihleri", "İSTEM", {"dilekçe", "istinaf"}, true, "Başlık İSTEM olur."),
        P(std::nullopt, "Ünvan", {"dilekçe"}, false, "Tam yazılır.")}},
      {"fence followed by json", "```kural json\n{\"konu\":\"K\",\"metin\":\"M\"}\n```", {}},
      {"unclosed last block", "Metin\n```kural\n  {\"konu\":\"K\",\"metin\":\"M\"}  \n\n",
       {P(std::nullopt, "K", {}, false, "M")}},
      {"unclosed with trailing prose", "```kural\n{\"konu\":\"K\",\"metin\":\"M\"}\nBitti.", {}},
      {"array form", "```kural\n[\"dilekce-duzeni\", \"Hiza\", [\"dava\"], false, \"Sekme kullan.\"]\n```",
       {P("dilekce-duzeni", "Hiza", {"dava"}, false, "Sekme kullan.")}},
      {"short array", "```kural\n[null, \"K\", null, false]\n```", {}},
      {"slugs that are no plain names",
       "```kural\n{\"kural\":\"İSTEM kuralı\",\"konu\":\"K\",\"metin\":\"M\"}```"
       "```kural\n{\"kural\":\"  \",\"konu\":\"K2\",\"metin\":\"M\"}```"
       "```kural\n{\"kural\":null,\"konu\":\"K3\",\"metin\":\"M\",\"uygula\":7}```"
       "```kural\n{\"kural\":\"a\\u0000b\",\"konu\":\"K4\",\"metin\":\"M\",\"uygula\":{\"a\":1}}```",
       {P(std::nullopt, "K", {}, false, "M"), P(std::nullopt, "K2", {}, false, "M"),
        P(std::nullopt, "K3", {}, false, "M"), P(std::nullopt, "K4", {}, false, "M")}},
      {"her_zaman as text", "```kural\n{\"konu\":\"K\",\"metin\":\"M\",\"her_zaman\":\"evet\"}\n```", {}},
      {"blank topic or body",
       "```kural\n{\"konu\":\"  \",\"metin\":\"M\"}```````kural\n{\"konu\":\"K\",\"metin\":\"\\n\"}```", {}},
      {"missing body", "```kural\n{\"konu\":\"K\"}\n```", {}},
      {"wrong kinds", "```kural\n{\"konu\":1,\"metin\":\"M\"}```````kural\n{\"kural\":5,\"konu\":\"K\",\"metin\":\"M\"}```",
       {}},
      {"repeated key", "```kural\n{\"konu\":\"K\",\"konu\":\"L\",\"metin\":\"M\"}\n```", {}},
      {"other keys ignored", "```kural\n{\"konu\":\"K\",\"metin\":\"M\",\"not\":[1,2]}\n```",
       {P(std::nullopt, "K", {}, false, "M")}},
  };
  // Whole vectors are compared, so a surplus, missing or reordered proposal fails too.
  for (const auto& c : cases) EXPECT_EQ(rule_suggestions(c.answer), c.expected) << c.name;
}

// The strict reader next to the lenient one for answers: a wrong kind is an error with an exact
// text, not a dropped entry. It takes an object with its keys in any order, or an array of the
// five fields in their fixed order.
TEST(Proposals, RecordFromJson) {
  auto obj = proposal_from_json(
      Json::parse(R"({"extra":1,"body":" B ","always":true,"applies_to":["a"],"topic":"T","slug":null})"));
  ASSERT_TRUE(obj) << obj.error();
  // The unknown key extra is ignored, and the blanks around B stay, unlike in a block of an
  // answer.
  EXPECT_EQ(*obj, P(std::nullopt, "T", {"a"}, true, " B "));
  auto arr = proposal_from_json(Json::parse(R"(["s","T",[],false,"B"])"));
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(*arr, P("s", "T", {}, false, "B"));
  EXPECT_EQ(proposal_json(*arr).dump(), R"({"slug":"s","topic":"T","applies_to":[],"always":false,"body":"B"})");
  // obj was read with body first, yet it is written in the fixed order, and an unset slug is
  // written as null, not left out.
  EXPECT_EQ(proposal_json(*obj).dump(), R"({"slug":null,"topic":"T","applies_to":["a"],"always":true,"body":" B "})");

  const struct {
    const char* json;
    // Compared in full. The first four inputs lack the slug as well, but the absent slug is not
    // what gets reported.
    const char* error;
  } bad[] = {
      {R"({"applies_to":[],"always":true,"body":"B"})", "missing field `topic`"},
      {R"({"topic":"T","always":true,"body":"B"})", "missing field `applies_to`"},
      {R"({"topic":"T","applies_to":[],"body":"B"})", "missing field `always`"},
      {R"({"topic":"T","applies_to":[],"always":true})", "missing field `body`"},
      {R"({"topic":"T","applies_to":"a","always":true,"body":"B"})",
       "invalid type: string \"a\", expected a sequence"},
      {R"({"topic":"T","applies_to":[1],"always":true,"body":"B"})", "invalid type: number 1, expected a string"},
      {R"({"topic":"T","applies_to":[],"always":"evet","body":"B"})",
       "invalid type: string \"evet\", expected a boolean"},
      {R"({"slug":3,"topic":"T","applies_to":[],"always":true,"body":"B"})",
       "invalid type: number 3, expected a string"},
      {R"(["s","T",[],false])", "invalid length 4, expected struct Proposal with 5 elements"},
      {R"("metin")", "invalid type: string \"metin\", expected struct Proposal"},
  };
  for (const auto& c : bad) {
    auto r = proposal_from_json(Json::parse(c.json));
    // Stops before error() is read from a result that holds a value.
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace zelvo::rules
