#include "agent/artifact/download.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "agent/activity_log.hpp"
#include "agent/artifact/byte_ranges.hpp"
#include "agent/artifact/checksum.hpp"
#include "agent/artifact/partial_record.hpp"
#include "agent/artifact/piece_plan.hpp"
#include "agent/progress_line.hpp"
#include "agent/record_file.hpp"
#include "common/path_text.hpp"
#include "common/progress_text.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "net/http_multi.hpp"
#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kUnknown = UINT64_MAX;
// What the first request of a fresh download with several connections asks for: enough to
// learn the length and whether the server does ranges, small enough to be no bottleneck.
constexpr std::uint64_t kFirstPiece = 1 << 20;
// A connection writes in pieces of this size or more: small writes are slow. One connection
// gets the most; sixteen of them stay within a few megabytes.
constexpr std::size_t kLargestWriteBuffer = 4 << 20;
constexpr std::size_t kSmallestWriteBuffer = 512 << 10;
// The checksum reads back what the connections wrote in pieces of this size, and at most this
// much between two turns of the connections, so that they are never kept waiting long.
constexpr std::size_t kHashChunk = 1 << 20;
constexpr std::uint64_t kHashPerTurn = 16 << 20;
// A piece taken this much further since its tries last started counting made progress: they
// start again.
constexpr std::uint64_t kProgress = 1 << 20;
// How often a download starts over because the file changed on the server, before it gives up.
constexpr int kMostStartsOver = 3;
constexpr std::chrono::milliseconds kLongestTurn{250};

// Why an answer was refused by the receiving side.
enum class Refusal { None, Retry, Fatal, Superseded };

enum class ServerRanges { Unknown, Yes, No };

struct Connection {
  std::optional<std::uint64_t> transfer;  // the request under way
  std::uint64_t launch = 0;               // which request that is: its answers' callbacks
                                          // carry it, and only the current one is heard
  std::uint64_t generation = 0;           // of the data its answer belongs to
  bool ranged = false;                    // that request asked for a range
  Piece piece{};                          // its bytes; piece.end kUnknown: to the body's end
  std::uint64_t asked_end = kUnknown;     // where the range asked for ended (a split moves
                                          // piece.end, not what the answer will say)
  std::uint64_t next = 0;                 // where the next byte received goes
  std::string buffer;                     // received, not yet written: ends at `next`
  std::uint64_t progress_mark = 0;        // where `next` stood when its tries last started
  int tries = 0;                          // tries without progress
  std::chrono::milliseconds waited{0};    // waited between them
  std::optional<Clock::time_point> retry_at;
  Refusal refusal = Refusal::None;

  bool idle() const { return !transfer && !retry_at; }
};

std::string byte_text(std::uint64_t bytes) { return format_byte_count(bytes); }

std::string duration_text(std::chrono::milliseconds duration) {
  if (duration < std::chrono::seconds(1)) return std::to_string(duration.count()) + " ms";
  return std::to_string(std::chrono::round<std::chrono::seconds>(duration).count()) + " s";
}

class Download {
 public:
  Download(const DownloadJob& job, const DownloadTuning& tuning, HttpMulti multi)
      : job_(job),
        tuning_(tuning),
        multi_(std::move(multi)),
        partial_(partial_path(job.target)),
        record_(partial_record_path(job.target)),
        verify_(job.sha256.has_value()),
        conns_(static_cast<std::size_t>(
            std::clamp(job.connections, kFewestConnections, kMostConnections))),
        write_buffer_(std::max(kSmallestWriteBuffer, kLargestWriteBuffer / conns_.size())) {}

  Result<DownloadOutcome> run();

 private:
  Result<void> open_partial();
  void begin_fresh();
  bool begin_resumed(const PartialRecord& record);
  bool finished() const;

  // Requests.
  void launch_ready();
  void launch(std::size_t index);
  void relaunch_after_failure(std::size_t index);
  bool give_work(std::size_t index);
  HttpBodySink sink_for(std::size_t index, std::uint64_t launch);

