#pragma once
// The update client's configuration: the built-in settings of this build, or
// the one a test gave the App (the page driver's "update-config" line, the
// update test's executable). The shipped executable never gives one.
#include <filesystem>

#include "app/app.hpp"
#include "app/update_config.hpp"
#include "core/json.hpp"

namespace bm {

// The configuration the App was given, else the built-in one; the empty
// fields filled with their defaults.
UpdateConfig update_config(const App& app);
// The injected form: {endpoint, publicKey, caFile, runningVersion,
// packageKind, installRoot, runningExecutable, limits: {checkMs, connectMs,
// downloadMs, lowSpeedBytes, lowSpeedSeconds, manifestBytes, packageBytes,
// unpackedBytes, entries, probeMs}}; anything absent keeps its default.
UpdateConfig update_config_from_json(const Json& line);

// $XDG_DATA_HOME/brindlemoor-capture (or ~/.local/share/…).
std::filesystem::path default_install_root();

}  // namespace bm
