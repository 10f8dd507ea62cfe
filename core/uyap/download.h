// The throttled document download of a UYAP portal client, shared by the
// lawyer portal's documents and the web portals' download paths.
//
// The portal allows at most four downloads in 21 seconds: a fifth waits until
// the oldest of them is 21 to 25 seconds old (a random extra each time), and a
// temporary restriction is waited out up to three times. Before each wait the
// client's wait notifier is told the seconds, so the interface can say why
// nothing happens. A lost session is opened again once, silently.
//
// The body is never held whole: once the reply is known to be the document it
// goes to the sink chunk by chunk, so a document of any size passes in bounded
// memory. A page (HTML, an error status) or the portal's JSON error envelope
// never reaches the sink. The caller holds the client's lock for the whole call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/http.h"
#include "uyap/uyap.h"

namespace zelvo::uyap {

// A document of a lawyer-portal case.
struct UyapDocument {
  std::string case_id;
  std::string document_id;
};

// A path below a web portal's base address with its query pairs, in order.
struct PortalPath {
  std::string path;
  http::Pairs query;
};

using DownloadSource = std::variant<UyapDocument, PortalPath>;

// Receives the document's body chunk by chunk. Its failure (a finished
// sentence) ends the download with that sentence; nothing is tried again.
using DocumentSink = std::function<Result<void>(std::string_view chunk)>;

// A download whose body went to the sink whole.
struct DownloadedDocument {
  std::string content_type;
  std::uint64_t size = 0;  // bytes handed to the sink
};

inline constexpr std::string_view mime_type_path = "get_evrak_mimeType_brd.ajx";
inline constexpr std::string_view document_path = "download_document_brd.uyap";

inline constexpr std::string_view restricted_retries_sentence =
    "UYAP, erişimi geçici olarak kısıtladı (insan kullanımına uygun olmayan etkinlik); {} kez beklenip yeniden "
    "denendi. Hesabınızı korumak için birkaç dakika bekleyip tekrar deneyin.";

// The throttled download. Bytes reach the sink only from the one reply that
// turned out to be the document; a failure after some bytes went leaves the
// sink's contents to be thrown away by the caller.
Result<DownloadedDocument> uyap_download_document(UyapClient& client, const DownloadSource& source,
                                                  const DocumentSink& sink);

// The content type of a lawyer-portal document from the portal's mimeType
// reply: its `mimeType` text, the report types as PDF, PDF when there is none.
std::string document_content_type(const Json& reply);

}  // namespace zelvo::uyap
