// The body of a provider request written as text, members in the order
// added. The history is written where it stands: nothing of it is copied
// into a JSON value first (a long conversation carries megabytes of page
// images).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace zelvo::chat {

class RequestBody {
 public:
  RequestBody() { out_.push_back('{'); }

  // A member's name as it stands: the providers' fixed ASCII keys.
  void key(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.push_back('"');
    out_.append(name);
    out_.append("\":");
  }
  void value(const Json& value) { append_json(out_, value); }
  void member(std::string_view name, const Json& v) {
    key(name);
    value(v);
  }
  // The history as a JSON array, after the leading message when there is one.
  void messages(std::string_view name, const Json* leading, const std::vector<Json>& history) {
    key(name);
    out_.push_back('[');
    bool first = true;
    if (leading) {
      value(*leading);
      first = false;
    }
    for (const Json& message : history) {
      if (!first) out_.push_back(',');
      first = false;
      value(message);
    }
    out_.push_back(']');
  }
  std::string finish() {
    out_.push_back('}');
    return std::move(out_);
  }

 private:
  std::string out_;
  bool first_ = true;
};

}  // namespace zelvo::chat
