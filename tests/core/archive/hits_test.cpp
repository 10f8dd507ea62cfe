#include <gtest/gtest.h>

#include "archive/archive.h"

namespace zelvo::archive {
namespace {

using Hits = std::vector<ArchiveHit>;

TEST(ParseResearchHits, Cases) {
  struct Case {
    const char* name;
    std::string text;
    std::string summary;
    Hits hits;
  };
  const std::vector<Case> cases = {
      {"the six-line example",
       "3 karar bulundu.\n"
       "1. Yargıtay 3. HD. E. 2023/1 K. 2023/2\n"
       "document_id: YRG-123 \xC2\xB7 source: yargitay\n"
       "Kira tespiti davasında hakkaniyet indirimi.\n"
       "2. İkinci başlık\n"
       "link: https://example.com/x",
       "3 karar bulundu.",
       {{"Yargıtay 3. HD. E. 2023/1 K. 2023/2", "document_id", "YRG-123", "yargitay",
         "Kira tespiti davasında hakkaniyet indirimi."}}},
      {"an indented numbered line is not a header",
       "1. Başlık\nid: 7\n 2. girintili satır\n\t3. sekmeli\n",
       "",
       // a tab is not a space: that line opens a hit, which has no identifier
       {{"Başlık", "id", "7", "", "2. girintili satır"}}},
      {"digits without a space, or letters before it, open nothing",
       "Özet\n12.başlık\n1a. başlık\n. boş\nid: x",
       "Özet 12.başlık 1a. başlık . boş id: x",
       {}},
      {"empty title stays when an identifier follows", "7. \nid:  42  ", "", {{"", "id", "42", "", ""}}},
      {"a second identifier goes to the excerpt",
       "1.  Başlık\r\ndocument_id: A \xC2\xB7 source: s\ndocument_id: B\nid: C\n\n",
       "",
       {{" Başlık", "document_id", "A", "s", "document_id: B id: C"}}},
      {"lines before the first hit go to the summary",
       "  document_id: önce \n link: x\n\nid: y\n1. T\nid: z",
       "document_id: önce link: x id: y",
       {{"T", "id", "z", "", ""}}},
      {"no numbered line", "  bir  \n\n iki\nüç  ", "bir iki üç", {}},
      {"identifier without a source", "1. T\ndocument_id:   a b \xC2\xB7 kaynak: c  ", "",
       {{"T", "document_id", "a b \xC2\xB7 kaynak: c", "", ""}}},
      {"source split at the first separator", "1. T\nid: a \xC2\xB7 source: b \xC2\xB7 source: c", "",
       {{"T", "id", "a", "b \xC2\xB7 source: c", ""}}},
      {"empty text", "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_research_hits(c.text);
    EXPECT_EQ(got.summary, c.summary);
    EXPECT_EQ(got.hits, c.hits);
  }
}

TEST(ParseResearchHits, JsonKeepsFieldOrder) {
  const auto json = research_hits_json(parse_research_hits("Özet\n1. T\ndocument_id: 5 \xC2\xB7 source: s\nmetin"));
  EXPECT_EQ(dump_json(json),
            R"({"summary":"Özet","hits":[{"title":"T","id_key":"document_id","id":"5","source":"s","excerpt":"metin"}]})");
}

TEST(SearchTools, ExactNamesOnly) {
  for (auto name : {"search_decisions", "search_legislation", "search_constitutional_court", "search_institution_decisions"})
    EXPECT_TRUE(is_search_tool(name)) << name;
  for (auto name : {"get_decision", "Search_Decisions", "search_decisions ", ""}) EXPECT_FALSE(is_search_tool(name)) << name;
}

TEST(DocumentPath, IdentifierIsOneSegment) {
  EXPECT_EQ(encode_path_segment("E.2023-1_a~b!$&'()*+,;="), "E.2023-1_a~b!$&'()*+,;=");
  EXPECT_EQ(encode_path_segment("a b%c:d@ç\x01"), "a%20b%25c%3Ad%40%C3%A7%01");
}

TEST(ReaderRecord, FieldsAreRequiredAndTyped) {
  const Json full = Json{{"title", "T"}, {"html", "<p>x</p>"}, {"anchor", "m1"}, {"marks", 3}, {"markdown", "x"}, {"extra", 1}};
  auto ok = reader_from_json(full);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(dump_json(reader_json(*ok)), R"({"title":"T","html":"<p>x</p>","anchor":"m1","marks":3,"markdown":"x"})");
  struct Case {
    const char* key;
    Json value;  // discarded: the key is removed
  };
  for (const auto& c : {Case{"marks", Json(Json::value_t::discarded)}, Case{"marks", -1}, Case{"marks", 4294967296ULL},
                        Case{"marks", 1.5}, Case{"marks", "3"}, Case{"title", nullptr},
                        Case{"markdown", Json(Json::value_t::discarded)}}) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value.dump());
    Json bad = full;
    if (c.value.is_discarded()) bad.erase(c.key);
    else bad[c.key] = c.value;
    EXPECT_FALSE(reader_from_json(bad).has_value());
  }
  EXPECT_TRUE(reader_from_json(Json{{"title", ""}, {"html", ""}, {"anchor", ""}, {"marks", 4294967295ULL}, {"markdown", ""}})
                  .has_value());
}

}  // namespace
}  // namespace zelvo::archive
