// The case search (filter reading, validation, request bodies, rows), the
// court list, the high courts' chambers and files, and the sections of one
// case with the proceedings cache, against the fake portal on a virtual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "uyap/cases.h"
#include "uyap_fixture.h"

namespace zelvo::uyap {
namespace {

using namespace std::chrono_literals;
using testing::PortalReply;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string session_ended = "UYAP oturumu sona erdi. Lütfen yeniden giriş yapın.";

Json base_filter() { return Json{{"category", "1"}, {"unit_type", "0920"}}; }
Json with(Json filter, const Json& more) {
  for (auto it = more.begin(); it != more.end(); ++it) filter[it.key()] = it.value();
  return filter;
}
Json person(Json tckn, Json first, Json last) {
  return Json{{"kind", "person"}, {"tckn", std::move(tckn)}, {"first", std::move(first)}, {"last", std::move(last)}};
}
Json institution(Json name, Json mersis, Json tax) {
  return Json{{"kind", "institution"}, {"name", std::move(name)}, {"mersis", std::move(mersis)}, {"tax_number", std::move(tax)}};
}

class UyapCases : public PortalTest {
 protected:
  void SetUp() override {
    client = signed_in();
    portal.script("/search_phrase_detayli.ajx", {PortalReply::json("[]")});
    portal.script("/search_phrase_taraf_detayli.ajx", {PortalReply::json("[]")});
  }
  Result<Json> search(const Json& filter) {
    auto read = read_case_filter(filter);
    EXPECT_TRUE(read) << read.error();
    if (!read) return fail(read.error());
    return uyap_search(client, *read);
  }
  std::vector<std::string> bodies_to(std::string_view path) const {
    std::vector<std::string> out;
    for (const auto& r : portal.requests_to(path)) out.push_back(r.body);
    return out;
  }
  UyapClient client{http::Client::create().value()};
};

TEST_F(UyapCases, ValidationKeepsItsOrderAndSendsNothing) {
  const std::string kinds = "Yargı türü ve yargı birimi seçin.";
  const std::string number = "Esas numarasıyla birlikte yılı da girin.";
  const std::string tckn = "T.C. kimlik numarası 11 haneli olmalı.";
  const std::string nobody = "Kişi için T.C. kimlik numarasını ya da adı ve soyadı girin.";
  const std::string surname = "Ad ile birlikte soyadı da girin.";
  const std::string short_name = "Kurum adı en az 2 harf olmalı.";
  const std::string no_institution = "Kurum için kurum adını, MERSİS ya da vergi numarasını girin.";
  const std::string mersis = "MERSİS numarası 16 haneli olmalı.";
  const std::string tax = "Vergi numarası 10 haneli olmalı.";
  const auto date = [](const std::string& v) { return "Tarih gün.ay.yıl biçiminde olmalı: " + v; };
  struct Case {
    std::string name;
    Json filter;
    std::string sentence;  // empty: valid
  };
  const std::vector<Case> cases = {
      {"three-digit category", Json{{"category", "123"}, {"unit_type", "0920"}}, kinds},
      {"empty category", Json{{"category", ""}, {"unit_type", "0920"}}, kinds},
      {"three-digit unit type", Json{{"category", "1"}, {"unit_type", "092"}}, kinds},
      {"a letter in the unit type", Json{{"category", "1"}, {"unit_type", "09a0"}}, kinds},
      {"a blank around the category", Json{{"category", " 1"}, {"unit_type", "0920"}}, kinds},
      {"two-digit category", Json{{"category", "12"}, {"unit_type", "0920"}}, ""},
      {"kinds before dates", with(Json{{"category", "x"}, {"unit_type", "0920"}}, {{"opened_from", "1.2.2024"}}), kinds},
      {"blank date is absent", with(base_filter(), {{"opened_from", "   "}}), ""},
      {"short date", with(base_filter(), {{"opened_from", "1.2.2024"}}), date("1.2.2024")},
      {"date quoted trimmed", with(base_filter(), {{"opened_to", " 2024-01-02 "}}), date("2024-01-02")},
      {"date with blanks around", with(base_filter(), {{"opened_from", " 01.02.2024 "}}), ""},
      {"ranges are not tested", with(base_filter(), {{"opened_from", "31.13.2024"}}), ""},
      {"from before to", with(base_filter(), {{"opened_from", "1.1.2024"}, {"opened_to", "x"}}), date("1.1.2024")},
      {"dates before the number", with(base_filter(), {{"opened_to", "x"}, {"number", 47}}), date("x")},
      {"number without year", with(base_filter(), {{"number", 47}}), number},
      {"year alone", with(base_filter(), {{"year", 2024}}), ""},
      {"number before the party", with(base_filter(), {{"number", 1}, {"party", person("1", nullptr, nullptr)}}), number},
      {"short tckn", with(base_filter(), {{"party", person("123", nullptr, nullptr)}}), tckn},
      {"tckn with a letter", with(base_filter(), {{"party", person("1234567890a", nullptr, nullptr)}}), tckn},
      {"tckn and only a first name", with(base_filter(), {{"party", person("12345678901", "Ayşe", nullptr)}}), surname},
      {"only a surname", with(base_filter(), {{"party", person(nullptr, " ", "Yılmaz")}}), surname},
      {"nobody", with(base_filter(), {{"party", person(nullptr, "  ", "\t")}}), nobody},
      {"tckn alone", with(base_filter(), {{"party", person(" 12345678901 ", nullptr, nullptr)}}), ""},
      {"names alone", with(base_filter(), {{"party", person(nullptr, "Ayşe", "Yılmaz")}}), ""},
      {"one-letter name", with(base_filter(), {{"party", institution("A", nullptr, nullptr)}}), short_name},
      {"one two-byte letter", with(base_filter(), {{"party", institution(" Ç ", nullptr, nullptr)}}), short_name},
      {"two letters with blanks", with(base_filter(), {{"party", institution(" Çö ", nullptr, nullptr)}}), ""},
      {"no institution", with(base_filter(), {{"party", institution(nullptr, " ", nullptr)}}), no_institution},
      {"name before mersis", with(base_filter(), {{"party", institution("A", "1", nullptr)}}), short_name},
      {"mersis of 15", with(base_filter(), {{"party", institution(nullptr, "012345678901234", nullptr)}}), mersis},
      {"mersis before tax", with(base_filter(), {{"party", institution(nullptr, "1", "1")}}), mersis},
      {"tax of 9", with(base_filter(), {{"party", institution(nullptr, nullptr, "123456789")}}), tax},
      {"tax of 10", with(base_filter(), {{"party", institution(nullptr, nullptr, "1234567890")}}), ""},
      {"tax of 11", with(base_filter(), {{"party", institution(nullptr, nullptr, "12345678901")}}), ""},
      {"tax of 12", with(base_filter(), {{"party", institution(nullptr, nullptr, "123456789012")}}), tax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = portal.request_count();
    auto got = search(c.filter);
    if (c.sentence.empty()) {
      EXPECT_TRUE(got) << got.error();
      EXPECT_GT(portal.request_count(), before);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.sentence);
      EXPECT_EQ(portal.request_count(), before);
    }
  }
}

TEST(CaseFilterReader, RefusesWhatIsNoFilter) {
  struct Case {
    std::string name;
    Json filter;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"not an object", Json::array(), "invalid type: sequence, expected struct CaseFilter"},
      {"no category", Json{{"unit_type", "0920"}}, "missing field `category`"},
      {"no unit type", Json{{"category", "1"}}, "missing field `unit_type`"},
      {"a number for the category", Json{{"category", 1}, {"unit_type", "0920"}},
       "invalid type: number 1, expected a string"},
      {"a text for the year", with(base_filter(), {{"year", "2024"}}), "invalid type: string \"2024\", expected u32"},
      {"a fraction for the year", with(base_filter(), {{"year", 2024.5}}), "invalid type: number 2024.5, expected u32"},
      {"a year beyond u32", with(base_filter(), {{"year", 4294967296ULL}}), "invalid value: number 4294967296, expected u32"},
      {"a negative number", with(base_filter(), {{"number", -1}}), "invalid value: number -1, expected u32"},
      {"a state beyond u8", with(base_filter(), {{"state", 256}}), "invalid value: number 256, expected u8"},
      {"a number for the court", with(base_filter(), {{"court_id", 5}}), "invalid type: number 5, expected a string or null"},
      {"a party without kind", with(base_filter(), {{"party", Json{{"tckn", "1"}}}}), "missing field `kind`"},
      {"an unknown kind", with(base_filter(), {{"party", Json{{"kind", "company"}}}}),
       "unknown variant `company`, expected `person` or `institution`"},
      {"a party that is text", with(base_filter(), {{"party", "Ayşe"}}),
       "invalid type: string \"Ayşe\", expected internally tagged enum PartyFilter"},
      {"a number for a name", with(base_filter(), {{"party", Json{{"kind", "person"}, {"first", 3}}}}),
       "invalid type: number 3, expected a string or null"},
  };
  for (const auto& c : cases) {
    auto read = read_case_filter(c.filter);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), c.reason) << c.name;
  }
  // The largest values fit; other members are ignored.
  auto read = read_case_filter(with(base_filter(), {{"year", 4294967295ULL}, {"state", 255}, {"ek", Json::array()}}));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->year, 4294967295u);
  EXPECT_EQ(read->state, 255);
}

