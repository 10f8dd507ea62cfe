// Addresses read, taken apart and joined by libcurl's URL parser, the one the
// HTTP client itself uses, so that every module sees an address as the
// requests that follow will.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelvo {

enum class UrlPart { url, scheme, host, port, path, query };

struct UrlOptions {
  // Schemes the parser does not know itself (file:, javascript:, a custom
  // one) are read too.
  bool any_scheme = false;
};

// One parsed absolute address. Move-only.
class Url {
 public:
  // Reads an absolute address; the failure is libcurl's own description
  // ("bellek yetersiz" when no parser could be made).
  static Result<Url> parse(std::string_view address, UrlOptions options = {});

  // The part as libcurl writes it (`url` is the whole, normalised address);
  // nullopt when the address has none. The port is the one written, or with
  // `default_port` the scheme's own when none is.
  std::optional<std::string> part(UrlPart which, bool default_port = false) const;

  // Follows `reference` from this address as a link is followed: a relative
  // one is resolved against it, an absolute one replaces it.
  Result<void> join(std::string_view reference, UrlOptions options = {});

  Url(Url&&) noexcept;
  Url& operator=(Url&&) noexcept;
  ~Url();

 private:
  struct Handle;
  explicit Url(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// One part of an address; nullopt when it does not parse or has no such part.
std::optional<std::string> url_part(std::string_view address, UrlPart which, UrlOptions options = {});

// `reference` resolved against `base`, as the whole address; nullopt when
// either does not parse.
std::optional<std::string> join_url(std::string_view base, std::string_view reference, UrlOptions options = {});

}  // namespace zelvo
