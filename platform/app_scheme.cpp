// The application's own scheme: the page's assets and the answers of the
// bridge that the page fetches, served to the main window's view only.
#include <libsoup/soup.h>

#include <type_traits>

#include "platform/assets.h"
#include "platform/shell_impl.h"

namespace zelvo::platform {

namespace {

// The caller keeps its own reference to `stream` and drops it after this call; the response holds
// another until WebKit has read the data. `length` must match the bytes in the stream.
void respond(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, const char* type, guint status,
             const std::string& csp) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  // Ownership of these headers passes to the response in set_http_headers, so they are not
  // unreferenced here, unlike `response` itself.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}


}  // namespace

void Shell::Impl::serve(WebKitURISchemeRequest* request) {
  // Only the window `main` is served; every other view is refused.
  if (!main_view || webkit_uri_scheme_request_get_web_view(request) != main_view) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not allowed");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // A null path is read as "/", which find_asset turns into the index page.
  const std::string path = raw_path ? raw_path : "/";
  if (path.starts_with(bytes_prefix)) {
    // Taking the answer removes it, so a second fetch of the same token falls through to the 404
    // below, as does a token from before a reload.
    auto answer = bridge ? bridge->take_answer(std::string_view(path).substr(bytes_prefix.size())) : std::nullopt;
    if (answer) {
      // Served from where the answer lies, piece by piece.
      GInputStream* stream = g_memory_input_stream_new();
      gint64 length = 0;
      const auto add = [&](auto&& held) {
        using Held = std::decay_t<decltype(held)>;
        // The piece moves to the heap because WebKit reads the stream after this function has
        // returned. The GBytes owns it from here and deletes it with its last reference, which the
        // stream holds once ours is dropped.
        auto* heap = new Held(std::move(held));
        length += static_cast<gint64>(heap->size());
        GBytes* gb = g_bytes_new_with_free_func(
            heap->data(), heap->size(), [](gpointer p) { delete static_cast<Held*>(p); }, heap);
        g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), gb);
        g_bytes_unref(gb);
      };
      // An answer with no bytes and no text counts as binary: the page gets an empty body with
      // status 200, not a 404.
      const bool text = answer->bytes.empty() && !answer->text.empty();
      if (text) {
        for (auto& piece : answer->text) add(std::move(piece));
      } else {
        add(std::move(answer->bytes));
      }
      respond(request, stream, length, text ? "application/json" : "application/octet-stream", 200, config.csp);
      g_object_unref(stream);
      return;
    }
  } else if (auto asset = find_asset(path)) {
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
    // The content type is a string_view with no promise of a closing zero, so it is copied before
    // c_str() is needed.
    const std::string type(asset->content_type);
    respond(request, stream, static_cast<gint64>(asset->bytes.size()), type.c_str(), 200, config.csp);
    g_object_unref(stream);
    return;
  }
  // Static, because the stream borrows the array and outlives this call. The closing zero is left
  // out, which gives a length of 9.
  static const char not_found[] = "Not Found";
  GInputStream* stream = g_memory_input_stream_new_from_data(not_found, sizeof not_found - 1, nullptr);
  respond(request, stream, sizeof not_found - 1, "text/plain; charset=utf-8", 404, config.csp);
  g_object_unref(stream);
}

}  // namespace zelvo::platform