TEST_F(UyapCases, SearchBodiesAreExact) {
  struct Case {
    std::string name;
    Json filter;
    std::string path;
    std::vector<std::string> bodies;
  };
  const std::string plain = "/search_phrase_detayli.ajx";
  const std::string party = "/search_phrase_taraf_detayli.ajx";
  const std::string head = R"({"birimId":"","birimTuru2":"0920","birimTuru3":"1",)";
  const std::vector<Case> cases = {
      {"both states, open first", base_filter(), plain,
       {head + R"("dosyaDurumKod":0,"pageNumber":1,"pageSize":500})",
        head + R"("dosyaDurumKod":1,"pageNumber":1,"pageSize":500})"}},
      {"open", with(base_filter(), {{"state", 0}}), plain, {head + R"("dosyaDurumKod":0,"pageNumber":1,"pageSize":500})"}},
      {"any other state is closed", with(base_filter(), {{"state", 7}}), plain,
       {head + R"("dosyaDurumKod":1,"pageNumber":1,"pageSize":500})"}},
      {"a year alone", with(base_filter(), {{"state", 1}, {"year", 2024}, {"number", nullptr}}), plain,
       {head + R"("dosyaDurumKod":1,"pageNumber":1,"pageSize":500,"dosyaYil":2024})"}},
      {"everything with a person",
       Json{{"party", person(" 12345678901 ", " Ayşe ", "Yılmaz")},
            {"state", 0},
            {"opened_to", "31.12.2024"},
            {"opened_from", " 01.02.2024 "},
            {"number", 47},
            {"year", 2024},
            {"court_id", " 1001 "},
            {"unit_type", "0920"},
            {"category", "1"}},
       party,
       {R"({"birimId":"1001","birimTuru2":"0920","birimTuru3":"1","dosyaDurumKod":0,"pageNumber":1,"pageSize":500,)"
        R"("dosyaYil":2024,"dosyaSira":47,"dosyaAcilisTarihiStart":"01.02.2024","dosyaAcilisTarihiEnd":"31.12.2024",)"
        R"("tarafTuru":0,"tcKimlikNo":"12345678901","adi":"Ayşe","soyadi":"Yılmaz"})"}},
      {"an institution by MERSİS only",
       with(base_filter(), {{"state", 0}, {"party", institution(nullptr, "0123456789012345", " ")}}), party,
       {head + R"("dosyaDurumKod":0,"pageNumber":1,"pageSize":500,"tarafTuru":1,"mersisNo":"0123456789012345"})"}},
      {"an institution in full",
       with(base_filter(), {{"state", 0}, {"party", institution(" Çelik A.Ş. ", "0123456789012345", "1234567890")}}),
       party,
       {head + R"("dosyaDurumKod":0,"pageNumber":1,"pageSize":500,"tarafTuru":1,"kurumAdi":"Çelik A.Ş.",)"
               R"("mersisNo":"0123456789012345","vergiNo":"1234567890"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t plain_before = portal.requests_to(plain).size();
    const std::size_t party_before = portal.requests_to(party).size();
    ASSERT_TRUE(search(c.filter));
    auto sent = bodies_to(c.path);
    const std::size_t before = c.path == plain ? plain_before : party_before;
    ASSERT_EQ(sent.size(), before + c.bodies.size());
    EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()), c.bodies);
    EXPECT_EQ(portal.requests_to(c.path == plain ? party : plain).size(), c.path == plain ? party_before : plain_before);
  }
  const auto last = portal.requests().back();
  EXPECT_EQ(last.method, "POST");
  EXPECT_EQ(last.header("Content-Type"), "application/json");
  EXPECT_EQ(last.header("X-Requested-With"), "XMLHttpRequest");
}

