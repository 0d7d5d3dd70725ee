// Private to the cloud stand-in: the request and reply forms, the service's state, the route
// table and the table of AI job kinds. Only the stand-in's own sources include this header.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace qb::standin {

using Json = nlohmann::json;

// One HTTP request as the service saw it.
struct ApiRequest {
    std::string method;
    std::string path;                                          // percent-decoded, without the query
    std::string target;                                        // as sent: path and query
    std::vector<std::pair<std::string, std::string>> headers;  // in the order they arrived
    std::vector<std::pair<std::string, std::string>> query;    // decoded
    std::string body;
    std::vector<std::string> captures;  // the segments a route's "{}" matched

    // The first header of that name (names compare without regard to case).
    std::optional<std::string> header(std::string_view name) const;
    // The first query value of that name.
    std::optional<std::string> query_value(std::string_view name) const;
};

// One reply: JSON (keys ascending, compact) or raw bytes sent as they stand.
struct ApiReply {
    int status = 200;
    std::optional<Json> json;
    std::optional<std::string> raw;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
};

// A JSON reply with the given status.
ApiReply json_reply(int status, Json body);
// The service's error body: {"error": {"code", "message"}}; the request id is added on the way out.
ApiReply error_reply(int status, std::string_view code, std::string_view message);
// A reply without a body (204 unless told otherwise).
ApiReply empty_reply(int status = 204);

// Compact JSON; text that is not valid UTF-8 is replaced rather than refused.
std::string compact(const Json& j);

// Wrong codes allowed before an e-mailed code stops working, so that six digits cannot be tried
// through.
inline constexpr int max_code_attempts = 5;

// Milliseconds since the Unix epoch, the unit of every stored time.
std::int64_t now_ms();
// An RFC 3339 UTC text with milliseconds for a stored time.
std::string time_text(std::int64_t ms);

// Tunables that tests change through the control paths.
struct Config {
    std::int64_t access_ttl_sec = 900;          // e-mail sign-in access tokens
    std::int64_t session_ttl_sec = 30 * 86400;  // password sign-in tokens
    std::int64_t signin_code_ttl_sec = 600;     // e-mail sign-in codes
    std::int64_t initial_credits = 1000;        // the welcome credit of a new account
    bool require_verified_email = true;         // AI work is refused until the address is confirmed
};

// A customer account with its wallet.
struct Account {
    std::string id;
    std::string email;  // trimmed, lower case
    std::optional<std::string> display_name;
    std::string password_hash;  // empty: the account signs in by e-mail code only
    std::string role = "user";
    bool email_verified = false;
    bool blocked = false;
    std::int64_t created_ms = 0;
    std::int64_t available = 0;
    std::int64_t reserved = 0;
    std::int64_t lifetime_consumed = 0;
};

// One signed-in device: an e-mail code session (access and refresh tokens) or a password session.
struct Session {
    std::string id;
    std::string user_id;
    std::string kind;  // "email" or "password"
    std::string device_id;
    std::string device_name;
    std::string platform;
    std::int64_t created_ms = 0;
    std::int64_t last_used_ms = 0;
    bool revoked = false;
};

// A bearer token, stored by the SHA-256 of its text.
struct BearerToken {
    std::string session_id;
    std::int64_t expires_ms = 0;
};

// A refresh token, stored by the SHA-256 of its text; a spent one is kept to notice reuse.
struct RefreshToken {
    std::string session_id;
    bool spent = false;
};

// A started e-mail code sign-in.
struct EmailSignIn {
    std::string id;
    std::string email;
    std::string code;
    std::string poll_token_hash;
    std::string link_token_hash;
    std::int64_t expires_ms = 0;
    int failed_attempts = 0;
    bool approved = false;  // the link in the e-mail was opened
    bool closed = false;    // used, replaced or given up after too many wrong codes
};

