// The command handler: matches a page call against the command table and runs
// its body at once (on the calling main thread, or in call order off it for a
// body that may wait on another program, see Runs) or as a task of its own.
#pragma once

#include <string>
#include <string_view>

#include "commands/command.h"

namespace zelvo::commands {

// True when the name is a registered command (the call is then answered by
// the body or by an argument failure); false for any other name, leaving the
// call unanswered for the shell.
bool invoke_handler(Call call, app::AppState& state);

// The shell's answer for a call that invoke_handler did not take.
std::string command_not_found(std::string_view name);

// Reads the call's arguments for a command, as the body will see them. The
// arguments are one object, or null for none; any other value is refused
// ("invalid args for command `…`: invalid type: …, expected an object").
// The error is the whole error value ("invalid args …" or "invalid channel value …").
Result<Args> read_args(const CommandSpec& spec, const Json& args, const ChannelSink& channels);

}  // namespace zelvo::commands
