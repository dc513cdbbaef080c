/*
 * Registers two tools on a ToolRegistry that write and read the forum_posts table.
 * forum_post_create stores a post with the author and clock fixed at registration and returns the
 * new row id. forum_posts_list returns up to a limit of a board's posts, highest id first. Both
 * fall back to the board "general" when none is given. The handlers read title and body with
 * get<std::string>() without checking them, so they depend on the arguments matching the schemas
 * given here.
 */
#include "forum_tools.h"

namespace devnode {

namespace {

using nlohmann::json;

// The pattern allows lower-case letters, digits, '_' and '-', with a letter or digit first:
// "dev-notes" passes, while "Dev" and "-x" fail.
json board_schema() {
  return {{"type", "string"},
          {"description", "board name (default \"general\")"},
          {"minLength", 1},
          {"maxLength", 64},
          {"pattern", "^[a-z0-9][a-z0-9_-]*$"}};
}

}  // namespace

// The handlers hold `database` by reference, so it must outlive the registry's tools; `clock` and
// `author` are copied into the create handler.
void add_forum_tools(ToolRegistry& registry, Database& database, Clock clock, std::string author) {
  registry.add(Tool{
      "forum_post_create",
      "Adds a post to a board of this node's local forum, recorded as written by the node's DID. "
      "Posts stay on this machine; the development node does not publish them to any network.",
      {{"type", "object"},
       {"properties",
        {{"board", board_schema()},
         {"title", {{"type", "string"}, {"minLength", 1}, {"maxLength", 200}}},
         {"body", {{"type", "string"}, {"minLength", 1}, {"maxLength", 8000}}}}},
       {"required", {"title", "body"}},
       {"additionalProperties", false}},
      true,
      [&database, clock, author](const json& arguments) -> Result<ToolOutput> {
        // value() gives "general" only when the key is absent.
        const std::string board = arguments.value("board", "general");
        // Read once, so the stored created_at and the one returned are the same instant.
        const std::int64_t now = clock();
        std::int64_t id = 0;
        {
          // The session holds the database mutex until the closing brace, so the lock is released
          // before the reply is built.
          auto session = database.session();
          session
              .prepare(
                  "INSERT INTO forum_posts (board, title, body, author, created_at) "
                  "VALUES (?, ?, ?, ?, ?)")
              .bind(1, board)
              .bind(2, arguments["title"].get<std::string>())
              .bind(3, arguments["body"].get<std::string>())
              .bind(4, author)
              .bind(5, now)
              .run();
          // Read while the same session still holds the lock, so no other insert can come between
          // and change the id.
          id = session.last_insert_id();
        }
        // The title is echoed from the arguments and the body is left out; created_at goes through
        // format_utc.
        return ToolOutput{json{{"id", id},
                               {"board", board},
                               {"title", arguments["title"]},
                               {"author", author},
                               {"created_at", format_utc(now)}},
                          {}};
      }});
  registry.add(Tool{
      "forum_posts_list",
      "The newest posts of a board of this node's local forum (default board \"general\").",
      {{"type", "object"},
       {"properties",
        {{"board", board_schema()},
         {"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", 100}}}}},
       {"additionalProperties", false}},
      false,
      [&database](const json& arguments) -> Result<ToolOutput> {
        const std::string board = arguments.value("board", "general");
        auto session = database.session();
        // Ordering by id, highest first, makes the newest-inserted posts come first.
        auto query = session.prepare(
            "SELECT id, title, body, author, created_at FROM forum_posts WHERE board = ? "
            "ORDER BY id DESC LIMIT ?");
        // The limit defaults to 20; the schema bounds it to 1 through 100.
        query.bind(1, board).bind(2, arguments.value("limit", std::int64_t{20}));
        json posts = json::array();
        while (query.step()) {
          posts.push_back({{"id", query.integer(0)},
                           {"title", query.text(1)},
                           {"body", query.text(2)},
                           {"author", query.text(3)},
                           {"created_at", format_utc(query.integer(4))}});
        }
        // count is the number of posts in this answer, not the number on the board.
        return ToolOutput{json{{"board", board}, {"posts", posts}, {"count", posts.size()}}, {}};
      }});
}

}  // namespace devnode