// A code sent by e-mail for one account action: "verify", "reset" or "delete".
struct CodeRequest {
    std::string id;
    std::string user_id;
    std::string kind;
    std::string code;
    std::int64_t expires_ms = 0;
    int failed_attempts = 0;
    bool closed = false;
};

// One e-mail as the stand-in "sends" it: printed and kept for GET /_standin/codes/<email>.
struct MailMessage {
    std::string email;
    std::string kind;  // "signin", "verify", "reset", "delete"
    std::string code;
    std::string link;
    std::string request_id;
    std::int64_t sent_ms = 0;
    std::int64_t expires_ms = 0;
};

// One credit movement. `credits` changes the available balance, `reserved` the reserved one.
struct LedgerEntry {
    std::int64_t seq = 0;
    std::string id;
    std::string user_id;
    std::string type;  // "promo", "reserve", "consume", "release", "admin_adjust"
    std::string description;
    std::int64_t credits = 0;
    std::int64_t reserved = 0;
    std::optional<std::string> production_id;
    std::int64_t created_ms = 0;
};

// How the next job behaves, queued by tests; the default succeeds after one queued and one
// running poll.
struct JobScript {
    std::string outcome = "succeeded";      // "succeeded", "failed", "cancelled", "never", "immediate"
    std::optional<std::string> error_code;  // for failed or cancelled; absent: no error object
    std::string error_message;
    int queued_polls = 1;
    int running_polls = 1;
    std::optional<Json> result;  // replaces the kind's own result
};

// An AI job and its usage record.
struct Job {
    std::int64_t seq = 0;
    std::string id;
    std::string user_id;
    std::string path;
    std::string task;
    std::string quality;
    std::optional<std::string> production_id;
    Json body;
    std::string status;        // "queued", "running", "succeeded", "failed", "cancelled"
    std::int64_t price = 0;    // credits taken from the wallet at submission
    std::int64_t credits = 0;  // credits this job costs now (0 once released)
    std::int64_t created_ms = 0;
    std::int64_t updated_ms = 0;
    int polls = 0;
    JobScript script;
    std::optional<Json> result;
    std::optional<std::string> error_code;
    std::string error_message;
    bool computing = false;  // the kind's handler runs right now, outside the state lock
    std::string variant;     // the answer variant tests queued for it (JobKind::take_variant)
};

// What an idempotency key was first used for.
struct IdempotencyRecord {
    std::string fingerprint;  // path and compact body
    std::string job_id;
};

// Everything the service keeps; saved whole to the state file when one is given.
struct State {
    std::string seed;
    Config config;
    std::map<std::string, std::int64_t> counters;
    std::int64_t secret_counter = 0;
    std::map<std::string, Account> accounts;
    std::map<std::string, Session> sessions;
    std::map<std::string, BearerToken> bearer_tokens;
    std::map<std::string, RefreshToken> refresh_tokens;
    std::map<std::string, EmailSignIn> email_signins;
    std::map<std::string, CodeRequest> code_requests;
    std::vector<MailMessage> mailbox;
    std::vector<LedgerEntry> ledger;
    std::map<std::string, Job> jobs;
    std::map<std::string, IdempotencyRecord> idempotency;  // user id, "\n", key
    bool dirty = false;

    // "<prefix>_<n>" with a counter per prefix.
    std::string next_id(std::string_view prefix);
    // 64 hex digits derived from the seed and a counter: deterministic for a seed, never repeated.
    std::string secret_hex(std::string_view purpose);
    // "<prefix>_" and 40 hex digits.
    std::string new_token(std::string_view prefix);
    // A code of `count` decimal digits.
    std::string new_digits(int count);

    Account* account_by_email(std::string_view email);
    Account* account(std::string_view id);
    // Creates an account with its welcome credit.
    Account& create_account(std::string email, std::optional<std::string> display_name, std::string password_hash,
                            bool verified);
    // Removes an account's personal data and ends its sessions; ledger rows stay, anonymous.
    void delete_account(const std::string& user_id);

