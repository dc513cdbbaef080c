/*
 * Registers, for each store in kStores, eight tools that turn JSON arguments into calls on one
 * shared ObjectStore and turn its receipts back into JSON. Each tool's input schema wraps its
 * fields in a "params" object built from shared pieces for upload ids, chunk positions and
 * digests. Each handler lambda reads those fields, calls the matching store method and passes the
 * result through answer, which either forwards the failure or serializes the receipt with the
 * to_json overload for its type. Chunk bytes cross the boundary as Base64: they are decoded before
 * put_chunk and encoded after get_chunk.
 */
#include "object_tools.h"

#include <map>

#include "crypto.h"

namespace devnode {

namespace {

using nlohmann::json;

// What each store is, said plainly: the development node neither encrypts nor
// replicates anything.
const std::map<std::string, std::string> kStoreDescriptions = {
    {"cofrex", "Cofrex vault store"},
    {"pakro", "Pakro package store"},
    {"nrs", "NRS native store"},
};

// Starts with a space because it is appended directly after the begin tool's description sentence.
constexpr const char* kHonesty =
    " On the development node the content is kept unencrypted on this machine's disk, "
    "addressed by its SHA-256 digest.";

json upload_id_schema() {
  // The id must be 1 to 128 characters and start with a letter or digit, so it cannot begin with a
  // dot, underscore or dash.
  return {{"type", "string"},
          {"description",
           "upload id chosen by the client (a UUID), shared by every call of one upload"},
          {"minLength", 1},
          {"maxLength", 128},
          {"pattern", "^[A-Za-z0-9][A-Za-z0-9._-]*$"}};
}

json position_schema() {
  // The maximum is computed as 64 MiB / 16384 = 4096, so the schema and the store share the same
  // constants.
  return {{"type", "integer"},
          {"description", "chunk index from 0; chunks are 16384 bytes, the last may be shorter"},
          {"minimum", 0},
          {"maximum", kMaxObjectSize / kChunkSize}};
}

// Every object tool takes {"params": {...}}.
json params_schema(json properties, json required) {
  // additionalProperties is false at both levels, so a field outside "params", or an unknown field
  // inside it, is rejected by the schema.
  return {{"type", "object"},
          {"properties",
           {{"params",
             {{"type", "object"},
              {"properties", std::move(properties)},
              {"required", std::move(required)},
              {"additionalProperties", false}}}}},
          {"required", {"params"}},
          {"additionalProperties", false}};
}

template <typename T>
T param(const json& arguments, const char* name) {
  // Uses at(), which throws when "params" or the field is missing. It therefore depends on the
  // field being required by the tool's schema.
  return arguments.at("params").at(name).get<T>();
}

// The text defaults to empty. Only chunk_get supplies a human-readable summary alongside the
// structured result.
ToolOutput as_output(json structured, std::string text = {}) {
  return ToolOutput{std::move(structured), std::move(text)};
}

// The store's receipts as the tools answer them.

json to_json(const BeginReceipt& begun) {
  // The chunk count is derived rather than stored. For example, size 40000 gives (40000 + 16383) /
  // 16384 = 3 chunks, and size 0 gives 0 chunks.
  return {{"upload", begun.upload},
          {"store", begun.store},
          {"size", begun.size},
          {"digest", begun.digest},
          {"chunk_size", kChunkSize},
          {"chunks", chunks_of(begun.size)},
          {"expires_at", format_utc(begun.expires_at)}};
}

// The counts come straight from the receipt, so a client can tell when received_chunks has reached
// chunks before calling finish.
json to_json(const ChunkReceipt& stored) {
  return {{"upload", stored.upload},
          {"position", stored.position},
          {"digest", stored.digest},
          {"length", stored.length},
          {"received_chunks", stored.received_chunks},
          {"received_bytes", stored.received_bytes},
          {"chunks", stored.chunks}};
}

// The manifest_digest here is the name by which _object_reference and _object_chunk_get find the
// object later.
json to_json(const UploadReceipt& finished) {
  return {{"upload", finished.upload},
          {"store", finished.store},
          {"digest", finished.digest},
          {"length", finished.length},
          {"manifest_digest", finished.manifest_digest},
          {"chunks", chunks_of(finished.length)}};
}

// The object is named by its manifest digest, not by the content digest, which is reported
// separately as "digest".
json to_json(const StoredObject& object) {
  return {{"object", object.manifest_digest}, {"store", object.store},
          {"digest", object.digest},          {"length", object.length},
          {"chunk_size", kChunkSize},         {"chunks", chunks_of(object.length)}};
}

// The length is taken from the actual bytes rather than from a stored field, so it always agrees
// with data_base64.
json to_json(const ObjectChunk& chunk) {
  return {{"object", chunk.object},
          {"position", chunk.position},
          {"length", chunk.data.size()},
          {"digest", chunk.digest},
          {"data_base64", base64_encode(chunk.data)}};
}

// Both timestamps are milliseconds since the epoch and are rendered as UTC text by format_utc.
json to_json(const UploadStatus& status) {
  json answer{{"upload", status.upload},
              {"store", status.store},
              {"state", status.state},
              {"size", status.size},
              {"digest", status.digest},
              {"chunks", chunks_of(status.size)},
              {"received_chunks", status.received_chunks},
              {"received_bytes", status.received_bytes},
              {"created_at", format_utc(status.created_at)},
              {"expires_at", format_utc(status.expires_at)}};
  // An open or expired upload has no manifest digest, so the key is omitted rather than sent as an
  // empty string.
  if (!status.manifest_digest.empty()) answer["manifest_digest"] = status.manifest_digest;
  return answer;
}

// The objects array holds at most the 100 newest entries, while count is the store's total. The
// two differ once a store holds more than 100 objects.
json to_json(const ObjectListing& listing) {
  json objects = json::array();
  for (const auto& object : listing.newest) {
    objects.push_back({{"object", object.object},
                       {"digest", object.digest},
                       {"length", object.length},
                       {"created_at", format_utc(object.created_at)}});
  }
  // objects starts as json::array(), so an empty store answers with [] rather than null.
  return {{"store", listing.store}, {"objects", objects}, {"count", listing.count}};
}

// A tool's result from the store's: its receipt as JSON, or its failure.
template <typename T>
Result<ToolOutput> answer(Result<T> result) {
  // Overload resolution on T picks the to_json above, so each store method needs a matching
  // to_json overload.
  if (!result) return fail(result.error());
  return as_output(to_json(*result));
}

}  // namespace

// The pattern accepts only lower-case hex, so "sha256:" followed by upper-case digits fails the
// schema before reaching the store.
json digest_schema(const std::string& description) {
  return {{"type", "string"},
          {"description", description + " (\"sha256:\" and 64 lower-case hexadecimal digits)"},
          {"pattern", "^sha256:[0-9a-f]{64}$"}};
}

// Registers 8 tools for each of the 3 stores, 24 in all. The lambdas hold `objects` by reference,
// so the ObjectStore must outlive the registry's use of these tools.
void add_object_tools(ToolRegistry& registry, ObjectStore& objects) {
  // `store` is copied each iteration so that every lambda captures its own store name by value.
  for (const std::string store : kStores) {
    // Uses at(), so every name in kStores must have an entry in kStoreDescriptions or registration
    // throws.
    const std::string what = kStoreDescriptions.at(store);
    registry.add(Tool{
        store + "_object_begin",
        what + ": begins a chunked upload of up to 64 MiB, holding a lease on it for ttl seconds." +
            kHonesty,
        params_schema({{"upload", upload_id_schema()},
                       {"size",
                        {{"type", "integer"},
                         {"description", "bytes of the whole object"},
                         {"minimum", 0},
                         {"maximum", kMaxObjectSize}}},
                       {"digest", digest_schema("digest of the whole object")},
                       {"ttl",
                        {{"type", "integer"},
                         {"description", "lifetime of the upload's lease in seconds"},
                         {"minimum", 1},
                         {"maximum", kMaxLeaseSeconds}}}},
                      {"upload", "size", "digest", "ttl"}),
        true, [&objects, store](const json& arguments) -> Result<ToolOutput> {
          // The arguments are passed in the order begin declares them: upload, size, digest, ttl.
          return answer(objects.begin(store, param<std::string>(arguments, "upload"),
                                      param<std::int64_t>(arguments, "size"),
                                      param<std::string>(arguments, "digest"),
                                      param<std::int64_t>(arguments, "ttl")));
        }});
    // The Base64 limit is (16384 + 2) / 3 * 4 = 21848 characters, enough for one full chunk with
    // padding and no more.
    registry.add(Tool{
        store + "_object_chunk_put",
        what + ": stores one chunk of an open upload after checking its digest, length and "
               "position.",
        params_schema({{"upload", upload_id_schema()},
                       {"position", position_schema()},
                       {"digest", digest_schema("digest of this chunk")},
                       {"data_base64",
                        {{"type", "string"},
                         {"description", "the chunk's bytes in standard Base64 with padding"},
                         {"maxLength", (kChunkSize + 2) / 3 * 4}}}},
                      {"upload", "position", "digest", "data_base64"}),
        true, [&objects, store](const json& arguments) -> Result<ToolOutput> {
          // Reads the fields by reference through params directly, avoiding a copy of up to 21848
          // Base64 characters.
          const json& params = arguments.at("params");
          const auto position = params.at("position").get<std::int64_t>();
          // Decoding happens here, not in the store, so a malformed Base64 string is reported with
          // its chunk position before any digest or length check.
          auto data = base64_decode(params.at("data_base64").get_ref<const std::string&>());
          if (!data) {
            return fail("data_base64 of chunk " + std::to_string(position) + ": " + data.error());
          }
          // put_chunk then checks the decoded bytes against the declared digest, the expected
          // length and the position.
          return answer(
              objects.put_chunk(store, params.at("upload").get_ref<const std::string&>(), position,
                                params.at("digest").get_ref<const std::string&>(), *data));
        }});
    registry.add(
        Tool{store + "_object_finish",
             what + ": checks the whole uploaded content against the declared size and digest and "
                    "stores it; answers the receipt with the object's manifest_digest.",
             params_schema({{"upload", upload_id_schema()}}, {"upload"}), true,
             [&objects, store](const json& arguments) -> Result<ToolOutput> {
               // Only the upload id is needed: the size and digest to check against were declared
               // at begin.
               return answer(objects.finish(store, param<std::string>(arguments, "upload")));
             }});
    registry.add(
        Tool{store + "_object_reference",
             what + ": the length and digest of a stored object, by its manifest digest.",
             params_schema({{"object", digest_schema("the object's manifest_digest")}}, {"object"}),
             false, [&objects, store](const json& arguments) -> Result<ToolOutput> {
               // The store is passed along with the digest, so a manifest digest is looked up only
               // within that store.
               return answer(objects.find(store, param<std::string>(arguments, "object")));
             }});
    registry.add(Tool{
        store + "_object_chunk_get",
        what + ": one 16384-byte chunk of a stored object, in Base64 with its digest.",
        params_schema({{"object", digest_schema("the object's manifest_digest")},
                       {"position", position_schema()}},
                      {"object", "position"}),
        false, [&objects, store](const json& arguments) -> Result<ToolOutput> {
          // The position bound is checked twice: the schema caps it, and get_chunk fails for
          // positions past the object's last chunk.
          auto chunk = objects.get_chunk(store, param<std::string>(arguments, "object"),
                                         param<std::int64_t>(arguments, "position"));
          if (!chunk) return fail(chunk.error());
          // The text summary repeats the chunk's position, object, byte count and digest without
          // the Base64 payload.
          std::string text = "chunk " + std::to_string(chunk->position) + " of " + chunk->object +
                             ": " + std::to_string(chunk->data.size()) + " bytes, " + chunk->digest;
          return as_output(to_json(*chunk), std::move(text));
        }});
    // The list tool takes no "params" wrapper: its schema is an object with no properties.
    registry.add(Tool{store + "_object_list",
                      what + ": the newest 100 stored objects with their lengths and digests.",
                      {{"type", "object"}, {"properties", json::object()}},
                      false,
                      [&objects, store](const json&) -> Result<ToolOutput> {
                        // The list returns at most 100 entries, newest first, plus the total
                        // count.
                        return answer(objects.list(store));
                      }});
    registry.add(Tool{
        store + "_upload_status",
        what + ": the state of an upload (open, finished or expired), its lease and the chunks "
               "received so far.",
        params_schema({{"upload", upload_id_schema()}}, {"upload"}), false,
        [&objects, store](const json& arguments) -> Result<ToolOutput> {
          // Reports an upload in any of its states, including finished and expired, so a client
          // can see why a later put or finish was refused.
          return answer(objects.upload_status(store, param<std::string>(arguments, "upload")));
        }});
    registry.add(
        Tool{store + "_upload_release",
             what + ": ends an unfinished upload before its lease runs out and deletes its chunks.",
             params_schema({{"upload", upload_id_schema()}}, {"upload"}), true,
             [&objects, store](const json& arguments) -> Result<ToolOutput> {
               // The id is copied out first because the answer echoes it: Done carries no receipt
               // of its own.
               const std::string upload = param<std::string>(arguments, "upload");
               auto released = objects.release(store, upload);
               if (!released) return fail(released.error());
               // Success is reported only after release returned without error.
               return as_output(json{{"upload", upload}, {"store", store}, {"released", true}});
             }});
  }
}

}  // namespace devnode