  // Answers.
  Result<void> on_head(std::size_t index, const HttpHead& head);
  Result<void> accept_range(Connection& conn, const HttpHead& head);
  Result<void> accept_whole(Connection& conn, const HttpHead& head);
  Result<HttpTake> on_data(std::size_t index, std::string_view data);
  void on_ended(HttpEnded& ended);
  void retry_later(Connection& conn, Error failure);
  void cancel_stale();
  bool note_validator(const HttpHead& head);

  // The file.
  Result<void> size_file();
  Result<void> flush(Connection& conn);
  void discard_data();
  void start_over(bool file_changed, bool without_ranges);
  Result<void> hash_behind(std::uint64_t budget);
  void checkpoint();
  bool resumable() const;
  void remove_partial();
  Error refuse(Connection& conn, Refusal refusal, Error error);

  Result<DownloadOutcome> finish();
  Error gave_up(Error cause);

  const DownloadJob& job_;
  const DownloadTuning& tuning_;
  HttpMulti multi_;
  const fs::path partial_, record_;
  const bool verify_;
  std::optional<platform::File> file_;

  std::vector<Connection> conns_;
  const std::size_t write_buffer_;
  std::uint64_t generation_ = 0;
  std::uint64_t launches_ = 0;
  std::vector<std::uint64_t> orphans_;  // transfers of a start-over, to be cancelled
  std::uint64_t length_ = kUnknown;
  std::string validator_;  // the first answer's: the record keeps it
  std::string origin_;     // ... and the server that sent it
  // With a checksum, each server's own validator: mirrors behind one address may have their
  // own for the same bytes, and the checksum decides in the end.
  std::map<std::string, std::string> server_validators_;
  ServerRanges server_ranges_ = ServerRanges::Unknown;
  bool confirmed_ = false;   // a range answer of this run matched the length and validator
  bool whole_ = false;       // one connection takes the whole body, without ranges
  bool whole_done_ = false;  // ... and it ended
  int starts_over_ = 0;
  ByteRanges ranges_;  // written to the file
  PieceQueue queue_;
  Sha256 hash_;
  std::uint64_t hashed_ = 0;
  std::unique_ptr<char[]> hash_buffer_;
  std::optional<Error> fatal_;
  std::uint64_t kept_ = 0;
  std::optional<std::uint64_t> recorded_;  // bytes the record on disk names, when there is one
  Clock::time_point last_checkpoint_ = Clock::now();
  std::optional<ProgressLine> own_progress_;
  ProgressLine* progress_ = nullptr;
};

Result<void> Download::open_partial() {
  auto file = platform::File::open_for_update(partial_);
  if (!file) {
    // Not ours to write through (a link, another user's file): out of the way, then ours.
    std::error_code ignored;
    fs::remove(partial_, ignored);
    file = platform::File::open_for_update(partial_);
  }
  if (!file) return pass_on(file);
  file_.emplace(std::move(*file));
  return {};
}

bool Download::begin_resumed(const PartialRecord& record) {
  bool same = record.url == job_.url && record.sha256 == job_.sha256.value_or("") &&
              !record.validator.empty() && record.length > 0 && !record.ranges.ranges().empty();
  auto size = file_->size();
  if (!same || !size || *size != record.length) return false;
  length_ = record.length;
  validator_ = record.validator;
  origin_ = record.origin;
  if (verify_ && !origin_.empty()) server_validators_[origin_] = validator_;
  ranges_ = record.ranges;
  kept_ = ranges_.total();
  recorded_ = kept_;
  std::vector<Piece> missing = ranges_.missing(length_);
  std::uint64_t total = 0;
  for (const Piece& gap : missing) total += gap.size();
  queue_ = PieceQueue(std::move(missing), piece_size_for(total, static_cast<int>(conns_.size())));
  // The first piece asks whether the file is still the one the record describes.
  if (auto piece = queue_.take()) {
    Connection& first = conns_[0];
    first.piece = *piece;
    first.next = piece->begin;
    first.progress_mark = piece->begin;
    first.ranged = true;
    first.retry_at = Clock::now();
  }
  return true;
}

