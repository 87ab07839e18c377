#pragma once
// The page side of the bridge: a user script run at document start in every
// view, defining window.__BRINDLEMOOR__ (see web/src/bridge.ts).
//
// Messages to the native side go through the script message handler
// kMessageHandler as {cmd, args}; the reply is {ok: true, value} or
// {ok: true, bytes: url} or {ok: false, error}. Events arrive through
// kDispatchFunction(event, payloadJsonText) called with arguments.
#include <string>
#include <string_view>

namespace bm::shell::gtk {

inline constexpr const char* kMessageHandler = "brindlemoor";
inline constexpr const char* kDispatchFunction = "__BRINDLEMOOR_DISPATCH__";
// Names of the shell's own operations begin with this; command names never do.
inline constexpr std::string_view kShellPrefix = "shell:";

// `media_base`: the loopback address before a recording's encoded path that
// mediaUrl() answers (empty: mediaUrl() gives the local-file scheme's form).
std::string bridge_script(std::string_view label, std::string_view media_base = {});

// A JSON string literal that is also safe inside script source and HTML
// (<, >, &, U+2028 and U+2029 escaped).
std::string script_string_literal(std::string_view text);

}  // namespace bm::shell::gtk
