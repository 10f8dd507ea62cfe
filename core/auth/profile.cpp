/*
 * Converts the profile between its record and JSON, with the checks kept in profile_from_json so
 * that parse_profile can apply them to a whole text and request_desktop_key to the `user` value
 * inside a larger reply.
 */
#include "auth/auth.h"

namespace zelvo::auth {

Result<Profile> profile_from_json(const Json& value) {
  if (!value.is_object()) return fail("the profile is not an object");
  auto it = value.find("name");
  if (it == value.end()) return fail("missing field `name`");
  if (!it->is_string()) return fail("`name` is not a string");
  return Profile{it->get<std::string>()};
}

Result<Profile> parse_profile(std::string_view text) {
  auto value = parse_json_strict(text, StrictOptions{.reject_duplicate_keys = false});
  if (!value) return fail(value.error());
  return profile_from_json(*value);
}

Json profile_json(const Profile& profile) { return Json{{"name", profile.name}}; }

std::string write_profile_json(const Profile& profile) { return dump_json(profile_json(profile)); }

}  // namespace zelvo::auth