void Download::begin_fresh() {
  Connection& first = conns_[0];
  first.ranged = true;
  first.piece = {0, conns_.size() == 1 ? kUnknown : kFirstPiece};
  first.next = 0;
  first.retry_at = Clock::now();
}

bool Download::finished() const {
  if (whole_done_) return true;
  if (length_ == kUnknown || !ranges_.covers(length_)) return false;
  return std::none_of(conns_.begin(), conns_.end(), [&](const Connection& conn) {
    return conn.generation == generation_ && !conn.buffer.empty();
  });
}

void Download::launch_ready() {
  auto now = Clock::now();
  for (std::size_t i = 0; i < conns_.size() && !fatal_; ++i) {
    Connection& conn = conns_[i];
    if (conn.transfer) continue;
    if (conn.retry_at) {
      if (now < *conn.retry_at) continue;
      conn.retry_at.reset();
      relaunch_after_failure(i);
    } else if (confirmed_ && !whole_ && give_work(i)) {
      launch(i);
    }
  }
}

// A connection goes on where its piece stopped. The whole body without ranges can go on only
// as a range of a file with a length and validator; else it starts again from its beginning.
void Download::relaunch_after_failure(std::size_t index) {
  Connection& conn = conns_[index];
  if (!conn.ranged && conn.next > 0) {
    if (length_ != kUnknown && !validator_.empty() && server_ranges_ != ServerRanges::No) {
      conn.ranged = true;
      conn.piece.end = length_;
    } else {
      discard_data();
      conn.next = 0;
    }
  }
  launch(index);
}

bool Download::give_work(std::size_t index) {
  Connection& conn = conns_[index];
  if (auto piece = queue_.take()) {
    conn.piece = *piece;
  } else {
    std::vector<PieceUnderWay> under_way;
    std::vector<std::size_t> owners;
    for (std::size_t i = 0; i < conns_.size(); ++i) {
      const Connection& other = conns_[i];
      if (other.transfer && other.generation == generation_ && other.piece.end != kUnknown) {
        under_way.push_back({other.next, other.piece.end});
        owners.push_back(i);
      }
    }
    auto split = choose_split(under_way);
    if (!split) return false;
    Connection& victim = conns_[owners[split->index]];
    conn.piece = {split->at, victim.piece.end};
    victim.piece.end = split->at;
  }
  conn.next = conn.piece.begin;
  conn.progress_mark = conn.next;
  conn.ranged = true;
  conn.tries = 0;
  conn.waited = {};
  return true;
}

// The callbacks of one request: once the connection has gone on to another request (a
// start-over, a cancel), whatever this one still delivers is dropped.
HttpBodySink Download::sink_for(std::size_t index, std::uint64_t launch) {
  return HttpBodySink{
      [this, index, launch](const HttpHead& head) -> Result<void> {
        if (conns_[index].launch != launch) return fail("superseded");
        return on_head(index, head);
      },
      [this, index, launch](std::string_view data) -> Result<HttpTake> {
        if (conns_[index].launch != launch) return HttpTake::Enough;
        return on_data(index, data);
      },
  };
}

void Download::launch(std::size_t index) {
  Connection& conn = conns_[index];
  HttpGet get{job_.url};
  if (conn.ranged) {
    get.range = HttpGet::Range{conn.next};
    if (conn.piece.end != kUnknown) get.range->last = conn.piece.end - 1;
    // With a checksum the request may land on a mirror with its own validator, which would
    // answer the whole file: the validators are compared afterwards, server by server.
    if (!verify_) get.if_range = validator_;
  }
  conn.generation = generation_;
  conn.asked_end = conn.ranged ? conn.piece.end : kUnknown;
  conn.refusal = Refusal::None;
  conn.launch = ++launches_;
  auto started = multi_.start(get, sink_for(index, conn.launch));
  if (!started) {
    fatal_ = std::move(started).error().context("GET " + job_.url);
    return;
  }
  conn.transfer = *started;
}

