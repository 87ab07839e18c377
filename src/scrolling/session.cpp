#include "scrolling/session.hpp"

#include "app/main_window.hpp"

namespace bm {

namespace {
Guarded<std::optional<ScrollSession>>& scroll_session() {
  static Guarded<std::optional<ScrollSession>> session;
  return session;
}
}  // namespace

Result<Guarded<std::optional<ScrollSession>>::Guard> lock_scroll_session() {
  return scroll_session().lock();
}

bool scrolling_capture_active() {
  auto session = lock_scroll_session();
  return session && (*session)->has_value();
}

Status cancel_scrolling_capture(const App& app) {
  std::optional<ScrollSession> ended;
  {
    auto session = lock_scroll_session();
    if (!session) return fail(session.error());
    ended = std::exchange(**session, std::nullopt);
  }
  if (ended) {
    // Large images are freed off the caller's thread; nobody waits for it.
    app.runtime.spawn([app, images = std::make_shared<std::optional<ScrollSession>>(
                                std::move(ended))]() -> shell::Task<void> {
      (void)co_await app.runtime.run_blocking([images] { images->reset(); });
    });
  }
  if (app.shell.windows().exists("scroll-control")) (void)app.shell.windows().hide("scroll-control");
  show_main_window(app);
  return {};
}

}  // namespace bm
