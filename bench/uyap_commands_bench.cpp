// The UYAP case commands through the command layer against the loopback fake
// portal, the client's pacing on a virtual clock (so only the work is timed):
// - `uyap_search` with a null state: two requests of 500 realistic rows each,
//   read, joined and answered;
// - `uyap_download` of one document from the fake into the document store,
//   reporting MB/s and the growth of the process's peak RSS (the body streams
//   through an unnamed file, so it stays far below the document's size). The
//   argument is the document's size in MiB: 1024 is the 1 GB case, CI runs a
//   small one (--benchmark_filter=BM_UyapDownloadIntoStore/16).
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app_state.h"
#include "download_bench.h"
#include "fakes/fake_uyap_portal.h"
#include "fakes/virtual_clock.h"
#include "harness/harness.h"
#include "uyap/uyap.h"

namespace {

namespace fs = std::filesystem;
using zelvo::Json;
using zelvo::testing::PortalReply;


// One page of search rows as the portal gives them, in its nested shape.
std::string search_reply(int state) {
  Json rows = Json::array();
  for (int i = 0; i < 500; ++i) {
    rows.push_back(Json{
        {"dosyaId", fmt::format("{}{:08}", 48151623 + state, i)},
        {"dosyaNo", fmt::format("{}/{}", 2015 + i % 10, 1000 + i)},
        {"birimId", fmt::format("{}", 1001400 + i % 40)},
        {"birimAdi", fmt::format("İstanbul Anadolu {}. Asliye Hukuk Mahkemesi", 1 + i % 40)},
        {"dosyaTur", "Hukuk Dava Dosyası"},
        {"dosyaTurKod", 15},
        {"dosyaDurum", state == 0 ? "Açık" : "Kapalı"},
        {"dosyaDurumKod", state},
        {"dosyaAcilisTarihi", fmt::format("{:02}.{:02}.{} 10:{:02}:00", 1 + i % 28, 1 + i % 12, 2015 + i % 10, i % 60)},
        {"yargiTuru", "1"},
        {"yargiBirimi", "0920"},
        {"taraflar", fmt::format("Ayşe Çelik{} - Gökhan Şahin Limited Şirketi", i)},
        {"vekilSayisi", 1 + i % 3},
    });
  }
  return Json::array({rows, 500}).dump();
}

struct World {
  fs::path home;
  std::unique_ptr<zelvo::testing::FakeUyapPortal> portal;
  std::unique_ptr<zelvo::testing::Harness> harness;

  World() {
    std::string tmpl = (fs::temp_directory_path() / "zelvo-bench-uyap-XXXXXX").string();
    home = ::mkdtemp(tmpl.data());
    ::setenv("HOME", home.c_str(), 1);
    for (const char* v : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DOWNLOAD_DIR"})
      ::unsetenv(v);
    portal = std::make_unique<zelvo::testing::FakeUyapPortal>();
    portal->script("/search_phrase_detayli.ajx", {PortalReply::json(search_reply(0)), PortalReply::json(search_reply(1))});
    harness = std::make_unique<zelvo::testing::Harness>();
    auto client = zelvo::uyap::new_uyap_client(portal->base_url());
    client->clock = std::make_shared<zelvo::testing::VirtualClock>();
    client->logged_in = true;
    *harness->state().uyap_client.lock() = std::make_shared<zelvo::uyap::UyapClient>(std::move(*client));
  }
  ~World() {
    harness.reset();
    portal.reset();
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

World& world() {
  static World w;
  return w;
}

void BM_UyapSearchBothStates(benchmark::State& state) {
  World& w = world();
  const Json args{{"filter", {{"category", "1"}, {"unit_type", "0920"}, {"state", nullptr}}}};
  for (auto _ : state) {
    auto r = w.harness->invoke("uyap_search", args);
    if (!r.ok() || r.value.size() != 1000) {
      state.SkipWithError(r.ok() ? "not 1000 rows" : r.error_text().c_str());
      return;
    }
    benchmark::DoNotOptimize(r.value);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_UyapSearchBothStates)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UyapDownloadIntoStore(benchmark::State& state) {
  World& w = world();
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) << 20;
  zelvo::testing::PortalDocument document;
  document.size = size;
  w.portal->set_document("buyuk", document);
  const Json args{{"caseId", "D1"},
                  {"documentId", "buyuk"},
                  {"label", {{"case", "2024/1 Esas"}, {"date", "01.01.2024"}, {"kind", "Bilirkişi Raporu"}, {"extension", "txt"}}}};
  zelvo::bench::download_into_store(state, *w.harness, "uyap_download", args, w.home, size);
}
BENCHMARK(BM_UyapDownloadIntoStore)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