Error Download::refuse(Connection& conn, Refusal refusal, Error error) {
  conn.refusal = refusal;
  return error;
}

Result<void> Download::on_head(std::size_t index, const HttpHead& head) {
  Connection& conn = conns_[index];
  if (conn.generation != generation_) return fail(refuse(conn, Refusal::Superseded, Error("")));
  long status = head.status;
  if (status == 206) {
    if (conn.ranged) return accept_range(conn, head);
    // A part of the file where the whole was asked for: nothing to place it by.
    fatal_ = Error("a partial answer to a request for the whole file").context("GET " + job_.url);
    return fail(refuse(conn, Refusal::Fatal, *fatal_));
  }
  if (status >= 200 && status <= 299) return accept_whole(conn, head);
  if (status == 416 && conn.ranged) {
    // Nothing there to give: the file shrank (when resuming), or is empty, or the server does
    // no ranges. The whole body, once, tells.
    start_over(length_ != kUnknown, true);
    return fail(refuse(conn, Refusal::Superseded, Error("")));
  }
  Error error(http_status_message(status));
  if (status >= 500 && status <= 599) return fail(refuse(conn, Refusal::Retry, std::move(error)));
  error = std::move(error).context("GET " + job_.url);
  fatal_ = error;
  return fail(refuse(conn, Refusal::Fatal, std::move(error)));
}

Result<void> Download::accept_range(Connection& conn, const HttpHead& head) {
  auto range = parse_content_range(head.content_range);
  std::uint64_t total = range ? range->total : 0;
  std::uint64_t end = std::min(conn.asked_end, total);
  bool matches = range && range->first == conn.next && range->last + 1 == end &&
                 (length_ == kUnknown || total == length_);
  if (!matches) {
    // A server that answers ranges wrongly gets one connection and no ranges.
    server_ranges_ = ServerRanges::No;
    start_over(false, true);
    return fail(refuse(conn, Refusal::Superseded, Error("")));
  }
  if (length_ == kUnknown) {
    length_ = total;
    validator_ = validator_of(head);
    origin_ = head.origin;
    note_validator(head);
    if (auto sized = size_file(); !sized) {
      fatal_ = sized.error();
      return fail(refuse(conn, Refusal::Fatal, std::move(sized).error()));
    }
  } else if (note_validator(head)) {
    start_over(true, false);
    return fail(refuse(conn, Refusal::Superseded, Error("")));
  }
  conn.piece.end = std::min(conn.piece.end, end);
  server_ranges_ = ServerRanges::Yes;
  if (!confirmed_ || whole_) {
    confirmed_ = true;
    whole_ = false;
    // The rest of the file goes to pieces: what no connection holds yet.
    ByteRanges taken = ranges_;
    for (const Connection& other : conns_) {
      if (other.generation == generation_ && (other.transfer || other.retry_at) &&
          other.piece.end != kUnknown) {
        taken.add(other.next - other.buffer.size(), other.piece.end);
      }
    }
    std::vector<Piece> missing = taken.missing(length_);
    std::uint64_t left = 0;
    for (const Piece& gap : missing) left += gap.size();
    queue_ = PieceQueue(std::move(missing), piece_size_for(left, static_cast<int>(conns_.size())));
  }
  return {};
}

