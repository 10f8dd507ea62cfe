#include "agents/labels.h"

#include <unicode/uchar.h>

#include <array>
#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "base/text.h"
#include "base/url.h"

namespace zelvo::agents {

namespace {

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Calls `f` with every line of `text` (split at line feeds).
template <class F>
void for_each_line(std::string_view text, F f) {
  while (true) {
    const std::size_t nl = text.find('\n');
    f(text.substr(0, nl));
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

// The rest of a trimmed line after "document_id:" or "id:", trimmed; none for other lines.
std::optional<std::string_view> id_line(std::string_view trimmed) {
  for (std::string_view prefix : {std::string_view("document_id:"), std::string_view("id:")})
    if (starts_with(trimmed, prefix)) return trim(trimmed.substr(prefix.size()));
  return std::nullopt;
}

bool is_decimal_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Path components for the containment test: a leading "/" counts as one; empty
// and "." components make no difference.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  if (starts_with(path, "/")) out.emplace_back("/");
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

bool inside_root(std::string_view path, std::string_view root) {
  const auto p = components(path);
  const auto r = components(root);
  if (r.size() > p.size()) return false;
  for (std::size_t i = 0; i < r.size(); ++i)
    if (p[i] != r[i]) return false;
  return true;
}

bool inside_any_root(std::string_view path, const std::vector<std::string>& roots) {
  for (const std::string& root : roots)
    if (inside_root(path, root)) return true;
  return false;
}

// The roots rule of the local file tools: false (no label) when there are no
// roots or when the call names a path outside every root.
bool local_read_allowed(const Json& args, const ToolActivity& activity) {
  if (activity.roots.empty()) return false;
  const auto path = tool_input_path(args);
  return !path || inside_any_root(*path, activity.roots);
}

std::optional<std::string> court_label(const Json& args) {
  const Json* types = member(args, "court_types");
  if (!types || !types->is_array()) return std::nullopt;
  const std::string* only = nullptr;
  std::size_t count = 0;
  for (const Json& t : *types) {
    if (!t.is_string()) continue;
    ++count;
    only = t.get_ptr<const std::string*>();
  }
  if (count != 1) return std::nullopt;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> names{{
      {"kyb", "Kanun yararına bozma"},
      {"yargitay", "Yargıtay"},
      {"danistay", "Danıştay"},
      {"yerel_hukuk", "Yerel mahkeme"},
      {"istinaf_hukuk", "İstinaf"},
  }};
  for (const auto& [id, label] : names)
    if (*only == id) return std::string(label);
  return std::nullopt;
}

std::optional<std::string> stored_title(const ToolActivity& activity, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  auto it = activity.document_titles.find(*id);
  if (it == activity.document_titles.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> url_host(const std::string& url) {
  auto host = url_part(url, UrlPart::host);
  if (!host || host->empty()) return std::nullopt;
  return host;
}

// The found documents of a search result: "eksen: k" lines pick the terms of
// the next id from the call's k-th axis; ids without one take the call's phrase.
void search_documents(const Json& args, std::string_view output, std::vector<chat::FoundDocument>& out) {
  const Json* axes = member(args, "axes");
  const std::size_t axis_count = axes && axes->is_array() ? axes->size() : 0;
  std::optional<std::string> pending;
  for_each_line(output, [&](std::string_view raw) {
    const std::string_view line = trim(raw);
    if (starts_with(line, "eksen:")) {
      pending.reset();
      std::string_view number = line.substr(6);
      number = trim(number.substr(0, number.find(',')));
      if (starts_with(number, "+")) number.remove_prefix(1);
      std::size_t k = 0;
      if (is_decimal_digits(number)) {
        auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), k);
        if (ec != std::errc() || end != number.data() + number.size()) k = 0;
      }
      if (k >= 1 && k <= axis_count) pending = arg_str((*axes)[k - 1], "phrase");
      return;
    }
    if (auto id = id_line(line)) {
      chat::FoundDocument doc{std::string(*id), std::nullopt, std::nullopt};
      if (pending) doc.terms = std::exchange(pending, std::nullopt);
      else doc.terms = arg_str(args, "phrase");
      out.push_back(std::move(doc));
    }
  });
}

// Titles of a result listing: a numbered hit "3. Title" names the next id line.
void learn_titles(std::string_view output, ToolActivity& activity) {
  std::optional<std::string_view> pending;
  for_each_line(output, [&](std::string_view raw) {
    const std::string_view line = trim(raw);
    if (auto id = id_line(line)) {
      if (pending) {
        activity.document_titles.insert_or_assign(std::string(*id), std::string(*pending));
        pending.reset();
      }
      return;
    }
    const std::size_t dot = raw.find(". ");
    if (dot == std::string_view::npos) return;
    if (is_decimal_digits(raw.substr(0, dot))) {
      const std::string_view title = trim(raw.substr(dot + 2));
      pending = title.empty() ? std::nullopt : std::optional<std::string_view>(title);
    } else {
      pending.reset();
    }
  });
}

void track_result(ToolActivity& activity, chat::ToolResultEvent& result, std::vector<chat::FoundDocument>& found) {
  if (!result.is_error && activity.pending_call) {
    const auto& [name, args] = *activity.pending_call;
    if (name == "get_legislation") {
      auto id = arg_text(args, "document_id");
      auto madde = arg_str(args, "madde");
      if (id && madde) found.push_back({std::move(*id), std::nullopt, std::move(madde)});
    } else if (starts_with(name, "search_") || (member(args, "axes") && member(args, "axes")->is_array())) {
      search_documents(args, result.output, found);
    }
  }

  learn_titles(result.output, activity);

  if (!activity.pending_call) return;
  auto [name, args] = std::move(*activity.pending_call);
  activity.pending_call.reset();
  // The tool search hands the agent the schemas of the tools it asked for.
  if (name == tool_search_name && !result.is_error) {
    result.label = std::string(tools_ready_label);
    return;
  }
  if (!starts_with(name, "get_") || result.is_error) return;
  auto id = arg_text(args, "document_id");
  if (!id) id = arg_text(args, "id");
  if (!id) return;
  if (!activity.document_titles.contains(*id)) {
    std::optional<std::string_view> first;
    for_each_line(result.output, [&](std::string_view raw) {
      if (first) return;
      const std::string_view line = trim(raw);
      if (!line.empty() && !starts_with(line, "Sayfa ")) first = line;
    });
    if (first) activity.document_titles.emplace(std::move(*id), std::string(*first));
  }
  auto label = tool_activity_label(name, args, activity);
  if (label) replace_all(*label, " okunuyor", " değerlendiriliyor");
  result.label = std::move(label);
}

bool has_lower_case_letter(std::string_view text) {
  for (std::size_t at = 0; at < text.size();)
    if (u_islower(static_cast<UChar32>(decode_utf8(text, at)))) return true;
  return false;
}

// Words of a shell command, split at white space.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0, start = std::string_view::npos;
  while (at < text.size()) {
    const std::size_t here = at;
    const char32_t c = decode_utf8(text, at);
    if (is_white_space(c)) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, here - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

}  // namespace

std::string normalize_tool_name(std::string_view name) {
  if (const std::size_t sep = name.rfind("__"); sep != std::string_view::npos) name.remove_prefix(sep + 2);
  // Gemini CLI names a server's tools mcp_<server>_<tool>, with one underscore.
  for (std::string_view prefix : {std::string_view("mcp_zelvo_"), std::string_view("zelvo_"), std::string_view("zelvo-")})
    if (starts_with(name, prefix) && char_count(name.substr(prefix.size())) >= 6) {
      name.remove_prefix(prefix.size());
      break;
    }
  return to_lower(name);
}

std::optional<std::string> arg_str(const Json& arguments, std::string_view key) {
  const Json* v = member(arguments, key);
  if (!v || !v->is_string()) return std::nullopt;
  const std::string_view t = trim(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> arg_text(const Json& arguments, std::string_view key) {
  const Json* v = member(arguments, key);
  if (v && v->is_number()) return v->dump();
  return arg_str(arguments, key);
}

std::optional<std::string> quoted_arg(const Json& arguments, std::string_view key) {
  auto s = arg_str(arguments, key);
  if (!s) return std::nullopt;
  return fmt::format("«{}»", cut_chars(*s, 80));
}

std::optional<std::string> tool_input_path(const Json& arguments) {
  for (std::string_view key : {"path", "file_path", "absolute_path", "filePath"})
    if (auto p = arg_str(arguments, key)) return p;
  return std::nullopt;
}

std::string document_display_name(std::string_view path) {
  if (const std::size_t sep = path.find_last_of("/\\"); sep != std::string_view::npos) path.remove_prefix(sep + 1);
  if (path.ends_with(".md") && path.substr(0, path.size() - 3).find('.') != std::string_view::npos)
    path.remove_suffix(3);
  return std::string(path);
}

std::string title_case_tr(std::string_view word) {
  std::string lower = to_lower_turkish(word);
  for (std::string_view small : {"ve", "ya", "da", "de", "ki", "ile", "veya"})
    if (lower == small) return lower;
  if (lower.empty()) return lower;
  std::size_t at = 0;
  const char32_t first = decode_utf8(lower, at);
  std::string head;
  append_utf8(head, first);
  return to_upper_turkish(head) + lower.substr(at);
}

std::string short_title(std::string_view title, std::size_t parts) {
  std::string out;
  for (std::size_t n = 0; n < parts; ++n) {
    const std::size_t sep = title.find(" · ");
    const std::string_view part = title.substr(0, sep);
    if (n > 0) out += " · ";
    if (has_lower_case_letter(part)) {
      out += part;
    } else {
      std::string_view rest = part;
      for (bool first = true;; first = false) {
        const std::size_t space = rest.find(' ');
        if (!first) out += ' ';
        out += title_case_tr(rest.substr(0, space));
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
      }
    }
    if (sep == std::string_view::npos) break;
    title.remove_prefix(sep + std::string_view(" · ").size());
  }
  return out;
}

std::string madde_phrase(std::string_view article) {
  const bool digit = !article.empty() && article.back() >= '0' && article.back() <= '9';
  return digit ? fmt::format("{}. maddesi", article) : fmt::format("{} maddesi", article);
}

std::string with_detail(std::string_view label, const std::optional<std::string>& detail) {
  return detail ? fmt::format("{}: {}", label, *detail) : std::string(label);
}

std::optional<std::string> tool_activity_label(std::string_view raw_name, const Json& a,
                                               const ToolActivity& activity) {
  const std::string name = normalize_tool_name(raw_name);
  if (name == "search_decisions") {
    std::string who;
    if (auto court = court_label(a)) who = *court;
    if (auto daire = arg_str(a, "daire")) who += (who.empty() ? "" : " ") + *daire;
    const std::string head = who.empty() ? std::string("Kararlar aranıyor") : who + " kararları aranıyor";
    return with_detail(head, quoted_arg(a, "phrase"));
  }
  if (name == "search_legislation") {
    std::string detail;
    auto add = [&](const std::optional<std::string>& part) {
      if (!part) return;
      if (!detail.empty()) detail += " · ";
      detail += *part;
    };
    add(quoted_arg(a, "mevzuat_adi"));
    if (auto no = arg_str(a, "mevzuat_no")) add("No " + *no);
    add(quoted_arg(a, "phrase"));
    return with_detail("Mevzuat aranıyor", detail.empty() ? std::nullopt : std::optional<std::string>(detail));
  }
  if (name == "search_constitutional_court")
    return with_detail("Anayasa Mahkemesi kararları aranıyor", quoted_arg(a, "phrase"));
  if (name == "search_institution_decisions") return with_detail("Kurum kararları aranıyor", quoted_arg(a, "phrase"));
  if (name == "get_decision") {
    if (auto t = stored_title(activity, arg_text(a, "document_id")))
      return fmt::format("{} kararı okunuyor", short_title(*t, 3));
    return "Karar metni okunuyor";
  }
  if (name == "get_legislation") {
    auto t = stored_title(activity, arg_text(a, "document_id"));
    auto m = arg_str(a, "madde");
    if (t && m) return fmt::format("{} {} okunuyor", short_title(*t, 1), madde_phrase(*m));
    if (t) return fmt::format("{} okunuyor", short_title(*t, 1));
    if (m) return fmt::format("Mevzuatın {} okunuyor", madde_phrase(*m));
    return "Mevzuat metni okunuyor";
  }
  if (name == "get_institution_decision") {
    if (auto t = stored_title(activity, arg_text(a, "id"))) return fmt::format("{} okunuyor", short_title(*t, 2));
    return "Kurum kararı okunuyor";
  }
  if (name == "get_constitutional_court_decision") {
    if (auto t = stored_title(activity, arg_text(a, "id"))) return fmt::format("{} okunuyor", short_title(*t, 3));
    return "Anayasa Mahkemesi kararı okunuyor";
  }
  if (name == "get_my_rules") return "Kurallarınıza bakılıyor";
  if (name == "get_my_profile") return "Büro bilgilerinize bakılıyor";
  if (name == "save_rule") return "Kural kaydediliyor";
  if (name == tool_search_name) return std::string(tools_loading_label);
  if (name == "web_search" || name == "websearch" || name == "google_web_search")
    return with_detail("İnternette aranıyor", quoted_arg(a, "query"));
  if (name == "web_fetch" || name == "webfetch") {
    if (auto url = arg_str(a, "url"))
      if (auto host = url_host(*url)) {
        std::string_view h = *host;
        while (starts_with(h, "www.")) h.remove_prefix(4);
        return fmt::format("{} okunuyor", h);
      }
    return "Web sayfası okunuyor";
  }
  if (name == "read" || name == "read_file" || name == "read_many_files" || name == "read_local_document") {
    if (!local_read_allowed(a, activity)) return std::nullopt;
    if (auto path = tool_input_path(a)) return fmt::format("Evrak okunuyor: {}", document_display_name(*path));
    return "Evrak okunuyor";
  }
  if (name == "glob" || name == "grep" || name == "ls" || name == "list" || name == "list_directory" ||
      name == "search_file_content" || name == "find_local_documents") {
    if (!local_read_allowed(a, activity)) return std::nullopt;
    return "Evraklar taranıyor";
  }
  if (name == "view_document_page") {
    if (!local_read_allowed(a, activity)) return std::nullopt;
    auto path = arg_str(a, "path");
    if (!path) return "Evrak sayfası inceleniyor";
    std::string page;
    if (const Json* p = member(a, "page"); p && is_whole_unsigned(*p))
      page = fmt::format(" ({}. sayfa)", p->get<std::uint64_t>());
    return fmt::format("Evrak sayfası inceleniyor: {}{}", document_display_name(*path), page);
  }
  return std::nullopt;
}

std::vector<chat::FoundDocument> track_tool_activity(ToolActivity& activity, chat::ChatEvent& event) {
  std::vector<chat::FoundDocument> found;
  if (auto* call = std::get_if<chat::ToolCallEvent>(&event)) {
    call->label = tool_activity_label(call->name, call->arguments, activity);
    activity.pending_call.emplace(normalize_tool_name(call->name), call->arguments);
  } else if (auto* result = std::get_if<chat::ToolResultEvent>(&event)) {
    track_result(activity, *result, found);
  }
  return found;
}

std::string describe_tool_call(std::string_view raw_name, const Json& input) {
  const std::string name = normalize_tool_name(raw_name);
  auto is = [&](std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
      if (name == n) return true;
    return false;
  };
  if (is({"bash", "shell", "terminal", "run_shell_command"})) {
    const auto command = arg_str(input, "command");
    const auto list = words(command ? std::string_view(*command) : std::string_view());
    if (list.empty()) return "komut çalıştırma";
    std::string_view program = list.front();
    if (const std::size_t slash = program.rfind('/'); slash != std::string_view::npos) program.remove_prefix(slash + 1);
    auto one_of = [&](std::initializer_list<std::string_view> names) {
      for (std::string_view n : names)
        if (program == n) return true;
      return false;
    };
    std::string head;
    if (one_of({"rm", "del", "trash", "rmdir", "unlink"})) head = "dosya silme";
    else if (one_of({"mv", "ren", "move", "rename"})) head = "dosya taşıma ya da yeniden adlandırma";
    else if (one_of({"cp", "copy"})) head = "dosya kopyalama";
    else return "komut çalıştırma";
    std::string names;
    bool any = false;
    for (std::size_t i = 1; i < list.size(); ++i) {
      if (starts_with(list[i], "-")) continue;
      if (any) names += ", ";
      names += document_display_name(list[i]);
      any = true;
    }
    return any ? head + ": " + names : head;
  }
  const bool writing = is({"edit", "write", "replace", "multiedit", "edit_file", "write_file", "notebookedit"});
  if (writing || is({"delete", "delete_file"})) {
    std::string head = writing ? "dosya yazma" : "dosya silme";
    if (auto path = tool_input_path(input)) head += ": " + document_display_name(*path);
    return head;
  }
  return "izin gerektiren bir işlem";
}

}  // namespace zelvo::agents
