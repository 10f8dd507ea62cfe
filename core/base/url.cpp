/*
 * Wraps libcurl's CURLU handle: parse fills a new one from an absolute address, join changes it in
 * place, and part copies pieces out of it. url_part and join_url do this with a temporary Url and
 * turn a failure into nullopt.
 */
#include "base/url.h"

#include <curl/curl.h>

#include <utility>

namespace zelvo {

namespace {

constexpr std::string_view kNoParser = "bellek yetersiz";

CURLUPart curl_part(UrlPart which) {
  switch (which) {
    case UrlPart::url:
      return CURLUPART_URL;
    case UrlPart::scheme:
      return CURLUPART_SCHEME;
    case UrlPart::host:
      return CURLUPART_HOST;
    case UrlPart::port:
      return CURLUPART_PORT;
    case UrlPart::path:
      return CURLUPART_PATH;
    case UrlPart::query:
      return CURLUPART_QUERY;
  }
  return CURLUPART_URL;
}

unsigned set_flags(UrlOptions options) { return options.any_scheme ? CURLU_NON_SUPPORT_SCHEME : 0u; }

}  // namespace

struct Url::Handle {
  CURLU* h = curl_url();
  ~Handle() {
    if (h) curl_url_cleanup(h);
  }
};

Url::Url(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete Handle to
// delete it. A moved-from Url holds no handle, so it may only be assigned to or destroyed.
Url::Url(Url&&) noexcept = default;
Url& Url::operator=(Url&&) noexcept = default;
Url::~Url() = default;

Result<Url> Url::parse(std::string_view address, UrlOptions options) {
  auto handle = std::make_unique<Handle>();
  if (!handle->h) return fail(std::string(kNoParser));
  const CURLUcode rc = curl_url_set(handle->h, CURLUPART_URL, std::string(address).c_str(), set_flags(options));
  if (rc != CURLUE_OK) return fail(std::string(curl_url_strerror(rc)));
  return Url(std::move(handle));
}

std::optional<std::string> Url::part(UrlPart which, bool default_port) const {
  char* out = nullptr;
  const unsigned flags = which == UrlPart::port && default_port ? CURLU_DEFAULT_PORT : 0u;
  if (curl_url_get(handle_->h, curl_part(which), &out, flags) != CURLUE_OK || !out) return std::nullopt;
  // libcurl allocated the text, so it is copied and then given back through curl_free.
  std::string text(out);
  curl_free(out);
  return text;
}

Result<void> Url::join(std::string_view reference, UrlOptions options) {
  // Setting the whole URL on a handle that already holds one resolves a relative reference: from
  // the path /a/b, "c" leads to /a/c.
  const CURLUcode rc = curl_url_set(handle_->h, CURLUPART_URL, std::string(reference).c_str(), set_flags(options));
  if (rc != CURLUE_OK) return fail(std::string(curl_url_strerror(rc)));
  return {};
}

std::optional<std::string> url_part(std::string_view address, UrlPart which, UrlOptions options) {
  auto url = Url::parse(address, options);
  if (!url) return std::nullopt;
  return url->part(which);
}

std::optional<std::string> join_url(std::string_view base, std::string_view reference, UrlOptions options) {
  // `options` apply to the reference only; the base is parsed with the defaults.
  auto url = Url::parse(base);
  if (!url || !url->join(reference, options)) return std::nullopt;
  return url->part(UrlPart::url);
}

}  // namespace zelvo