    Session& open_session(const Account& account, std::string kind, std::string device_id, std::string device_name,
                          std::string platform);
    // Ends one session: its tokens stop working.
    void revoke_session(const std::string& session_id);
    // Ends every session of an account; gives how many were open.
    int revoke_all_sessions(const std::string& user_id);
    // A bearer token for a session, valid for `ttl_sec`; gives the token and its expiry.
    std::pair<std::string, std::int64_t> issue_bearer(const Session& session, std::int64_t ttl_sec);
    // A new refresh token for a session.
    std::string issue_refresh(const Session& session);

    // Books a credit movement and changes the wallet with it.
    void book(Account& account, std::string type, std::string description, std::int64_t credits, std::int64_t reserved,
              std::optional<std::string> production_id);

    // Saves to / restores from the JSON form of the state file.
    Json to_json() const;
    static Result<State> from_json(const Json& j);
};

// The shape of a user and a wallet in replies.
Json user_json(const Account& a);
Json wallet_json(const Account& a);
Json session_json(const Session& s, const std::string& current_session_id);
Json ledger_json(const LedgerEntry& e);
Json usage_json(const Job& j);

// Trimmed, lower-cased e-mail address; nullopt when it is not a plausible address.
std::optional<std::string> normalize_email(std::string_view text);
// Unicode scalar values in UTF-8 text.
std::size_t count_chars(std::string_view utf8);
// Salted PBKDF2-HMAC-SHA256 of a password, and its check (in constant time).
std::string hash_password(State& st, std::string_view password);
bool password_matches(std::string_view stored, std::string_view password);
// SHA-256 hex of a token: tokens are only ever stored in this form.
std::string token_hash(std::string_view token);

// Result files of AI jobs, kept in memory and served at /files/<id>. It has its own lock so that
// job handlers can store files while the state lock is released.
class FileStore {
public:
    explicit FileStore(std::string seed) : seed_(std::move(seed)) {}
    // Keeps the bytes and gives the file's id.
    std::string put(std::string bytes, std::string content_type);
    // The bytes and content type of a file, if it exists.
    std::optional<std::pair<std::string, std::string>> get(const std::string& id) const;
    void clear();

private:
    mutable std::mutex mu_;
    std::string seed_;
    std::int64_t counter_ = 0;
    std::map<std::string, std::pair<std::string, std::string>> files_;
};

struct Controls;
struct Route;

// What a job handler may use while it builds a result.
struct JobTools {
    std::string base_url;
    FileStore& files;
    // The answer variant tests queued for this job; empty for the kind's own answer.
    std::string variant;
    // Stores a result file and gives its address.
    std::string put_file(std::string bytes, std::string content_type) const;
    // Prints one line of the stand-in's output; absent: nothing is printed.
    std::function<void(std::string_view)> say;
    // Where the files of public media libraries (the stock search's pictures and clips) are
    // served: base_url, or the same port under the files host.
    std::string media_url;
    // Stores a public library's file and gives its address under media_url.
    std::string put_media_file(std::string bytes, std::string content_type) const;
};

// An AI operation the service offers. Later work fills `run` for the kinds the stand-in does not
// answer yet; a kind without `run` is refused as not supported.
struct JobKind {
    enum class Mode { job, direct };  // polled cloud job, or a reply that carries the result itself
    std::string_view path;
    std::string_view task;   // the task name in usage records
    std::string_view label;  // for messages
    Mode mode = Mode::job;
    // The price in credits of one request; an error is a validation failure with its message.
    Result<std::int64_t> (*price)(const Json& body) = nullptr;
    // Builds the result from the request body. Runs without the state lock.
    Result<Json> (*run)(const Json& body, const JobTools& tools) = nullptr;
    // An answer that tests queued for the next request like this one; it replaces the result.
    // Called at submission, under the state lock.
    std::optional<Json> (*take_queued_answer)(Controls& controls, const Json& body) = nullptr;
    // A variant of the kind's own answer that tests queued for the next request like this one
    // (empty: none); handed to `run` through JobTools. Called at submission, under the state lock.
    std::string (*take_variant)(Controls& controls, const Json& body) = nullptr;
};

