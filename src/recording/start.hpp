#pragma once
// Starting a recording: the start_recording command, the launch shared by
// every kind of recording, and the region start from the selection overlay.
#include <cstdint>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "core/geometry.hpp"
#include "core/result.hpp"
#include "recording/source.hpp"
#include "shell/runtime.hpp"

namespace bm {

// mode "region" arms the selection overlay; "screen" and "window" start at
// once. `caller` is the calling window's label.
shell::Task<Status> start_recording(App app, std::string caller, std::string mode,
                                    std::optional<uint32_t> source_id, Options options);

// Turns a prepared recording into a running one: files named, tray in
// recording mode, the program's windows hidden, the recording windows placed,
// the thread started, "recording-started" sent. Without a session it begins
// one; `border` is the recorded region on the virtual screen.
Status launch_recording(const App& app, RecordingSource source, const Options& options,
                        std::optional<RecordingSession> session, std::optional<Rect> border);

// The region chosen on the frozen display `display_id` for a recording armed
// by start_recording.
Status start_region_recording(const App& app, uint32_t display_id, const screen::Region& region);

}  // namespace bm