// The whole body answers: a request without a range, a range the server ignores, or a file
// that changed since its validator (If-Range). This connection takes it from byte 0.
Result<void> Download::accept_whole(Connection& conn, const HttpHead& head) {
  std::string validator = validator_of(head);
  bool changed = note_validator(head);
  if (conn.ranged && !changed) server_ranges_ = ServerRanges::No;
  bool had_data = !ranges_.ranges().empty() || conn.next > 0 || length_ != kUnknown;
  if (had_data) {
    if (changed && ++starts_over_ > kMostStartsOver) {
      fatal_ = Error("the file changed on the server " + std::to_string(kMostStartsOver) +
                     " times while it was downloaded")
                   .context("GET " + job_.url);
      return fail(refuse(conn, Refusal::Fatal, *fatal_));
    }
    discard_data();
    conn.generation = generation_;
  }
  length_ = head.length ? *head.length : kUnknown;
  if (changed) server_validators_.clear();
  validator_ = validator;
  origin_ = head.origin;
  note_validator(head);
  whole_ = true;
  confirmed_ = false;
  queue_ = {};
  conn.ranged = false;
  conn.piece = {0, length_};
  conn.next = 0;
  if (length_ != kUnknown) {
    if (auto sized = size_file(); !sized) {
      fatal_ = sized.error();
      return fail(refuse(conn, Refusal::Fatal, std::move(sized).error()));
    }
  }
  return {};
}

Result<HttpTake> Download::on_data(std::size_t index, std::string_view data) {
  Connection& conn = conns_[index];
  if (conn.generation != generation_) return HttpTake::Enough;
  std::uint64_t room = conn.piece.end == kUnknown ? data.size() : conn.piece.end - conn.next;
  data = data.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(room, data.size())));
  if (conn.buffer.capacity() < write_buffer_) conn.buffer.reserve(write_buffer_);
  if (conn.buffer.size() + data.size() > write_buffer_) {
    if (auto flushed = flush(conn); !flushed) {
      return fail(refuse(conn, Refusal::Fatal, std::move(flushed).error()));
    }
  }
  conn.buffer.append(data);
  conn.next += data.size();
  if (conn.piece.end != kUnknown && conn.next >= conn.piece.end) {
    if (auto flushed = flush(conn); !flushed) {
      return fail(refuse(conn, Refusal::Fatal, std::move(flushed).error()));
    }
    return HttpTake::Enough;
  }
  return HttpTake::More;
}

void Download::on_ended(HttpEnded& ended) {
  auto found = std::find_if(conns_.begin(), conns_.end(),
                            [&](const Connection& conn) { return conn.transfer == ended.id; });
  if (found == conns_.end()) return;
  Connection& conn = *found;
  conn.transfer.reset();
  if (conn.generation != generation_) {
    conn.buffer.clear();
    return;
  }
  if (auto flushed = flush(conn); !flushed) {
    fatal_ = std::move(flushed).error();
    return;
  }
  if (ended.result) {
    if (conn.piece.end == kUnknown) {
      // The whole body of a length never announced.
      length_ = conn.next;
      whole_done_ = true;
      return;
    }
    if (conn.next >= conn.piece.end) {
      if (whole_) whole_done_ = true;
      return;  // idle: more work comes with the next turn
    }
    retry_later(conn,
                Error("the answer ended " + byte_text(conn.piece.end - conn.next) + " short"));
    return;
  }
  auto& failure = ended.result.error();
  if (auto* refused = std::get_if<HttpSinkFailure>(&failure)) {
    if (conn.refusal == Refusal::Retry) retry_later(conn, std::move(refused->error));
    return;  // superseded, or fatal_ already says why
  }
  auto& transport = std::get<HttpFailure>(failure);
  if (transport.kind == HttpFailureKind::Build || transport.kind == HttpFailureKind::Refused) {
    fatal_ = std::move(transport.error).context("GET " + job_.url);
    return;
  }
  retry_later(conn, std::move(transport.error));
}

// A connection that keeps making progress is tried again for as long as it does; one that
// does not gives up after its tries or its time, whichever ends first.
void Download::retry_later(Connection& conn, Error failure) {
  if (conn.next >= conn.progress_mark + kProgress) {
    conn.progress_mark = conn.next;
    conn.tries = 0;
    conn.waited = {};
  }
  ++conn.tries;
  auto wait = tuning_.first_retry_wait;
  for (int i = 1; i < conn.tries && wait < tuning_.longest_retry_wait; ++i) wait *= 4;
  wait = std::min(wait, tuning_.longest_retry_wait);
  std::string limit;
  if (conn.tries >= tuning_.tries_per_piece) {
    limit = std::to_string(conn.tries) + " tries without progress";
  } else if (conn.waited + wait > tuning_.most_waiting) {
    limit = duration_text(tuning_.most_waiting) + " of waiting without progress";
  }
  if (!limit.empty()) {
    fatal_ = std::move(failure).context("GET " + job_.url);
    if (conn.tries > 1) fatal_ = std::move(*fatal_).context("gave up after " + limit);
    return;
  }
  conn.waited += wait;
  conn.retry_at = Clock::now() + wait;
}

