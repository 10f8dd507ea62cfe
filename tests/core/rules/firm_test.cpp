// The firm profile file: its layout, what reads as a profile, write errors and
// backups.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "base/clock.h"
#include "fakes/example_firm.h"
#include "fakes/test_env.h"
#include "rules/firm.h"

namespace zelvo::rules {
namespace {

using testing::FixedClock;
using testing::names_in;
using testing::put;
using testing::slurp;

// Gives each test a documents folder of its own. `file_` is only a path at first: the profile's
// folder does not exist until a test or write_office_profile creates it.
class FirmFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zelvo-firm-XXXXXX";
    docs_ = ::mkdtemp(tmpl);
    file_ = docs_ / "Vadri Zelvo" / "Bürom.json";
  }
  void TearDown() override {
    // The clock set by the backup test would outlive the fixture and reach later tests.
    set_clock(nullptr);
    fs::remove_all(docs_);
  }
  fs::path docs_, file_;
};

// The layout test compares the file written from this with `testing::example_firm_file` byte for
// byte, so the two must change together.
Firm example() {
  Firm f;
  f.firm = "Örnek Hukuk Bürosu";
  f.lawyers.push_back(Lawyer{"Ayşe Yılmaz", std::nullopt, "Av."});
  return f;
}

TEST_F(FirmFile, WritesTheFixedLayoutAndReadsItBack) {
  ASSERT_TRUE(write_office_profile(docs_, example()));
  EXPECT_EQ(slurp(file_), testing::example_firm_file);
  auto back = read_office_profile(docs_);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->first, example());

  // A signature is written in its place; an empty lawyer list as [].
  Firm signed_firm;
  signed_firm.signature = "Av. Ayşe Yılmaz\nİstanbul";
  signed_firm.city = "İstanbul";
  // The time is no part of the JSON text compared below, yet it comes back as the second half of
  // the pair. A negative time reads back as 0.
  ASSERT_TRUE(write_office_profile(docs_, signed_firm, 1'650'000'000));
  EXPECT_EQ(slurp(file_),
            "{\n  \"firm\": null,\n  \"lawyers\": [],\n  \"address\": null,\n  \"phone\": null,\n  \"email\": null,\n"
            "  \"web\": null,\n  \"signature\": \"Av. Ayşe Yılmaz\\nİstanbul\",\n  \"city\": \"İstanbul\"\n}");
  back = read_office_profile(docs_);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->first, signed_firm);
  EXPECT_EQ(back->second, 1'650'000'000);
  ASSERT_TRUE(write_office_profile(docs_, signed_firm, -5));
  EXPECT_EQ(read_office_profile(docs_)->second, 0);
}

// Unknown keys, missing fields and trailing white space are accepted, so even `{}` reads. A null
// lawyer list, a repeated key, a wrong type or text after the object rejects the whole profile.
// The array form needs all eight values in the order of the fields, which is why the row with two
// fails.
TEST_F(FirmFile, OnlyAWholeValidProfileReads) {
  const struct {
    const char* text;
    bool reads;
  } cases[] = {
      {R"({"firm":"A","lawyers":[{"name":"B"}],"extra":{"x":1}})", true},
      {R"({})", true},
      {R"(["A",[["B",null,"Av."]],null,null,null,null,null,"Ankara"])", true},
      {"{\"firm\":\"A\"}\n\t ", true},
      {R"({"firm":"A","lawyers":[{"title":"Av."}]})", false},  // a lawyer without a name
      {R"({"lawyers":null})", false},
      {R"({"firm":3})", false},
      {R"({"firm":"A","firm":"B"})", false},
      {R"({"firm":"A"} x)", false},
      {R"(["A",[]])", false},
      {"\xFF{}", false},
      {"bozuk", false},
  };
  for (const auto& c : cases) {
    put(file_, c.text);
    EXPECT_EQ(read_office_profile(docs_).has_value(), c.reads) << c.text;
  }
  // The loop ended on a malformed text, so the array form is written again before its values are
  // checked.
  const auto array_form = [&] {
    put(file_, R"(["A",[["B",null,"Av."]],null,null,null,null,null,"Ankara"])");
    return read_office_profile(docs_)->first;
  }();
  EXPECT_EQ(array_form.lawyers, (std::vector<Lawyer>{{"B", std::nullopt, "Av."}}));
  EXPECT_EQ(array_form.city, "Ankara");
  fs::remove(file_);
  // A missing file gives the same empty result as a malformed one.
  EXPECT_FALSE(read_office_profile(docs_));
}

// First a plain file stands where the folder should be, so creating the folder fails. Then a
// folder stands at the path of the profile itself, so that step passes and the writing fails.
TEST_F(FirmFile, WriteErrorsNameTheStep) {
  put(docs_ / "Vadri Zelvo", "bir dosya");
  auto blocked = write_office_profile(docs_, example());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Vadri Zelvo klasörü oluşturulamadı: Not a directory");
  fs::remove(docs_ / "Vadri Zelvo");
  fs::create_directories(file_);
  auto folder = write_office_profile(docs_, example());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("Büro bilgileri yazılamadı: ")) << folder.error();
}

// backup_office_profile takes the new profile, compares it with the file on disk and copies that
// file if they differ. It therefore has to run before the new profile is written; afterwards the
// old content would be gone.
TEST_F(FirmFile, BackupOnlyWhenTheContentChanges) {
  // The backup's name contains the clock's seconds, so the test needs a time that stands still.
  set_clock(std::make_shared<FixedClock>(1'760'000'000));
  backup_office_profile(docs_, example());  // nothing to back up yet
  EXPECT_FALSE(fs::exists(docs_ / "Vadri Zelvo/.yedek"));
  ASSERT_TRUE(write_office_profile(docs_, example()));
  const std::string before = slurp(file_);
  backup_office_profile(docs_, example());
  EXPECT_FALSE(fs::exists(docs_ / "Vadri Zelvo/.yedek"));
  Firm other = example();
  other.phone = "0212 000 00 00";
  backup_office_profile(docs_, other);
  EXPECT_EQ(names_in(docs_ / "Vadri Zelvo/.yedek"), (std::vector<std::string>{"Bürom-1760000000.json"}));
  // The backup holds the old bytes, not the profile that was passed in.
  EXPECT_EQ(slurp(docs_ / "Vadri Zelvo/.yedek/Bürom-1760000000.json"), before);
}

}  // namespace
}  // namespace zelvo::rules
