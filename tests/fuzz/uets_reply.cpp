// A reply of the UETS service: its status sentence, its HTML test, an
// attachment's content type, the JSON body and a message id taken from it.
// Input: two bytes of status, header lines "Name: value", a blank line, the body.
#include "reply.h"
#include "uets/uets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zelvo::fuzz::Choices choices(zelvo::fuzz::as_text(data, size));
  const int high = choices.byte();
  const int status = 100 + (high << 8 | choices.byte()) % 500;
  const zelvo::http::Response reply = zelvo::fuzz::reply_of(choices, status);
  (void)zelvo::uets::uets_check_status(reply, "İstek başarısız");
  (void)zelvo::uets::is_html_response(reply);
  (void)zelvo::uets::attachment_content_type(reply);
  if (auto body = reply.json(); body && body->is_array())
    for (const auto& message : *body)
      if (message.is_object())
        if (auto id = message.find("_id"); id != message.end() && id->is_string())
          (void)zelvo::uets::uets_path_segment(id->get<std::string>());
  (void)zelvo::uets::uets_path_segment(reply.body);
  return 0;
}