void Download::cancel_stale() {
  for (std::uint64_t orphan : orphans_) multi_.cancel(orphan);
  orphans_.clear();
  for (Connection& conn : conns_) {
    if (conn.transfer && conn.generation != generation_) {
      multi_.cancel(*conn.transfer);
      conn.transfer.reset();
      conn.buffer.clear();
    }
  }
}

// Takes `head`'s validator as its server's: true when it differs from the one that server gave
// before (without a checksum: from the file's first one), which means the file changed.
bool Download::note_validator(const HttpHead& head) {
  std::string validator = validator_of(head);
  if (!verify_) return !validator_.empty() && validator != validator_;
  auto [known, first] = server_validators_.emplace(head.origin, validator);
  return !first && known->second != validator;
}

Result<void> Download::size_file() {
  std::uint64_t needed = length_ - std::min(length_, ranges_.total());
  auto free = platform::free_space(partial_.parent_path());
  if (free && *free < needed) {
    return fail("not enough room for " + path_text(partial_) + ": " + byte_text(needed) +
                " more needed, " + byte_text(*free) + " free");
  }
  auto sized = file_->set_length(length_);
  if (!sized) return with_context(std::move(sized), "size " + path_text(partial_));
  progress_->set_total(length_);
  return {};
}

Result<void> Download::flush(Connection& conn) {
  if (conn.buffer.empty()) return {};
  std::uint64_t at = conn.next - conn.buffer.size();
  auto written = file_->write_at(at, conn.buffer);
  if (!written) {
    conn.buffer.clear();
    fatal_ = Error(written.error()).context("write " + path_text(partial_));
    return fail(*fatal_);
  }
  ranges_.add(at, conn.next);
  // The piece at the front of the prefix is hashed on its way to the disk: no reading back.
  if (verify_ && at == hashed_) {
    hash_.update(conn.buffer);
    hashed_ = conn.next;
  }
  conn.buffer.clear();
  return {};
}

// Forgets every byte of the partial: what comes next never mixes with what was there.
void Download::discard_data() {
  ++generation_;
  for (Connection& conn : conns_) {
    conn.buffer.clear();
    conn.retry_at.reset();
  }
  ranges_.clear();
  queue_ = {};
  confirmed_ = false;
  whole_ = false;
  hash_ = Sha256();
  hashed_ = 0;
  kept_ = 0;
  (void)file_->set_length(0);
  std::error_code ignored;
  fs::remove(record_, ignored);
  recorded_.reset();
}

// Starts again from byte 0 on the first connection: with a range that asks for the length
// again, or, from a server whose ranges cannot be trusted, the whole body.
void Download::start_over(bool file_changed, bool without_ranges) {
  if (file_changed && ++starts_over_ > kMostStartsOver) {
    fatal_ = Error("the file changed on the server " + std::to_string(kMostStartsOver) +
                   " times while it was downloaded")
                 .context("GET " + job_.url);
    return;
  }
  discard_data();
  length_ = kUnknown;
  validator_.clear();
  origin_.clear();
  server_validators_.clear();
  // Requests still under way are cancelled once the callbacks return (curl cannot from inside
  // them); until then their connection's next request no longer hears them.
  for (Connection& conn : conns_) {
    if (conn.transfer) orphans_.push_back(*conn.transfer);
    conn = Connection{.launch = conn.launch};
  }
  if (without_ranges || server_ranges_ == ServerRanges::No) {
    Connection& first = conns_[0];
    first.ranged = false;
    first.piece = {0, kUnknown};
    first.retry_at = Clock::now();
  } else {
    begin_fresh();
  }
}

