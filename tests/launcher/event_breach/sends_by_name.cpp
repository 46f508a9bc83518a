// A source that breaks the event contract, never built: the test
// page_event_list_finds_breaches runs the check over this folder alone.
void tell_the_page(const App& app) {
  app.emit("game-ended", {});
  // A name in a comment, such as "pad-nav", is no breach.
  const std::string_view name = "pad-nav";
}