TEST(UyapSearchRows, ThreeShapes) {
  const Json a{{"dosyaId", "a"}}, b{{"dosyaId", "b"}};
  struct Case {
    std::string name;
    Json reply;
    Json rows;
  };
  const std::vector<Case> cases = {
      {"an array holding the rows first", Json::array({Json::array({a, b}), 2}), Json::array({a, b})},
      {"every element of the inner array", Json::array({Json::array({a, 1, "x"}), Json::array({b})}),
       Json::array({a, 1, "x"})},
      {"objects of a flat array", Json::array({a, "x", 3, b}), Json::array({a, b})},
      {"an empty inner array", Json::array({Json::array()}), Json::array()},
      {"an empty array", Json::array(), Json::array()},
      {"an object", Json{{"value", Json::array({a})}}, Json::array()},
      {"an empty object", Json::object(), Json::array()},
      {"a text", Json("satır"), Json::array()},
      {"null", Json(nullptr), Json::array()},
  };
  for (const auto& c : cases) {
    Json rows = Json::array();
    append_search_rows(c.reply, rows);
    EXPECT_EQ(rows, c.rows) << c.name;
  }
}

TEST_F(UyapCases, OpenRowsComeFirstAndAFailureDropsThemAll) {
  const Json open{{"dosyaNo", "2024/1"}}, closed{{"dosyaNo", "2019/9"}};
  portal.script("/search_phrase_detayli.ajx", {PortalReply::json(Json::array({Json::array({open, open})}).dump()),
                                                PortalReply::json(Json::array({closed}).dump())});
  auto rows = search(base_filter());
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, Json::array({open, open, closed}));

  portal.script("/search_phrase_detayli.ajx", {PortalReply::json(Json::array({open}).dump()),
                                                PortalReply::json(R"({"error":"Sorgu zaman aşımına uğradı"})")});
  rows = search(base_filter());
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "UYAP: Sorgu zaman aşımına uğradı");

  // The first failure ends the search: the closed cases are not asked for.
  portal.script("/search_phrase_detayli.ajx", {PortalReply::html("<html>hata</html>", 500)});
  const std::size_t before = portal.request_count();
  rows = search(base_filter());
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "UYAP isteği başarısız (HTTP 500).");
  EXPECT_EQ(portal.request_count(), before + 1);
}