Result<void> Download::hash_behind(std::uint64_t budget) {
  if (!verify_) return {};
  std::uint64_t end = ranges_.prefix_end();
  if (hashed_ < end && !hash_buffer_) hash_buffer_ = std::make_unique<char[]>(kHashChunk);
  while (hashed_ < end && budget > 0) {
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>({end - hashed_, kHashChunk, budget}));
    auto got = file_->read_at(hashed_, hash_buffer_.get(), want);
    if (!got) return with_context(std::move(got), "read " + path_text(partial_));
    if (*got == 0)
      return fail("read " + path_text(partial_) + ": the file is shorter than written");
    hash_.update(hash_buffer_.get(), *got);
    hashed_ += *got;
    budget -= std::min<std::uint64_t>(budget, *got);
  }
  return {};
}

bool Download::resumable() const {
  return length_ != kUnknown && !validator_.empty() && server_ranges_ != ServerRanges::No &&
         !ranges_.ranges().empty();
}

// The record claims only bytes that reached the disk before it was written.
void Download::checkpoint() {
  last_checkpoint_ = Clock::now();
  for (Connection& conn : conns_) {
    if (conn.generation == generation_) (void)flush(conn);
  }
  if (!resumable() || !file_->sync_data()) return;
  PartialRecord record{job_.url, job_.sha256.value_or(""), length_, validator_, ranges_, origin_};
  if (platform::write_file_atomic(record_, record_json(record))) {
    recorded_ = record.ranges.first(kMostRecordedRanges).total();
  }
}

void Download::remove_partial() {
  if (file_) (void)file_->close();
  std::error_code ignored;
  fs::remove(partial_, ignored);
  fs::remove(record_, ignored);
}

Error Download::gave_up(Error cause) {
  for (Connection& conn : conns_) {
    if (conn.transfer) multi_.cancel(*conn.transfer);
    conn.transfer.reset();
  }
  checkpoint();
  // Kept is what a record names: without one, the next pull could not trust the bytes.
  if (!resumable() || !recorded_) {
    remove_partial();
    return cause;
  }
  (void)file_->close();
  return std::move(cause).context("download stopped with " + byte_text(*recorded_) + " of " +
                                  byte_text(length_) + " kept in " + path_text(partial_) +
                                  "; run the same pull again to continue");
}

Result<DownloadOutcome> Download::run() {
  if (auto opened = open_partial(); !opened) return pass_on(opened);
  std::optional<PartialRecord> record;
  if (auto text = platform::read_small_file(record_, kLargestRecord)) {
    if (auto parsed = parse_record(*text)) record = std::move(*parsed);
  }
  if (!record || !begin_resumed(*record)) {
    std::error_code ignored;
    fs::remove(record_, ignored);
    if (auto emptied = file_->set_length(0); !emptied) {
      return with_context(std::move(emptied), "size " + path_text(partial_));
    }
    begin_fresh();
  } else {
    (void)append_log("download resumed: " + job_.url + " at " + byte_text(kept_) + " of " +
                     byte_text(length_));
  }

  progress_ = job_.progress;
  if (progress_ == nullptr) progress_ = &own_progress_.emplace("downloading " + job_.what);
  if (length_ != kUnknown) progress_->set_total(length_);
  while (!finished() && !fatal_) {
    launch_ready();
    if (fatal_) break;
    auto now = Clock::now();
    std::chrono::milliseconds wait = kLongestTurn;
    bool pending = false;
    for (const Connection& conn : conns_) {
      if (conn.transfer) pending = true;
      if (conn.retry_at) {
        pending = true;
        auto until = std::chrono::ceil<std::chrono::milliseconds>(*conn.retry_at - now);
        wait = std::clamp(until, std::chrono::milliseconds(0), wait);
      }
    }
    if (!pending) {
      fatal_ = Error("the download stopped with bytes missing").context("GET " + job_.url);
      break;
    }
    if (verify_ && hashed_ < ranges_.prefix_end()) wait = std::chrono::milliseconds(0);
    auto ended = multi_.run(wait);
    if (!ended) {
      fatal_ = std::move(ended).error().context("GET " + job_.url);
      break;
    }
    for (HttpEnded& one : *ended) on_ended(one);
    cancel_stale();
    if (auto hashed = hash_behind(kHashPerTurn); !hashed) fatal_ = std::move(hashed).error();
    std::uint64_t buffered = 0;
    for (const Connection& conn : conns_) {
      if (conn.generation == generation_) buffered += conn.buffer.size();
    }
    progress_->set_done(ranges_.total() + buffered);
    if (Clock::now() - last_checkpoint_ >= tuning_.checkpoint_every) checkpoint();
  }
  progress_->finish();
  if (fatal_) return fail(gave_up(std::move(*fatal_)));
  return finish();
}