// Every kind, in the order of the table.
std::span<const JobKind> job_kinds();

// The list prices in whole credits (one credit is 0.01 USD) that the kinds charge and the
// estimate of a production adds up: a text generation by tier (1, 2 or 4, one more with web
// search), a picture (1; 4 for a premium one that is no draft), speech (9 per 1000 characters,
// at least 1), a clip (4 per started second) and a music track by tier (3, 5 or 8).
std::int64_t text_credits(std::string_view quality, bool web_search);
std::int64_t picture_credits(std::string_view quality, bool draft);
std::int64_t speech_credits(std::size_t chars);
std::int64_t clip_credits(double seconds);
std::int64_t music_credits(std::string_view quality);

// Text generation ("/v1/ai/llm"): the body's check and price, and a deterministic answer built
// from the prompt (JSON that satisfies the request's schema when it has one).
Result<std::int64_t> llm_price(const Json& body);
Result<Json> llm_run(const Json& body, const JobTools& tools);
// The oldest answer queued for the body's purpose, taken from the queue.
std::optional<Json> take_llm_answer(Controls& controls, const Json& body);
// A value that satisfies `schema`, with texts taken from `words` and choices made by `seed`.
Json schema_instance(const Json& schema, const std::vector<std::string>& words, std::uint64_t seed);
// One way of answering a structured text request, chosen by the shape of the request's schema.
// A responder answers from the request's own content, as a careful model would; requests no
// responder fits get schema_instance.
struct LlmResponder {
    std::string_view name;
    // True when the schema is the answer shape this responder writes.
    bool (*fits)(const Json& schema) = nullptr;
    // The structured answer to the request body.
    Json (*answer)(const Json& body) = nullptr;
};
// Readers of a request body that the responders share: the member `key` of an object (null
// when `value` is no object or lacks it), the text of the first text part, and the text between
// `open` and the next `close` after it (to the end without a close; empty without an open).
const Json* json_member(const Json& value, std::string_view key);
std::string first_text_part(const Json& body);
// True when the lower-cased text contains one of the words anywhere.
bool mentions(std::string_view lower, std::initializer_list<std::string_view> words);
std::string_view text_between(std::string_view text, std::string_view open, std::string_view close);
// True when the object schema's properties are exactly `keys`, in any order.
bool has_exactly_properties(const Json& schema, std::initializer_list<std::string_view> keys);
// The lines of a text, without their line breaks.
std::vector<std::string_view> text_lines(std::string_view text);
// The concrete words of a sentence: letters and digits only, lower-case, four letters or more,
// none of the plain function words, each once, longest first (ties in sentence order).
std::vector<std::string> filmable_words(std::string_view sentence);
// Three stock queries of what a camera could film for those words.
Json scene_queries(const std::vector<std::string>& words);
// True for the answer schema of the edit in words (ops with op, sceneId, styleId and why;
// cannotDo).
bool is_edit_operations_schema(const Json& schema);
// The operations that carry out the instruction's plain verbs on the scenes it names, and in
// cannotDo what they cannot do.
Json edit_operations_answer(const Json& body);
// {"style", "keep", "cuts", "hook", "zooms", ...}: the edit plan of an AI edit.
bool is_autoedit_plan_schema(const Json& schema);
// A plan that keeps every word of the request's transcript but its flagged hesitations, earlier
// takes and sound events, with emphasis and zooms on its content words.
Json autoedit_plan_answer(const Json& body);
// True for the answer schema of a clip search's picks (clips with startWord, endWord, hookLine,
// hookCaption, payoff and reasons), and for that of its ranking (entries of id and score).
bool is_clip_pick_schema(const Json& schema);
bool is_clip_ranking_schema(const Json& schema);
// The best-scored windows of whole sentences in each listed section, titled from their first
// sentence; and the listed clips ranked by the scores they carry, as many as the request wants.
Json clip_pick_answer(const Json& body);
Json clip_ranking_answer(const Json& body);
// Every responder, the most specific shape first.
std::span<const LlmResponder> llm_responders();
// The first responder whose shape fits the schema, or null.
const LlmResponder* find_llm_responder(const Json& schema);
// True for the answer schema of shot scoring (per-candidate index, subject, context, quality,
// coherence, anachronism and watermark).
bool is_shot_score_schema(const Json& schema);
// Scores for the candidate lines of a shot-scoring request, from the words their titles and
// queries share with the scene's description and narration.
Json shot_score_answer(const Json& body);
// True for the answer schema of the picture check (items with n, score, sees, subject, action,
// real and other_event).
bool is_picture_check_schema(const Json& schema);
// A picture sent as a "data:image/…;base64," address, decoded by ffmpeg and scaled to `width`
// pixels (the height following), row by row: one grey level a pixel, or with `colour` three
// (red, green, blue); nothing when it cannot be read.
struct DecodedPicture {
    int width = 0;
    int height = 0;
    int channels = 1;
    std::string pixels;
};
std::optional<DecodedPicture> decode_picture(std::string_view data_url, int width, bool colour = false);
// Verdicts on the numbered candidates of a picture check, from the words their titles share
// with the topic, the line and what the scene must show.
Json picture_check_answer(const Json& body);
// True for the answer schema of a reference video's review: exactly the twelve lesson members
// (summary, pacing, hook, voice, transitions, graphics, captions, footage, color, sound, doList,
// avoidList).
// True for the answer schema of the check of the stills (score, verdict, scenes with sceneId,
// ok, problem and fix).
bool is_coherence_review_schema(const Json& schema);
// Every "[id]" still judged by its decoded picture: one that is blank, or the same picture as
// an earlier still, is flagged with a corrected brief drawn from its scene line.
Json coherence_review_answer(const Json& body);
// True for the answer schema of the vision check of the film stills (shots with id, visible,
// subject, main and secondary).
bool is_still_vision_schema(const Json& schema);
// What each "[id] Line: … Brief: …" still shows and how its main figure moves.
Json still_vision_answer(const Json& body);
// True for the answer schema of the art direction of AI stills (look; scenes of sceneId, prompt
// and focus; people of name and sceneIds).
bool is_art_direction_schema(const Json& schema);
// One concrete prompt per listed scene from its visual note or narration, the given palette as
// the look, and the named people of the narration with the scenes that name them.
Json art_direction_answer(const Json& body);
// True for the answer schema of the finished-video review (score, verdict, problems, fixes).
bool is_video_review_schema(const Json& schema);
// Problems and fixes for the scenes whose frames on the attached contact sheet are blank, repeat
// another scene's picture, or lie past the end of the video, and for pictures that share no
// word with their line; score 8 less 2 per problem.
Json video_review_answer(const Json& body);
bool is_reference_review_schema(const Json& schema);
// Lessons that restate the request's measured shot length, cut rate, pauses and loudness.
Json reference_review_answer(const Json& body);
// True for the answer schema of the music pick: exactly an integer "index" and a text "reason".
bool is_music_pick_schema(const Json& schema);
// The candidate whose tags and genres name most words of the requested mood, with its reason.
Json music_pick_answer(const Json& body);
// True for the answer schema of a story fact sheet (summary, focus, scenes with their moments,
// quotes, facts, conflicts).
bool is_story_fact_sheet_schema(const Json& schema);
// A fact sheet made from the request's own notes and numbered sources.
Json story_fact_sheet_answer(const Json& body);
// What a careful script editor measures in a script, the faults named as fixes the writer can act
// on: its words and seconds at a common narration pace against the target, the sentences that
// repeat an earlier one (number and earlier number, 1-based), those that share no concrete word
// with any fact of the notes, and whether the opening only says the topic again.
struct ScriptJudgement {
    std::uint64_t words = 0;
    double seconds = 0.0;
    double target_sec = 0.0;
    bool too_short = false;
    bool too_long = false;
    std::vector<std::pair<std::size_t, std::size_t>> repeats;
    std::vector<std::size_t> factless;
    bool hook_restates_topic = false;
    std::vector<std::string> notes;
};
// A sentence reduced to its lower-case letters and digits, to see that two say the same.
std::string comparable_sentence(std::string_view sentence);
// The fact texts of a notes block: its "- (confidence) text" lines, star markers taken out.
std::vector<std::string> fact_lines(std::string_view notes);
// The topic a request names: its "USER IDEA: " line, else the angle of its research block.
std::string topic_of_notes(std::string_view request_text);
ScriptJudgement judge_script(const std::vector<std::string>& sentences, double target_sec, std::string_view notes,
                             std::string_view topic);