TEST_F(UyapCases, CourtsAnswerTheReplyUnchanged) {
  const std::string reply = R"({"birimler":[{"birimId":"1001","birimAdi":"İstanbul 3. Asliye Hukuk"}],"x":1})";
  portal.script("/avukat_mahkemeleri_sorgula.ajx", {PortalReply::json(reply)});
  auto courts = uyap_courts(client, " 1", "0920 ", true);
  ASSERT_TRUE(courts) << courts.error();
  EXPECT_EQ(courts->dump(), reply);
  EXPECT_THAT(bodies_to("/avukat_mahkemeleri_sorgula.ajx"),
              ElementsAre(R"({"yargiTuru":" 1","yargiBirimi":"0920 ","dosyaKapaliMi":true})"));
  client.logged_in = false;
  EXPECT_EQ(uyap_courts(client, "1", "0920", false).error(), "Önce e-imza ile UYAP'a giriş yapın.");
}

TEST(HighCourtRecords, Chambers) {
  struct Case {
    std::string name;
    Json record;
    std::optional<Json> chamber;
  };
  const auto chamber = [](Json id, std::string name, Json count) {
    Json c = Json::object();
    c["id"] = std::move(id);
    c["name"] = std::move(name);
    c["count"] = std::move(count);
    return c;
  };
  const std::vector<Case> cases = {
      {"a number id", Json{{"birimId", 12}, {"birimAdi", "1. Hukuk Dairesi"}}, chamber("12", "1. Hukuk Dairesi", nullptr)},
      {"a quoted id", Json{{"birimId", "\"\"1001\""}}, chamber("1001", "", nullptr)},
      {"a null id", Json{{"birimId", nullptr}}, chamber("null", "", nullptr)},
      {"no id", Json{{"birimAdi", "Daire"}}, std::nullopt},
      {"white space in the name", Json{{"birimId", "1"}, {"birimAdi", " 3.  Ceza\u00a0Dairesi\t"}},
       chamber("1", "3. Ceza Dairesi", nullptr)},
      {"a name that is no text", Json{{"birimId", "1"}, {"birimAdi", 5}}, chamber("1", "", nullptr)},
      {"a count", Json{{"birimId", "1"}, {"birimAdiVeDosyaSayisi", "1. Hukuk Dairesi (12)"}}, chamber("1", "", 12)},
      {"the last parentheses count", Json{{"birimId", "1"}, {"birimAdiVeDosyaSayisi", "Daire (3) (45)"}},
       chamber("1", "", 45)},
      {"blanks inside the parentheses", Json{{"birimId", "1"}, {"birimAdiVeDosyaSayisi", "Daire ( 7 ))"}},
       chamber("1", "", 7)},
      {"a plus", Json{{"birimId", "1"}, {"birimAdiVeDosyaSayisi", "Daire (+8)"}}, chamber("1", "", 8)},
      {"letters", Json{{"birimId", "1"}, {"birimAdiVeDosyaSayisi", "Daire (on iki)"}}, chamber("1", "", nullptr)},
      {"a minus", Json{{"birimId", "1"}, {"birimAdiVeDosyaSayisi", "Daire (-8)"}}, chamber("1", "", nullptr)},
      {"no parentheses", Json{{"birimId", "1"}, {"birimAdiVeDosyaSayisi", "Daire 12"}}, chamber("1", "", nullptr)},
      {"a blank after the closing one", Json{{"birimId", "1"}, {"birimAdiVeDosyaSayisi", "Daire (12) "}},
       chamber("1", "", nullptr)},
      {"beyond u32", Json{{"birimId", "1"}, {"birimAdiVeDosyaSayisi", "Daire (4294967296)"}}, chamber("1", "", nullptr)},
      {"a count that is no text", Json{{"birimId", "1"}, {"birimAdiVeDosyaSayisi", 12}}, chamber("1", "", nullptr)},
      {"the unit inside birimDVO, the count beside it",
       Json{{"birimDVO", {{"birimId", "77"}, {"birimAdi", "2. Daire"}, {"birimAdiVeDosyaSayisi", "(1)"}}},
            {"birimId", "beside"},
            {"birimAdiVeDosyaSayisi", "2. Daire (4)"}},
       chamber("77", "2. Daire", 4)},
      {"birimDVO without an id", Json{{"birimDVO", Json::object()}, {"birimId", "beside"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_court_unit(c.record);
    EXPECT_EQ(got.has_value(), c.chamber.has_value()) << c.name;
    if (got && c.chamber) {
      EXPECT_EQ(got->dump(), c.chamber->dump()) << c.name;
    }
  }
}

TEST(HighCourtRecords, Files) {
  struct Case {
    std::string name;
    Json record;
    std::optional<std::string> row;  // the row's JSON text
  };
  const std::vector<Case> cases = {
      {"no id", Json{{"esasNo", "2024/1"}}, std::nullopt},
      {"a plain record",
       Json{{"dosyaId", "\"D1\""}, {"birimAdi", "3. HD"}, {"esasNo", "2024/1"}, {"dosyaTur", "Temyiz"},
            {"dosyaDurum", "Açık"}, {"dosyaAcilisTarihi", "2024-01-02"}, {"mahkemeBirimAdi", "İstanbul 1. Asliye"},
            {"mahkemeEsasNo", "2023/55"}},
       R"({"dosyaId":"D1","birimAdi":"3. HD","dosyaNo":"2024/1","dosyaTur":"Temyiz","dosyaDurum":"Açık",)"
       R"("dosyaAcilisTarihi":"2024-01-02","yerelMahkeme":"İstanbul 1. Asliye 2023/55"})"},
      {"wrapped, a number id, later names",
       Json{{"yargitaySorguDosyaDetayDVO",
             {{"dosyaId", 99}, {"daireAdi", "9. CD"}, {"esasNo", nullptr}, {"dosyaNo", 7}, {"dosyaTurKodAciklama", "Ceza"},
              {"dosyaDurumu", Json{{"kod", 1}}}, {"savcilikTarihi", "2022"}, {"mahkemeEsasNo", 12}}},
            {"dosyaId", "outside"}},
       R"({"dosyaId":"99","birimAdi":"9. CD","dosyaNo":7,"dosyaTur":"Ceza","dosyaDurum":{"kod":1},)"
       R"("dosyaAcilisTarihi":"2022","yerelMahkeme":""})"},
      {"nothing but the id", Json{{"dosyaId", "D2"}, {"teblignameNo", nullptr}},
       R"({"dosyaId":"D2","birimAdi":null,"dosyaNo":null,"dosyaTur":null,"dosyaDurum":null,)"
       R"("dosyaAcilisTarihi":null,"yerelMahkeme":""})"},
      {"birimDVO's null name wins", Json{{"dosyaId", "D3"}, {"birimDVO", {{"birimAdi", nullptr}}}, {"birimAdi", "Dış"}},
       R"({"dosyaId":"D3","birimAdi":null,"dosyaNo":null,"dosyaTur":null,"dosyaDurum":null,)"
       R"("dosyaAcilisTarihi":null,"yerelMahkeme":""})"},
      {"birimDVO without a name", Json{{"dosyaId", "D4"}, {"birimDVO", Json::object()}, {"birimAdi", "Dış"}},
       R"({"dosyaId":"D4","birimAdi":"Dış","dosyaNo":null,"dosyaTur":null,"dosyaDurum":null,)"
       R"("dosyaAcilisTarihi":null,"yerelMahkeme":""})"},
      {"only the local case number as text", Json{{"dosyaId", "D5"}, {"mahkemeEsasNo", "2023/1"}},
       R"({"dosyaId":"D5","birimAdi":null,"dosyaNo":null,"dosyaTur":null,"dosyaDurum":null,)"
       R"("dosyaAcilisTarihi":null,"yerelMahkeme":"2023/1"})"},
  };
  for (const auto& c : cases) {
    auto got = normalize_high_court_file(c.record);
    EXPECT_EQ(got.has_value(), c.row.has_value()) << c.name;
    if (got && c.row) {
      EXPECT_EQ(got->dump(), *c.row) << c.name;
    }
  }
}

TEST_F(UyapCases, ChambersAndFilesOfTheTwoHighCourts) {
  const Json records = Json::array({Json{{"birimId", "1"}, {"birimAdi", "1. HD"}, {"birimAdiVeDosyaSayisi", "1. HD (2)"}},
                                    Json{{"birimAdi", "kimliksiz"}}, Json{{"birimId", "2"}}});
  portal.script("/getYargitayDaireleri.ajx", {PortalReply::json(records.dump())});
  portal.script("/avukatDanistayDaireSorgula.ajx", {PortalReply::json(Json{{"value", records}}.dump())});
  auto yargitay = uyap_chambers(client, "yargitay");
  auto danistay = uyap_chambers(client, "danistay");
  ASSERT_TRUE(yargitay) << yargitay.error();
  ASSERT_TRUE(danistay) << danistay.error();
  EXPECT_EQ(yargitay->dump(), R"([{"id":"1","name":"1. HD","count":2},{"id":"2","name":"","count":null}])");
  EXPECT_EQ(*danistay, *yargitay);
  EXPECT_THAT(bodies_to("/getYargitayDaireleri.ajx"), ElementsAre("{}"));

  portal.script("/getYargitayDosyalar_brd.ajx", {PortalReply::json(R"({"value":"yok"})")});
  portal.script("/avukatDanistayDosyaSorgula.ajx",
                {PortalReply::json(R"([{"dosyaId":"A"},{"esasNo":"kimliksiz"},{"dosyaId":"B"}])")});
  auto none = uyap_chamber_files(client, "yargitay", " 5 ");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, Json::array());
  auto files = uyap_chamber_files(client, "danistay", "D-5");
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0]["dosyaId"], "A");
  EXPECT_EQ((*files)[1]["dosyaId"], "B");
  EXPECT_THAT(bodies_to("/getYargitayDosyalar_brd.ajx"), ElementsAre(R"({"yargitayDairesi":" 5 "})"));
  EXPECT_THAT(bodies_to("/avukatDanistayDosyaSorgula.ajx"), ElementsAre(R"({"danistayDairesi":"D-5"})"));

  // The court is exact; nothing is sent for any other.
  const std::size_t before = portal.request_count();
  for (const char* court : {"Danistay", "YARGITAY", " yargitay", "danıştay", ""}) {
    EXPECT_EQ(uyap_chambers(client, court).error(), "Bilinmeyen yüksek mahkeme.") << court;
    EXPECT_EQ(uyap_chamber_files(client, court, "1").error(), "Bilinmeyen yüksek mahkeme.") << court;
  }
  EXPECT_EQ(portal.request_count(), before);

  portal.script("/getYargitayDaireleri.ajx", {PortalReply::json(R"({"error":"Yetkiniz yok"})")});
  EXPECT_EQ(uyap_chambers(client, "yargitay").error(), "UYAP: Yetkiniz yok");
}

