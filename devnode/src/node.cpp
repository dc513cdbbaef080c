/*
 * Builds the development node from its options. Node::open prepares the data directory and loads
 * its secrets. The private constructor then opens the SQLite database, the object store and the
 * idempotency store, and registers the node, forum, object, package and network tool groups into
 * one registry. The peer and authority lists passed to the network and package tools are lambdas
 * that read their files again on each call, so edits to those files apply without a restart.
 * start_housekeeping starts a background thread, which the destructor stops and joins.
 */
#include "node.h"

#include <iostream>

#include "forum_tools.h"
#include "network_tools.h"
#include "object_tools.h"
#include "package_tools.h"

namespace devnode {

Result<std::unique_ptr<Node>> Node::open(NodeOptions options, Clock clock) {
  if (options.data_dir.empty()) options.data_dir = default_data_dir();
  auto prepared = prepare_data_dir(options.data_dir);
  if (!prepared) return fail(prepared.error());
  auto secrets = load_node_secrets(options.data_dir);
  if (!secrets) return fail(secrets.error());
  try {
    // The constructor opens files and a database and may throw; open turns the exception into a
    // failed Result carrying its message.
    return std::unique_ptr<Node>(
        new Node(std::move(options), std::move(clock), std::move(*secrets)));
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

Node::Node(NodeOptions options, Clock clock, NodeSecrets secrets)
    : options_(std::move(options)), clock_(std::move(clock)), secrets_(std::move(secrets)) {
  facts_ = NodeFacts{secrets_.did, secrets_.identity.public_key, TAVIX_DEVNODE_VERSION, clock_(),
                     clock_};
  // The database is opened first because the object store, the idempotency store and the tool
  // groups all take references to it.
  database_ = std::make_unique<Database>(options_.data_dir / "devnode.sqlite3");
  objects_ = std::make_unique<ObjectStore>(*database_, options_.data_dir, clock_);
  // Recovery runs before any tool is registered, so lapsed leases and orphaned part files are
  // cleared before the first call can arrive.
  objects_->recover();
  keys_ = std::make_unique<IdempotencyStore>(*database_, clock_);
  tools_ = std::make_unique<ToolRegistry>(*keys_);

  add_node_tools(*tools_, facts_, *objects_, *database_);
  add_forum_tools(*tools_, *database_, clock_, secrets_.did);
  add_object_tools(*tools_, *objects_);

  const auto authorities_file = options_.data_dir / "trusted-authorities";
  add_package_tools(
      *tools_, PackageToolsContext{*database_, *objects_, clock_, secrets_.did,
                                   [authorities_file, extra = options_.trusted_authority_files]()
                                       -> Result<std::vector<TrustedAuthority>> {
                                     // The data directory's own file is read first, then each
                                     // --trusted-authorities file in command-line order; the first
                                     // file that fails to read fails the whole list.
                                     auto all = read_trusted_authorities(authorities_file);
                                     if (!all) return all;
                                     for (const auto& file : extra) {
                                       auto more = read_trusted_authorities(file);
                                       if (!more) return more;
                                       all->insert(all->end(), more->begin(), more->end());
                                     }
                                     return all;
                                   },
                                   authorities_file});

  const auto peers_file = options_.data_dir / "peers";
  add_network_tools(
      *tools_,
      [peers_file, given = options_.peers]() -> Result<std::vector<PeerAddress>> {
        auto listed = read_peers_file(peers_file);
        if (!listed) return listed;
        // Peers given with --peer come first, followed by those listed in the peers file.
        std::vector<PeerAddress> all = given;
        all.insert(all.end(), listed->begin(), listed->end());
        return all;
      },
      peers_file.string());
}

Node::~Node() {
  {
    std::lock_guard lock(housekeeping_mutex_);
    // closing_ is set under the mutex so the waiting thread cannot test the predicate and then
    // miss the notification that follows.
    closing_ = true;
  }
  housekeeping_wake_.notify_all();
  // Joining here, before members are destroyed, keeps the thread from touching objects_ or keys_
  // after they are gone; a std::thread destroyed while joinable would end the program.
  if (housekeeper_.joinable()) housekeeper_.join();
}

void Node::housekeeping() {
  objects_->expire_leases();
  keys_->forget_old_keys();
}

void Node::start_housekeeping(std::chrono::milliseconds interval) {
  // Call at most once per node: assigning to housekeeper_ while it is still joinable calls
  // std::terminate.
  housekeeper_ = std::thread([this, interval] {
    std::unique_lock lock(housekeeping_mutex_);
    // wait_for returns true only once closing_ is set, which ends the loop; a timeout returns
    // false and runs one round. The mutex is released during the round, so the destructor can set
    // closing_ without waiting for the round to finish.
    while (!housekeeping_wake_.wait_for(lock, interval, [this] { return closing_; })) {
      lock.unlock();
      try {
        housekeeping();
      } catch (const std::exception& error) {
        std::cerr << "[devnode] housekeeping failed: " << error.what() << '\n';
      }
      lock.lock();
    }
  });
}

}  // namespace devnode
