#include <random>

#include <gtest/gtest.h>

#include "base/sse.h"

namespace zelvo {
namespace {

std::vector<SseEvent> parse_in_chunks(std::string_view stream, const std::vector<std::size_t>& sizes, SseBuffer& buffer) {
  std::vector<SseEvent> out;
  std::size_t i = 0, k = 0;
  while (i < stream.size()) {
    const std::size_t n = std::min(sizes[k++ % sizes.size()], stream.size() - i);
    for (auto& e : parse_sse(buffer, stream.substr(i, n))) out.push_back(std::move(e));
    i += n;
  }
  return out;
}

TEST(ParseSse, Blocks) {
  struct Case {
    const char* name;
    std::string stream;
    std::vector<SseEvent> events;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {"value right after the prefix", "data:v\n\n", {{"v", std::nullopt}}, ""},
      {"two spaces keep one", "data:  v\n\n", {{" v", std::nullopt}}, ""},
      {"lines joined by a newline", "data: a\ndata: b\n\n", {{"a\nb", std::nullopt}}, ""},
      {"name only yields nothing", "event: ping\n\n", {}, ""},
      {"last name counts, trimmed", "event: a\nevent:  b \ndata: x\n\n", {{"x", "b"}}, ""},
      {"unfinished block stays", "data: a\n\ndata: b\n", {{"a", std::nullopt}}, "data: b\n"},
      {"carriage returns dropped", "data: a\r\n\r\ndata: b\r\r\n\r\n", {{"a", std::nullopt}, {"b", std::nullopt}}, ""},
      {"comments and ids ignored", ": hi\nid: 3\nretry: 10\ndata: x\n\n", {{"x", std::nullopt}}, ""},
      {"empty data line counts", "data:\n\n", {{"", std::nullopt}}, ""},
      {"invalid UTF-8 replaced", "data: a\xff\n\n", {{"a\xEF\xBF\xBD", std::nullopt}}, ""},
      {"prefix must start the line", " data: x\nDATA: y\n\n", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SseBuffer buffer;
    EXPECT_EQ(parse_sse(buffer, c.stream), c.events);
    EXPECT_EQ(buffer.rest(), c.rest);
  }
}

TEST(ParseSse, ChunkingNeverChangesTheResult) {
  std::string stream;
  std::mt19937 rng(11);
  for (int i = 0; i < 300; ++i) {
    if (i % 7 == 0) stream += "event: e" + std::to_string(i) + "\r\n";
    stream += "data: parça " + std::to_string(i) + " ğüş\r\n";
    if (i % 3 == 0) stream += "data: ikinci\n";
    stream += i % 2 ? "\r\n" : "\n";
    stream += ": yorum\n";
  }
  stream += "data: bitmemiş";
  SseBuffer whole;
  const auto expected = parse_sse(whole, stream);
  ASSERT_EQ(expected.size(), 300u);

  std::vector<std::vector<std::size_t>> plans = {{1}, {2}, {3, 1, 4}};
  std::vector<std::size_t> random;
  for (int i = 0; i < 500; ++i) random.push_back(1 + rng() % 40);
  plans.push_back(random);
  for (const auto& plan : plans) {
    SseBuffer buffer;
    EXPECT_EQ(parse_in_chunks(stream, plan, buffer), expected);
    EXPECT_EQ(buffer.rest(), whole.rest());
  }
}

TEST(ParseSse, EventSplitAcrossChunksArrivesWithItsBlankLine) {
  SseBuffer buffer;
  EXPECT_TRUE(parse_sse(buffer, "data: a\n").empty());
  EXPECT_TRUE(parse_sse(buffer, "data: b\n").empty());
  EXPECT_EQ(parse_sse(buffer, "\ndata: c"), (std::vector<SseEvent>{{"a\nb", std::nullopt}}));
  EXPECT_EQ(parse_sse(buffer, "\r\n\r\n"), (std::vector<SseEvent>{{"c", std::nullopt}}));
  EXPECT_TRUE(buffer.rest().empty());
}

// Every stream cut in two at every byte, and fed byte by byte, gives the events
// and the rest of the whole stream: lines and blank lines that end in LF, CRLF
// or a CR cut from its LF, carriage returns inside a line, characters cut
// between their bytes.
TEST(ParseSse, EverySplitOfLineEndsAndCharactersGivesTheSameEvents) {
  struct Case {
    const char* name;
    std::string stream;
    std::vector<SseEvent> events;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {"LF", "event: a\ndata: x\ndata: y\n\ndata: z\n\n", {{"x\ny", "a"}, {"z", std::nullopt}}, ""},
      {"CRLF", "event: a\r\ndata: x\r\n\r\ndata: z\r\n\r\n", {{"x", "a"}, {"z", std::nullopt}}, ""},
      {"mixed ends", "data: x\r\n\ndata: y\n\r\n", {{"x", std::nullopt}, {"y", std::nullopt}}, ""},
      {"CRs inside a line are dropped", "da\rta: a\rb\r\r\n\r\r\n", {{"ab", std::nullopt}}, ""},
      {"a lone CR ends no line", "data: a\r\rdata: b\n\n", {{"adata: b", std::nullopt}}, ""},
      {"two-byte and four-byte characters", "data: ğ\xF0\x9F\x98\x80ş\n\n", {{"ğ\xF0\x9F\x98\x80ş", std::nullopt}}, ""},
      {"an invalid byte among valid ones", "event: \xC4\n\ndata: \xFFğ\n\n", {{"\xEF\xBF\xBDğ", std::nullopt}}, ""},
      {"an unfinished event after finished ones", "data: a\n\nevent: e\r\ndata: b\r\n\r",
       {{"a", std::nullopt}}, "event: e\ndata: b\n"},
      {"an unfinished last line", "data: a\n\ndata: uzun satı", {{"a", std::nullopt}}, "data: uzun satı"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      SseBuffer buffer;
      EXPECT_EQ(parse_sse(buffer, c.stream), c.events);
      EXPECT_EQ(buffer.rest(), c.rest);
    }
    for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
      SCOPED_TRACE(cut);
      SseBuffer buffer;
      auto got = parse_sse(buffer, std::string_view(c.stream).substr(0, cut));
      for (auto& e : parse_sse(buffer, std::string_view(c.stream).substr(cut))) got.push_back(std::move(e));
      EXPECT_EQ(got, c.events);
      EXPECT_EQ(buffer.rest(), c.rest);
    }
    SseBuffer bytes;
    EXPECT_EQ(parse_in_chunks(c.stream, {1}, bytes), c.events);
    EXPECT_EQ(bytes.rest(), c.rest);
  }
}

}  // namespace
}  // namespace zelvo