TEST(UyapCaseSections, FromTextsArraysAndObjects) {
  const std::vector<std::string> defaults = {"taraf_bilgileri", "safahat_bilgileri", "evrak_bilgileri"};
  struct Case {
    std::string name;
    Json reply;
    std::vector<std::string> parts;
  };
  const std::vector<Case> cases = {
      {"one text, first kept", Json("taraf_bilgileri, evrak_bilgileri,taraf_bilgileri"),
       {"taraf_bilgileri", "evrak_bilgileri"}},
      {"an array's texts", Json::array({"ayrinti_bilgileri,  ", 3, " tahsilat_reddiyat_bilgileri", nullptr}),
       {"ayrinti_bilgileri", "tahsilat_reddiyat_bilgileri"}},
      {"an object's text values", Json{{"b", "evrak_bilgileri"}, {"a", 5}, {"c", "yeni_bolum, evrak_bilgileri"}},
       {"evrak_bilgileri", "yeni_bolum"}},
      {"an empty array", Json::array(), defaults},
      {"a number", Json(3), defaults},
      {"null", Json(nullptr), defaults},
      {"only commas and blanks", Json(" , ,\t"), defaults},
      {"nested arrays are not read", Json::array({Json::array({"taraf_bilgileri"})}), defaults},
  };
  for (const auto& c : cases) EXPECT_EQ(case_sections(c.reply), c.parts) << c.name;
}