// True for the answer schema of the script critic (about, the five scores, unsupported, notes).
bool is_script_critique_schema(const Json& schema);
// A critique whose scores follow the script's measured faults: its length against the target,
// repeated sentences, sentences without a fact of the notes and an opening that restates the topic.
Json script_critique_answer(const Json& body);
// True for the answer schema of the research fact sheet (summary, angle, facts, core, conflicts).
bool is_research_fact_sheet_schema(const Json& schema);
// A fact sheet whose facts are the sentences of the request's dossier, cited by its numbers.
Json research_fact_sheet_answer(const Json& body);
// True for the answer schema of the video type choice (type from an enumeration, reason).
bool is_video_type_choice_schema(const Json& schema);
// The type the idea's keywords point to, with the keyword rules' reason.
Json video_type_choice_answer(const Json& body);
// True for the answer schema of the style bible (medium, mediumDesc, paletteHex, graphicsLook,
// heroWords among its properties).
bool is_style_bible_schema(const Json& schema);
// A style bible whose medium, look and period follow the request's topic, format and years.
Json style_bible_answer(const Json& body);
// True for the answer schema of the motion designers (scenes with id, visualMode and components
// of name, atWord, start, duration and propsJson).
bool is_motion_design_schema(const Json& schema);
// True for the answer schema of the one-off animation designer (plan, concept and code).
bool is_bespoke_design_schema(const Json& schema);
// A small script that sets the key words of the request's line on the element's stage.
Json bespoke_design_answer(const Json& body);
// True for the answer schema of the art director (score, ok and problems).
bool is_bespoke_review_schema(const Json& schema);
// Score 8 and ok for a review of six or more stills, lower without them.
Json bespoke_review_answer(const Json& body);
// Per scene of the request one component of the offered catalogue whose name or description
// shares words with the scene's narration (full-screen ones for scenes without footage), its
// props filled from the narration: numbers to counters, names to name cards.
Json motion_design_answer(const Json& body);
// True for the answer schema of the script writer (hooks, chosenHook, title, sections of text).
bool is_script_writer_schema(const Json& schema);
// A script whose sentences restate the research facts (or keep a rewrite's draft) at the target
// word count of the prompt.
Json script_writer_answer(const Json& body);
// True for the answer schema of the story script writer (focus, chain, title, sections of
// sentences with picture notes).
bool is_story_script_schema(const Json& schema);
// A story script made the same way, every sentence with its picture note and source kind.
Json story_script_answer(const Json& body);
// True for the answer schema of the retention review (the hook, flow, ending and clarity
// scores, betterHook, drops, verdict).
bool is_retention_review_schema(const Json& schema);
// A review scored from the same measured faults as the critic's, asking for a rewrite when it
// finds any, with a drop note on the longest section.
Json retention_review_answer(const Json& body);
// True for the answer schema of the language polish (sections of id and text only).
bool is_polish_schema(const Json& schema);
// The narration with only its punctuation changed.
Json polish_answer(const Json& body);
// True for the answer schema of a repair's picture description (exactly a text "prompt").
bool is_picture_prompt_schema(const Json& schema);
// The original description kept, with what the reviewer's complaint asks to see written out.
Json picture_prompt_answer(const Json& body);
// True for the answer schema of a replacement picture judgement (booleans fixed, readable and
// better, a text why).
bool is_picture_judgement_schema(const Json& schema);
// The verdict from the two attached stills' measured light against the complaint.
Json picture_judgement_answer(const Json& body);
// True for the answer schema of a section rewrite (a single text).
bool is_section_rewrite_schema(const Json& schema);
// The marked section rewritten as the instruction asks, from the script's own sentences.
Json section_rewrite_answer(const Json& body);
// The whole result of a research dossier (web search, no schema): the sentences of the pages
// in the prompt marked with their numbers, and the pages it says it searched; nothing for
// every other request.
std::optional<Json> research_dossier_result(const Json& body);
// The first sentence of a dossier written without any page to cite; a fact sheet made from such
// notes cites nothing and marks every fact uncertain.
inline constexpr std::string_view no_sources_notice =
    "No source pages were given and the search found nothing to cite, so these notes hold only what the request "
    "says.";
