// The rule commands: list, save, delete, open the folder, and the proposals of an answer.
#include <system_error>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "commands/command.h"
#include "rules/rules.h"

namespace zelvo::app {

using commands::Answer;
using commands::Context;
using commands::ok_null;
using commands::Outcome;

namespace {

namespace rules = zelvo::rules;

Outcome rules_list(Context&) {
  auto documents = rules::documents_dir();
  if (!documents) return fail(documents.error());
  Json list = Json::array();
  for (const auto& [slug, rule] : rules::load_rules(rules::rules_dir(*documents)))
    list.push_back(rules::proposal_json(rules::proposal_of(rule)));
  return Answer{std::move(list)};
}

Outcome rule_save(Context& ctx) {
  // The command layer has already checked the shape.
  auto proposal = rules::proposal_from_json(ctx.args.json("rule"));
  if (!proposal) return fail(proposal.error());
  rules::Proposal p = std::move(*proposal);
  if (trim(p.topic).empty() || trim(p.body).empty()) return fail("Kuralın konusu ve metni boş olamaz.");
  auto documents = rules::documents_dir();
  if (!documents) return fail(documents.error());
  const fs::path dir = rules::rules_dir(*documents);
  const rules::RuleMap existing = rules::load_rules(dir);
  std::string slug = rules::new_rule_slug(existing, p.slug, p.topic);
  if (existing.contains(slug)) rules::backup_rule(dir, slug);
  rules::Rule rule{slug, p.topic, p.applies_to, p.body, p.always, 0};
  if (auto w = rules::write_rule(dir, rule); !w) return fail(w.error());
  p.slug = std::move(slug);
  return Answer{rules::proposal_json(p)};
}

Outcome rule_delete(Context& ctx) {
  const std::string& slug = ctx.args.text("slug");
  // An empty name would reach the hidden file ".md", which is no rule.
  if (slug.empty() || !rules::is_plain_slug(slug)) return fail("Kural adı geçersiz.");
  auto documents = rules::documents_dir();
  if (!documents) return fail(documents.error());
  rules::delete_rule(rules::rules_dir(*documents), slug);
  return ok_null();
}

Outcome rules_open_folder(Context& ctx) {
  auto documents = rules::documents_dir();
  if (!documents) return fail(documents.error());
  const fs::path dir = rules::rules_dir(*documents);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(system_text(ec));
  if (auto opened = ctx.app.opener().open_path(dir); !opened)
    return fail(fmt::format("Klasör açılamadı: {}", opened.error()));
  return ok_null();
}

Outcome rule_proposals(Context& ctx) {
  Json list = Json::array();
  for (const rules::Proposal& p : rules::rule_suggestions(ctx.args.text("answer"))) list.push_back(rules::proposal_json(p));
  return Answer{std::move(list)};
}

}  // namespace

ZELVO_RECORD_READER("Proposal", [](const Json& value) -> Result<void> {
  if (auto p = rules::proposal_from_json(value); !p) return fail(p.error());
  return {};
});
ZELVO_COMMAND("rules_list", rules_list);
ZELVO_COMMAND("rule_save", rule_save);
ZELVO_COMMAND("rule_delete", rule_delete);
ZELVO_COMMAND_OFF_MAIN("rules_open_folder", rules_open_folder);
ZELVO_COMMAND("rule_proposals", rule_proposals);

}  // namespace zelvo::app