class UyapCaseRecord : public UyapCases {
 protected:
  void SetUp() override {
    UyapCases::SetUp();
    portal.script("/dosya_islem_turleri_sorgula_brd.ajx",
                  {PortalReply::json(R"(["ayrinti_bilgileri,taraf_bilgileri,bilinmeyen,safahat_bilgileri"])")});
    portal.script("/dosyaAyrintiBilgileri_brd.ajx", {PortalReply::json(R"({"ayrinti":"ilk derece"})")});
    portal.script("/yargitayDosyaAyrintiBilgileri_brd.ajx", {PortalReply::json(R"({"ayrinti":"yargitay"})")});
    portal.script("/danistayDosyaAyrintiBilgileri_brd.ajx", {PortalReply::json(R"({"ayrinti":"danistay"})")});
    portal.script("/dosya_taraf_bilgileri_brd.ajx", {PortalReply::json(R"([{"adi":"Ayşe"}])")});
    portal.script("/dosya_safahat_bilgileri_brd.ajx", {PortalReply::json(R"([{"safahat":1}])")});
    portal.script("/list_dosya_evraklar.ajx", {PortalReply::json(R"({"evraklar":[]})")});
    portal.script("/dosya_tahsilat_reddiyat_bilgileri_brd.ajx", {PortalReply::json(R"({"tahsilat":0})")});
  }
  std::size_t proceedings_asked() const { return portal.requests_to("/dosya_safahat_bilgileri_brd.ajx").size(); }
};