// The control paths of the queued text answers.
std::vector<Route> llm_control_routes();

// Image generation ("/v1/ai/image"): the body's check and price, and a PNG of the aspect asked
// for, opaque or on a transparent background.
Result<std::int64_t> image_price(const Json& body);
Result<Json> image_run(const Json& body, const JobTools& tools);
// The pixel size of a picture of that aspect ("1:1", "16:9", "9:16").
std::optional<std::pair<int, int>> image_size(std::string_view aspect, bool draft);
// "mismatching" for a cut-out request (a transparent one with an input picture) while tests
// have queued mismatching cut-outs, which it takes one of; empty otherwise.
std::string take_image_variant(Controls& controls, const Json& body);
// The control paths of the image kind.
std::vector<Route> image_control_routes();

// Speech ("/v1/ai/tts"): the body's check and price, and a WAV spoken by libespeak-ng with the
// time of every word; the catalogue of GET /v1/ai/voices.
Result<std::int64_t> tts_price(const Json& body);
Result<Json> tts_run(const Json& body, const JobTools& tools);
Json voice_catalogue_json();

// Music generation ("/v1/ai/music"): the body's check and price, and an MP3 of the length asked
// for with a beat and a chord made with ffmpeg from the prompt's tempo and mood.
Result<std::int64_t> music_price(const Json& body);
Result<Json> music_run(const Json& body, const JobTools& tools);

