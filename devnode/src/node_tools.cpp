/*
 * Registers the tools that describe the node itself, and builds the status document the gateway
 * also serves. Each tool pairs a name and description with a JSON argument schema and a handler
 * that returns a ToolOutput with an empty second part. The status and identity handlers carry
 * their own copy of NodeFacts. node_stats and tavix_tools_describe capture the registry, the
 * object store and the database by reference, so those objects must stay alive for as long as the
 * registry can run its tools.
 */
#include "node_tools.h"

#include "crypto.h"

namespace devnode {

namespace {

using nlohmann::json;

// The argument schema for tools that take no arguments: an object with no declared properties.
const json kNoArguments = {{"type", "object"}, {"properties", json::object()}};

// What the development node provides of a full node's components, said plainly.
const json kComponents = json::array({
    {{"component", "gateway"},
     {"state", "running"},
     {"provided_by", "tavix-devnode: this HTTP gateway, its tools and its token"}},
    {{"component", "object storage"},
     {"state", "running"},
     {"provided_by", "tavix-devnode: cofrex, pakro and nrs stores on local disk, unencrypted"}},
    {{"component", "forum"},
     {"state", "running"},
     {"provided_by", "tavix-devnode: posts kept in the node's SQLite database"}},
    {{"component", "blockchain"},
     {"state", "not provided"},
     {"provided_by", "nothing: the development node has no chain"}},
    {{"component", "mesh proxy cluster"},
     {"state", "not provided"},
     {"provided_by", "nothing: the network tools only check TCP reachability of configured peers"}},
    {{"component", "onion gateway"}, {"state", "not provided"}, {"provided_by", "nothing"}},
    {{"component", "messenger bridge"}, {"state", "not provided"}, {"provided_by", "nothing"}},
});

}  // namespace

json status_document(const NodeFacts& facts) {
  // uptime_s divides the clock's milliseconds by 1000 and truncates: 90,500 ms since started_at
  // gives 90.
  return json{{"identity", facts.did},
              {"network", kNetworkName},
              {"version", facts.version},
              {"node", "tavix-devnode"},
              {"started_at", format_utc(facts.started_at)},
              {"uptime_s", (facts.clock() - facts.started_at) / 1000}};
}

void add_node_tools(ToolRegistry& registry, const NodeFacts& facts, ObjectStore& objects,
                    Database& database) {
  registry.add(Tool{"node_status", "The development node's identity, network, version and uptime.",
                    kNoArguments, false, [facts](const json&) -> Result<ToolOutput> {
                      return ToolOutput{status_document(facts), {}};
                    }});
  registry.add(Tool{
      "node_stats",
      "Counts kept by the node: objects and bytes per store, open uploads, packages, forum "
      "posts, and tool calls served since start.",
      kNoArguments, false, [&registry, &objects, &database](const json&) -> Result<ToolOutput> {
        // The store's own statistics form the base document; the table counts and the registry's
        // call counters are added to it as further keys.
        json stats = objects.statistics();
        auto session = database.session();
        for (const auto& [name, sql] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"packages", "SELECT COUNT(*) FROM packages"},
                 {"staged_packages", "SELECT COUNT(*) FROM staged_packages"},
                 {"forum_posts", "SELECT COUNT(*) FROM forum_posts"}}) {
          // Each COUNT(*) yields exactly one row, so a single step is enough before reading column
          // 0.
          auto query = session.prepare(sql);
          query.step();
          stats[name] = query.integer(0);
        }
        // Both counters come from the registry at the moment of the call, so they include the
        // node_stats call that is running.
        stats["tool_calls"] = registry.calls_served();
        stats["tool_calls_failed"] = registry.calls_failed();
        return ToolOutput{stats, {}};
      }});
  registry.add(Tool{"node_components",
                    "Which components of a full Tavix node the development node provides, and "
                    "which it does not.",
                    kNoArguments, false, [](const json&) -> Result<ToolOutput> {
                      // The component list is a fixed constant and reports nothing measured at run
                      // time.
                      return ToolOutput{json{{"components", kComponents}}, {}};
                    }});
  registry.add(
      Tool{"node_identity_document",
           "The node's DID document: its DID and Ed25519 public key, made once for its data "
           "directory.",
           kNoArguments, false, [facts](const json&) -> Result<ToolOutput> {
             // The verification method's id is the DID followed by "#key-1", and authentication
             // names that same id. The key is the identity's raw Ed25519 key in base64.
             json document{{"id", facts.did},
                           {"verificationMethod",
                            json::array({{{"id", facts.did + "#key-1"},
                                          {"type", "Ed25519VerificationKey"},
                                          {"controller", facts.did},
                                          {"publicKeyBase64", base64_encode(facts.public_key)}}})},
                           {"authentication", json::array({facts.did + "#key-1"})}};
             return ToolOutput{document, {}};
           }});
  registry.add(Tool{"tavix_echo",
                    "Answers its arguments unchanged: a check of the call path from the client.",
                    {{"type", "object"}},
                    false,
                    [](const json& arguments) -> Result<ToolOutput> {
                      // The arguments come back nested under "echo", so a caller can compare what
                      // it sent with what arrived.
                      return ToolOutput{json{{"echo", arguments}}, {}};
                    }});
  registry.add(
      Tool{"tavix_tools_describe",
           "Introspection: the descriptor of one tool by name, or the names of all tools with "
           "whether each writes.",
           {{"type", "object"},
            {"properties", {{"name", {{"type", "string"}, {"description", "a tool's name"}}}}},
            {"additionalProperties", false}},
           false,
           [&registry](const json& arguments) -> Result<ToolOutput> {
             // With a name, the descriptor is taken from the registry's full listing, so it
             // matches what the catalogue publishes; an unknown name is a failure.
             if (arguments.contains("name")) {
               const auto name = arguments["name"].get<std::string>();
               const json listing = registry.listing();
               for (const auto& tool : listing["tools"]) {
                 if (tool["name"] == name) return ToolOutput{tool, {}};
               }
               return fail("No tool is named " + name);
             }
             // Without a name, only the names and destructive flags are returned, together with
             // their count.
             json tools = json::array();
             for (const auto& tool : registry.tools()) {
               tools.push_back({{"name", tool.name}, {"destructive", tool.destructive}});
             }
             return ToolOutput{json{{"tools", tools}, {"count", tools.size()}}, {}};
           }});
}

}  // namespace devnode
