// Loopback fakes of the model vendors' APIs for the real command-line agents:
// the Anthropic Messages API (streamed events, count_tokens, the model list)
// and the Gemini API (streamed content, the router's JSON call, token counts,
// the model list). The model answers as a real one would from the
// conversation it is sent: the research tool when asked to search (first the
// tool search of Claude Code, which keeps the server's tools deferred), the
// answer once the tool's result is in, and "Cevap N" where N counts the
// user's prompts, so that a resumed session shows that the history arrived.
// A refusal answers with its status and "x-should-retry: false", so that the
// agents do not retry for minutes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "fakes/loopback_server.h"

namespace zelvo::testing {

class FakeModelApis {
 public:
  enum class Mode { answer, research };
  struct Refusal {
    int status;
    Json body;
  };

  FakeModelApis();

  // "http://127.0.0.1:<port>": the base of both APIs.
  std::string base() const { return server_.url(); }
  LoopbackServer& server() { return server_; }

  void set_mode(Mode mode);
  // Every model request is refused so (count_tokens and model lists still answer).
  void refuse(std::optional<Refusal> refusal);

  // What a real service says, by vendor.
  static Refusal anthropic_refusal(int status);
  static Refusal gemini_refusal(int status);

  // The streamed model requests received, bodies parsed, in order.
  std::vector<Json> anthropic_requests() const;
  std::vector<Json> gemini_requests() const;

  // The text of the answer the model gives to a conversation with n prompts.
  static std::string answer_text(std::size_t prompts);
  static constexpr const char* research_answer = "Yargıtay 3. Hukuk Dairesi'nin kira tespiti kararı bulundu (K-1).";

 private:
  void serve_anthropic(const RawRequest& r, Exchange& ex);
  void serve_gemini(const RawRequest& r, Exchange& ex);

  mutable std::mutex m_;
  Mode mode_ = Mode::answer;
  std::optional<Refusal> refusal_;
  std::vector<Json> anthropic_;
  std::vector<Json> gemini_;
  LoopbackServer server_;
};

}  // namespace zelvo::testing