TEST_F(UyapCaseRecord, SectionsInOrderUnknownNamesOnlyListed) {
  auto record = uyap_case(client, "D1", std::nullopt);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->dump(),
            R"({"parts":["ayrinti_bilgileri","taraf_bilgileri","bilinmeyen","safahat_bilgileri"],"errors":{},)"
            R"("ayrinti_bilgileri":{"ayrinti":"ilk derece"},"taraf_bilgileri":[{"adi":"Ayşe"}],)"
            R"("safahat_bilgileri":[{"safahat":1}]})");
  EXPECT_THAT(bodies_to("/dosya_islem_turleri_sorgula_brd.ajx"), ElementsAre(R"({"dosyaId":"D1"})"));
  EXPECT_TRUE(portal.requests_to("/bilinmeyen").empty());

  // The failed list gives the defaults; the documents' body carries the page.
  portal.script("/dosya_islem_turleri_sorgula_brd.ajx", {PortalReply::json(R"({"error":"yok"})")});
  portal.script("/dosya_taraf_bilgileri_brd.ajx", {PortalReply::json(R"({"error":"Taraf bilgisi alınamadı"})")});
  record = uyap_case(client, "D2", std::nullopt);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->dump(),
            R"({"parts":["taraf_bilgileri","safahat_bilgileri","evrak_bilgileri"],)"
            R"("errors":{"taraf_bilgileri":"UYAP: Taraf bilgisi alınamadı"},)"
            R"("safahat_bilgileri":[{"safahat":1}],"evrak_bilgileri":{"evraklar":[]}})");
  EXPECT_THAT(bodies_to("/list_dosya_evraklar.ajx"), ElementsAre(R"({"dosyaId":"D2","pageNumber":1})"));
}

TEST_F(UyapCaseRecord, TheDetailsOfAHighCourtsCase) {
  portal.script("/dosya_islem_turleri_sorgula_brd.ajx", {PortalReply::json(R"("ayrinti_bilgileri")")});
  struct Case {
    std::optional<std::string> court;
    std::string details;
  };
  const std::vector<Case> cases = {
      {"yargitay", "yargitay"}, {"danistay", "danistay"}, {"YARGITAY", "ilk derece"}, {"Yargıtay", "ilk derece"},
      {std::nullopt, "ilk derece"},
  };
  for (const auto& c : cases) {
    auto record = uyap_case(client, "D1", c.court);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ((*record)["ayrinti_bilgileri"]["ayrinti"], c.details) << c.court.value_or("null");
  }
}