// Image to video: a short push-in over the request's still, priced per second.
Result<std::int64_t> video_price(const Json& body);
Result<Json> video_run(const Json& body, const JobTools& tools);

// Stock search ("/v1/assets/search", answered directly): the body's check (free of charge), and
// the candidates of a small catalogue with real files that match the queries' words.
Result<std::int64_t> stock_search_price(const Json& body);
Result<Json> stock_search_run(const Json& body, const JobTools& tools);

// Speech-to-text ("/v1/ai/transcribe"): the body's check and price (ceil(22 × durationSec /
// 3600) credits; a Tool error, answered 503, while the recogniser's model is missing), the words
// the offline recogniser hears in the chunk, the answers tests queued, oldest first, and their
// control paths.
Result<std::int64_t> transcribe_price(const Json& body);
Result<Json> transcribe_run(const Json& body, const JobTools& tools);
std::optional<Json> take_transcribe_answer(Controls& controls, const Json& body);
std::vector<Route> transcribe_control_routes();

// A scripted answer that replaces the service's own for matching requests.
struct Injection {
    std::optional<std::string> method;
    std::string path;  // exact, or a prefix when it ends in "*"
    int status = 500;
    std::optional<std::string> code;
    std::string message;
    std::optional<std::string> raw_body;  // sent as is: malformed or non-JSON replies
    std::optional<Json> json_body;        // sent instead of an error body
    std::string content_type = "text/html";
    int remaining = 1;
    bool pass_through = false;  // run the real handler first, then replace its reply
    int delay_ms = 0;           // wait this long (without holding the service) before answering
    bool delay_only = false;    // only the wait: the real handler's reply stands
};

