// The download of a web-portal document and its filing: the one place where
// the portals' download meets the UYAP download and the document store.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/http.h"
#include "documents/store.h"
#include "uyap/uyap.h"

namespace zelvo::app {

struct PortalDownload {
  std::string bytes;
  std::string content_type;
};

// A GET of `path` with the query pairs in their order through the client;
// the content type is the reply's. Clears the client's `logged_in` when the
// portal shows that the session is lost.
Result<PortalDownload> download_portal_document(uyap::UyapClient& client, const std::string& path,
                                                const http::Pairs& query);

// Files the download in its case folder; the stored file's full path.
Result<std::string> file_portal_download(const std::optional<std::string>& download_dir, const std::string& source,
                                         const documents::DocumentLabel& label, const PortalDownload& file);

}  // namespace zelvo::app