TEST_F(UyapCaseRecord, ProceedingsAreCachedForAnHourAndKeptForTheRefusal) {
  ASSERT_TRUE(uyap_case(client, "D1", std::nullopt));
  EXPECT_EQ(proceedings_asked(), 1u);
  // Makes the entry `age` old when the next case reaches its proceedings: the
  // list goes out at once, the two sections before them wait 600 ms each.
  const auto age_at_next_case = [&](std::chrono::milliseconds age) {
    clock->advance(10s);
    client.proceedings_cache.at("D1").first = clock->steady() + 1200ms - age;
  };
  age_at_next_case(3599999ms);
  auto record = uyap_case(client, "D1", std::nullopt);
  ASSERT_TRUE(record);
  EXPECT_EQ(proceedings_asked(), 1u);  // fresh
  EXPECT_EQ((*record)["safahat_bilgileri"], Json::parse(R"([{"safahat":1}])"));

  age_at_next_case(3600000ms);
  portal.script("/dosya_safahat_bilgileri_brd.ajx", {PortalReply::json(R"([{"safahat":2}])")});
  record = uyap_case(client, "D1", std::nullopt);
  ASSERT_TRUE(record);
  EXPECT_EQ(proceedings_asked(), 2u);  // stale: asked again and replaced
  EXPECT_EQ((*record)["safahat_bilgileri"], Json::parse(R"([{"safahat":2}])"));
  EXPECT_EQ(client.proceedings_cache.at("D1").second, Json::parse(R"([{"safahat":2}])"));

  // Refused "once an hour": any entry serves, however old, and stays as it was.
  const auto fetched = client.proceedings_cache.at("D1").first;
  clock->advance(5h);
  portal.script("/dosya_safahat_bilgileri_brd.ajx",
                {PortalReply::json(R"({"error":"Safahat bilgisi 60 dakika içinde bir kez sorgulanabilir."})")});
  record = uyap_case(client, "D1", std::nullopt);
  ASSERT_TRUE(record);
  EXPECT_EQ(proceedings_asked(), 3u);
  EXPECT_EQ((*record)["errors"], Json::object());
  EXPECT_EQ((*record)["safahat_bilgileri"], Json::parse(R"([{"safahat":2}])"));
  EXPECT_EQ(client.proceedings_cache.at("D1").first, fetched);

  // Nothing cached: the once-an-hour sentence, the other sections filled.
  record = uyap_case(client, "D9", std::nullopt);
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["errors"].dump(),
            R"({"safahat_bilgileri":"UYAP safahatı her dosya için saatte bir kez veriyor; bu dosyanın safahatı yakın )"
            R"(zamanda başka bir yerden (UYAP portalı ya da başka bir uygulama) sorgulanmış. Bir saat sonra tekrar )"
            R"(deneyin."})");
  EXPECT_FALSE(record->contains("safahat_bilgileri"));
  EXPECT_TRUE(record->contains("ayrinti_bilgileri"));
  EXPECT_TRUE(record->contains("taraf_bilgileri"));
  EXPECT_FALSE(client.proceedings_cache.contains("D9"));

  // Any other failure keeps its own sentence, also with an entry cached.
  portal.script("/dosya_safahat_bilgileri_brd.ajx", {PortalReply::json(R"({"error":"Dosya kapalı"})")});
  record = uyap_case(client, "D1", std::nullopt);
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["errors"]["safahat_bilgileri"], "UYAP: Dosya kapalı");
}

TEST_F(UyapCaseRecord, ALostSessionEndsTheCase) {
  client.logged_in = false;
  EXPECT_EQ(uyap_case(client, "D1", std::nullopt).error(), "UYAP oturumu sona erdi.");
  EXPECT_EQ(portal.request_count(), 0u);

  // The session is lost in the second section and the silent re-login fails.
  client.credentials = Credentials{"sertifika-1", "1234"};
  int relogins = 0;
  client.relogin = [&](UyapClient&, const Credentials&) -> Result<void> {
    ++relogins;
    return fail("PIN hatalı");
  };
  portal.script("/dosya_taraf_bilgileri_brd.ajx", {PortalReply::json(R"({"error":"NoSessionObject"})")});
  auto record = uyap_case(client, "D1", std::nullopt);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), session_ended);
  EXPECT_EQ(relogins, 1);
  EXPECT_FALSE(client.has_session());
  EXPECT_EQ(proceedings_asked(), 0u);  // the sections after it are not asked for
}

}  // namespace
}  // namespace zelvo::uyap