// Test controls that are not part of the service's state and are never saved.
struct Controls {
    std::deque<JobScript> job_scripts;
    std::vector<Injection> injections;
    std::vector<Json> request_log;
    std::int64_t request_seq = 0;
    // Results queued by tests for the next text jobs of a purpose, oldest first.
    std::map<std::string, std::deque<Json>> llm_answers;
    // Results queued by tests for the next transcription jobs, oldest first.
    std::deque<Json> transcribe_answers;
    // Cut-outs still to answer with a redrawn subject that does not match the input picture.
    int mismatching_cutouts = 0;
};

struct Call;
// A route's handler.
using Handler = std::function<ApiReply(Call&)>;

// Who may call a route.
enum class Access { open, signed_in };

// One route. A "{}" segment in the pattern matches one non-empty segment.
struct Route {
    std::string method;
    std::string pattern;
    Access access = Access::open;
    Handler handler;
};

// The whole service: state, controls and routes behind one lock.
struct Service {
    std::mutex mu;
    State state;
    Controls controls;
    FileStore files;
    std::string seed;
    std::string base_url;
    // Where the stock libraries' files are served: base_url, or the same port under the files host.
    std::string media_url;
    std::optional<std::filesystem::path> state_file;
    std::function<void(std::string_view)> print;
    std::vector<Route> routes;
    // Counts resets, so that work done without the lock notices that its job is gone.
    std::uint64_t generation = 0;
    // Signalled whenever a job's handler returns, so that a repeated request waits for the
    // answer of the one it repeats.
    std::condition_variable job_computed;

    Service(std::string seed_text, std::function<void(std::string_view)> printer);
    // Runs one request through injections, routing, sign-in checks and the request log.
    ApiReply handle(ApiRequest& req);
    // Back to a fresh service (state, controls, files), keeping the seed and the routes.
    void reset_all();
    // Writes one line to the stand-in's standard output.
    void say(std::string_view line) const;
    // Records an e-mail: printed and kept in the mailbox.
    void send_mail(MailMessage m);
    // Writes the state file when one is given and the state changed.
    void save_if_dirty();
};

// One request in a handler: the service (locked), the request, its parsed body and, on
// signed-in routes, the caller.
struct Call {
    Service& svc;
    ApiRequest& req;
    std::unique_lock<std::mutex>& lock;
    Json body;  // null when the request had none
    std::string account_id;
    std::string session_id;

    State& st() { return svc.state; }
    // The caller's account; only on signed-in routes, and only while the lock is held.
    Account& account() { return *svc.state.account(account_id); }
};

// The routes of each area.
std::vector<Route> auth_routes();
std::vector<Route> account_routes();
std::vector<Route> job_routes();
std::vector<Route> control_routes();

// Sends an e-mail code for an account action ("verify", "reset" or "delete"), closing earlier
// codes of that kind; gives the request.
CodeRequest& send_account_code(Call& c, const Account& a, std::string kind, std::int64_t ttl_sec);

// Reads a JSON text field: nullopt when missing or not text.
std::optional<std::string> text_field(const Json& body, std::string_view key);
// A reply for a missing or invalid field.
ApiReply invalid(std::string_view message);
// A page of newest-first items: "cursor" is the seq to start at, "limit" 1 to 200 (default 50).
ApiReply paged(const ApiRequest& req, const std::vector<std::pair<std::int64_t, Json>>& newest_first);

}  // namespace qb::standin