Result<DownloadOutcome> Download::finish() {
  for (Connection& conn : conns_) {
    if (conn.transfer) multi_.cancel(*conn.transfer);
    conn.transfer.reset();
  }
  DownloadOutcome outcome{false, kept_, length_, ""};
  if (verify_) {
    if (hashed_ < length_) {
      ProgressLine verification("verifying " + job_.what);
      verification.set_total(length_);
      verification.set_done(hashed_);
      while (hashed_ < length_) {
        if (auto hashed = hash_behind(kHashChunk); !hashed) {
          verification.finish();
          return fail(gave_up(std::move(hashed).error()));
        }
        verification.set_done(hashed_);
      }
      verification.finish();
    }
    auto digest = hash_.finish();
    outcome.sha256 = to_hex(digest.data(), digest.size());
    if (outcome.sha256 != *job_.sha256) {
      remove_partial();
      return fail("sha256 mismatch for " + job_.url + ": expected " + *job_.sha256 + ", got " +
                  outcome.sha256);
    }
  }
  // The file that was written and hashed is the one that takes the target's name, whatever
  // was put at the partial's path meanwhile (that one is no partial of ours: it goes).
  auto moved = file_->rename_to(partial_, job_.target);
  if (!moved) {
    return with_context(std::move(moved),
                        "rename " + path_text(partial_) + " to " + path_text(job_.target));
  }
  if (!*moved) {
    remove_partial();
    return fail("rename " + path_text(partial_) + " to " + path_text(job_.target) +
                ": another file took its place while it was downloaded");
  }
  std::error_code ignored;
  fs::remove(record_, ignored);
  if (auto closed = file_->close(); !closed) {
    fs::remove(job_.target, ignored);
    return with_context(std::move(closed), "write " + path_text(job_.target));
  }
  return outcome;
}

}  // namespace

fs::path partial_path(const fs::path& target) {
  fs::path partial = target;
  partial += ".part";
  return partial;
}

fs::path partial_record_path(const fs::path& target) {
  fs::path record = target;
  record += ".part.json";
  return record;
}

Result<DownloadOutcome> download_verified(const DownloadJob& job, const DownloadTuning& tuning) {
  fs::path parent = job.target.parent_path();
  if (!parent.empty()) {
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) return fail(Error(error.message()).context("create " + path_text(parent)));
  }
  if (job.sha256 && file_exists(job.target)) {
    // Already there and right: the common case of an install after a download.
    ProgressLine hashing("hashing " + job.what);
    auto checksum = sha256_file(job.target, &hashing);
    hashing.finish();
    if (checksum && *checksum == *job.sha256) {
      std::error_code ignored;
      fs::remove(partial_path(job.target), ignored);
      fs::remove(partial_record_path(job.target), ignored);
      return DownloadOutcome{true, 0, 0, *checksum};
    }
  }
  auto multi = HttpMulti::build(tuning.head_timeout, tuning.idle_timeout);
  if (!multi) return with_context(std::move(multi), "build http client");
  Download download(job, tuning, std::move(*multi));
  return download.run();
}
