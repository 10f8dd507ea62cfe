// A reply of the UYAP portal: its class (session lost, human check,
// restriction, ordinary), the e-Devlet login page test and the cookies of its
// Set-Cookie headers. Input: header lines "Name: value", a blank line, the body.
#include <cstdlib>

#include "reply.h"
#include "uyap/uyap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto client = zelvo::uyap::new_uyap_client("https://127.0.0.1:9");
  if (!client) std::abort();
  zelvo::fuzz::Choices choices(zelvo::fuzz::as_text(data, size));
  const zelvo::http::Response reply = zelvo::fuzz::reply_of(choices, 200);
  client->cookies.clear();
  zelvo::uyap::store_response_cookies(*client, reply);
  const std::string text = zelvo::uyap::reply_text(reply);
  (void)zelvo::uyap::classify_uyap_response(text);
  (void)zelvo::uyap::is_edevlet_login_page(text);
  (void)zelvo::uyap::fold_turkish_ascii(text);
  return 0;
}
