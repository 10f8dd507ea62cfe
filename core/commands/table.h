// The command table: the 102 names the interface may call, how each runs and
// the argument keys it reads, in the order its body reads them.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace zelvo::commands {

enum class RunMode { at_once, task };

enum class ArgType {
  text,           // a string
  opt_text,       // a string or null/missing (absent)
  boolean,        // true or false
  opt_boolean,    // true, false or null/missing
  number,         // a non-negative whole number
  text_list,      // an array of strings
  opt_text_list,  // an array of strings or null/missing
  pairs,          // an array of [name, value] string pairs
  provider,       // one of the provider names
  channel,        // "__CHANNEL__:" followed by the channel id
  any,            // any JSON value, passed on unchanged
  record,         // an object of the named record
  opt_record,     // the named record or null/missing
  object_list,    // an array of objects of the named record
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
  std::string_view record = {};  // record name for record kinds ("Settings", "PdfSource", "message")
};

struct CommandSpec {
  std::string_view name;
  RunMode mode;
  std::vector<ArgSpec> args;
};

// The shipped table, exactly the 102 commands.
std::span<const CommandSpec> command_table();

// Exact lookup (same length, same bytes); nullptr for an unknown name.
const CommandSpec* find_command(std::string_view name);

}  // namespace zelvo::commands
