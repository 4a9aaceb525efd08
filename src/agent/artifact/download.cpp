#include "agent/artifact/download.hpp"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "agent/activity_log.hpp"
#include "agent/artifact/byte_ranges.hpp"
#include "agent/artifact/checksum.hpp"
#include "agent/artifact/partial_file.hpp"
#include "agent/artifact/piece_plan.hpp"
#include "agent/progress_line.hpp"
#include "agent/record_file.hpp"
#include "common/path_text.hpp"
#include "common/progress_text.hpp"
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
// The checksum reads back at most this much of what the connections wrote between two turns
// of the connections, so that they are never kept waiting long.
constexpr std::uint64_t kHashPerTurn = 16 << 20;
// ... and this much at a time once nothing else is left to do.
constexpr std::uint64_t kHashPerStep = 1 << 20;
// A piece taken this much further since its tries last started counting made progress: they
// start again.
constexpr std::uint64_t kProgress = 1 << 20;
// How often a download starts over because the file changed on the server, before it gives up.
constexpr int kMostStartsOver = 3;
constexpr std::chrono::milliseconds kLongestTurn{250};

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
  // Why this side stopped its answer to try again; curl hears only "stop". An answer stopped
  // without one was superseded, or `fatal_` says why.
  std::optional<Error> retry_cause;

  bool idle() const { return !transfer && !retry_at; }
};

std::string byte_text(std::uint64_t bytes) { return format_byte_count(bytes); }

std::string duration_text(std::chrono::milliseconds duration) {
  if (duration < std::chrono::seconds(1)) return std::to_string(duration.count()) + " ms";
  return std::to_string(std::chrono::round<std::chrono::seconds>(duration).count()) + " s";
}

class Download {
 public:
  Download(const DownloadJob& job, const DownloadTuning& tuning, HttpMulti multi, PartialFile file)
      : job_(job),
        tuning_(tuning),
        multi_(std::move(multi)),
        file_(std::move(file)),
        request_("GET " + job.url),
        verify_(job.sha256.has_value()),
        conns_(static_cast<std::size_t>(
            std::clamp(job.connections, kFewestConnections, kMostConnections))),
        write_buffer_(std::max(kSmallestWriteBuffer, kLargestWriteBuffer / conns_.size())) {}

  Result<DownloadOutcome> run();

 private:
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
  HttpTake on_head(std::size_t index, const HttpHead& head);
  HttpTake accept_range(Connection& conn, const HttpHead& head);
  HttpTake accept_whole(Connection& conn, const HttpHead& head);
  HttpTake on_data(std::size_t index, std::string_view data);
  void on_ended(HttpEnded& ended);
  void retry_later(Connection& conn, Error failure);
  void cancel_stale();
  bool note_validator(const HttpHead& head);

  // Ending an answer, or all of them.
  HttpTake stop(Error fatal);
  HttpTake stop_to_retry(Connection& conn, Error cause);
  void fail_request(Error cause);
  bool file_changed_too_often();

  // The file.
  Result<void> size_file();
  Result<void> flush(Connection& conn);
  void discard_data();
  void start_over(bool file_changed, bool without_ranges);
  void checkpoint();
  bool resumable() const;

  Result<DownloadOutcome> finish();
  Error gave_up(Error cause);

  const DownloadJob& job_;
  const DownloadTuning& tuning_;
  HttpMulti multi_;
  PartialFile file_;
  const std::string request_;  // "GET {url}": what a request's errors are about
  const bool verify_;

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
  PieceQueue queue_;
  std::optional<Error> fatal_;
  Clock::time_point last_checkpoint_ = Clock::now();
  std::optional<ProgressLine> own_progress_;
  ProgressLine* progress_ = nullptr;
};

bool Download::begin_resumed(const PartialRecord& record) {
  bool same = record.url == job_.url && record.sha256 == job_.sha256.value_or("") &&
              !record.validator.empty() && record.length > 0 && !record.ranges.ranges().empty();
  if (!same || !file_.keep(record)) return false;
  length_ = record.length;
  validator_ = record.validator;
  origin_ = record.origin;
  if (verify_ && !origin_.empty()) server_validators_[origin_] = validator_;
  std::vector<Piece> missing = file_.ranges().missing(length_);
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
  if (length_ == kUnknown || !file_.ranges().covers(length_)) return false;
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
      [this, index, launch](const HttpHead& head) {
        if (conns_[index].launch != launch) return HttpTake::Stop;
        return on_head(index, head);
      },
      [this, index, launch](std::string_view data) {
        if (conns_[index].launch != launch) return HttpTake::Stop;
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
  conn.retry_cause.reset();
  conn.launch = ++launches_;
  auto started = multi_.start(get, sink_for(index, conn.launch));
  if (!started) {
    fail_request(std::move(started).error());
    return;
  }
  conn.transfer = *started;
}

// Stops an answer, and with it the download, for `fatal`.
HttpTake Download::stop(Error fatal) {
  if (!fatal_) fatal_ = std::move(fatal);
  return HttpTake::Stop;
}

HttpTake Download::stop_to_retry(Connection& conn, Error cause) {
  conn.retry_cause = std::move(cause);
  return HttpTake::Stop;
}

// The download fails for what a request met.
void Download::fail_request(Error cause) { fatal_ = std::move(cause).context(request_); }

// Counts a start-over because the file changed on the server: true, failing the download,
// when that happened too often.
bool Download::file_changed_too_often() {
  if (++starts_over_ <= kMostStartsOver) return false;
  fail_request(Error("the file changed on the server " + std::to_string(kMostStartsOver) +
                     " times while it was downloaded"));
  return true;
}

HttpTake Download::on_head(std::size_t index, const HttpHead& head) {
  Connection& conn = conns_[index];
  if (conn.generation != generation_) return HttpTake::Stop;
  long status = head.status;
  if (status == 206) {
    if (conn.ranged) return accept_range(conn, head);
    // A part of the file where the whole was asked for: nothing to place it by.
    fail_request(Error("a partial answer to a request for the whole file"));
    return HttpTake::Stop;
  }
  if (status >= 200 && status <= 299) return accept_whole(conn, head);
  if (status == 416 && conn.ranged) {
    // Nothing there to give: the file shrank (when resuming), or is empty, or the server does
    // no ranges. The whole body, once, tells.
    start_over(length_ != kUnknown, true);
    return HttpTake::Stop;
  }
  Error error = http_status_error(status);
  if (status >= 500 && status <= 599) return stop_to_retry(conn, std::move(error));
  fail_request(std::move(error));
  return HttpTake::Stop;
}

HttpTake Download::accept_range(Connection& conn, const HttpHead& head) {
  auto range = parse_content_range(head.content_range);
  std::uint64_t total = range ? range->total : 0;
  std::uint64_t end = std::min(conn.asked_end, total);
  bool matches = range && range->first == conn.next && range->last + 1 == end &&
                 (length_ == kUnknown || total == length_);
  if (!matches) {
    // A server that answers ranges wrongly gets one connection and no ranges.
    server_ranges_ = ServerRanges::No;
    start_over(false, true);
    return HttpTake::Stop;
  }
  if (length_ == kUnknown) {
    length_ = total;
    validator_ = validator_of(head);
    origin_ = head.origin;
    note_validator(head);
    if (auto sized = size_file(); !sized) return stop(std::move(sized).error());
  } else if (note_validator(head)) {
    start_over(true, false);
    return HttpTake::Stop;
  }
  conn.piece.end = std::min(conn.piece.end, end);
  server_ranges_ = ServerRanges::Yes;
  if (!confirmed_ || whole_) {
    confirmed_ = true;
    whole_ = false;
    // The rest of the file goes to pieces: what no connection holds yet.
    ByteRanges taken = file_.ranges();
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
  return HttpTake::More;
}

// The whole body answers: a request without a range, a range the server ignores, or a file
// that changed since its validator (If-Range). This connection takes it from byte 0.
HttpTake Download::accept_whole(Connection& conn, const HttpHead& head) {
  std::string validator = validator_of(head);
  bool changed = note_validator(head);
  if (conn.ranged && !changed) server_ranges_ = ServerRanges::No;
  bool had_data = !file_.ranges().ranges().empty() || conn.next > 0 || length_ != kUnknown;
  if (had_data) {
    if (changed && file_changed_too_often()) return HttpTake::Stop;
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
    if (auto sized = size_file(); !sized) return stop(std::move(sized).error());
  }
  return HttpTake::More;
}

HttpTake Download::on_data(std::size_t index, std::string_view data) {
  Connection& conn = conns_[index];
  if (conn.generation != generation_) return HttpTake::Stop;
  std::uint64_t room = conn.piece.end == kUnknown ? data.size() : conn.piece.end - conn.next;
  data = data.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(room, data.size())));
  if (conn.buffer.capacity() < write_buffer_) conn.buffer.reserve(write_buffer_);
  if (conn.buffer.size() + data.size() > write_buffer_ && !flush(conn)) return HttpTake::Stop;
  conn.buffer.append(data);
  conn.next += data.size();
  if (conn.piece.end != kUnknown && conn.next >= conn.piece.end) {
    return flush(conn) ? HttpTake::Enough : HttpTake::Stop;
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
  if (!flush(conn)) return;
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
  if (std::holds_alternative<HttpStopped>(failure)) {
    if (conn.retry_cause) retry_later(conn, std::move(*std::exchange(conn.retry_cause, {})));
    return;
  }
  auto& transport = std::get<HttpFailure>(failure);
  if (transport.kind == HttpFailureKind::Build || transport.kind == HttpFailureKind::Refused) {
    fail_request(std::move(transport.error));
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
    fail_request(std::move(failure));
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
  if (job_.largest && length_ > *job_.largest) return fail(too_large_for(length_, *job_.largest));
  if (auto sized = file_.size(length_); !sized) return sized;
  progress_->set_total(length_);
  return {};
}

// Writes what a connection holds; a failure fails the download.
Result<void> Download::flush(Connection& conn) {
  auto written = file_.write(conn.next - conn.buffer.size(), conn.buffer);
  conn.buffer.clear();
  if (!written) fatal_ = written.error();
  return written;
}

// Forgets every byte of the partial: what comes next never mixes with what was there.
void Download::discard_data() {
  ++generation_;
  for (Connection& conn : conns_) {
    conn.buffer.clear();
    conn.retry_at.reset();
  }
  file_.discard();
  queue_ = {};
  confirmed_ = false;
  whole_ = false;
}

// Starts again from byte 0 on the first connection: with a range that asks for the length
// again, or, from a server whose ranges cannot be trusted, the whole body.
void Download::start_over(bool file_changed, bool without_ranges) {
  if (file_changed && file_changed_too_often()) return;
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

bool Download::resumable() const {
  return length_ != kUnknown && !validator_.empty() && server_ranges_ != ServerRanges::No &&
         !file_.ranges().ranges().empty();
}

// The record claims only bytes that reached the disk before it was written.
void Download::checkpoint() {
  last_checkpoint_ = Clock::now();
  for (Connection& conn : conns_) {
    if (conn.generation == generation_) (void)flush(conn);
  }
  if (!resumable()) return;
  file_.checkpoint({job_.url, job_.sha256.value_or(""), length_, validator_, {}, origin_});
}

Error Download::gave_up(Error cause) {
  for (Connection& conn : conns_) {
    if (conn.transfer) multi_.cancel(*conn.transfer);
    conn.transfer.reset();
  }
  checkpoint();
  // Kept is what a record names: without one, the next pull could not trust the bytes. A file
  // too large for its place has nothing to go on with.
  if (!resumable() || !file_.recorded() || cause.kind() == ErrorKind::DiskTooSmall) {
    file_.remove();
    return cause;
  }
  file_.close();
  return std::move(cause).context("download stopped with " + byte_text(*file_.recorded()) + " of " +
                                  byte_text(length_) + " kept in " + path_text(file_.path()) +
                                  "; run the same pull again to continue");
}

Result<DownloadOutcome> Download::run() {
  std::optional<PartialRecord> record = file_.earlier_record();
  if (!record || !begin_resumed(*record)) {
    if (auto emptied = file_.begin_empty(); !emptied) return pass_on(emptied);
    begin_fresh();
  } else {
    // What was kept stays for a pull with room for it.
    if (job_.largest && length_ > *job_.largest) return fail(too_large_for(length_, *job_.largest));
    (void)append_log("download resumed: " + job_.url + " at " + byte_text(file_.kept()) + " of " +
                     byte_text(length_));
  }

  progress_ = job_.progress;
  if (progress_ == nullptr)
    progress_ =
        &own_progress_.emplace(job_.what == DownloadOf::Image ? ProgressStep::DownloadingImage
                                                              : ProgressStep::DownloadingPe);
  if (length_ != kUnknown) progress_->set_total(length_);
  // What an earlier run left is no speed of this one.
  progress_->set_carried(file_.ranges().total());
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
      fail_request(Error("the download stopped with bytes missing"));
      break;
    }
    if (file_.behind()) wait = std::chrono::milliseconds(0);
    auto ended = multi_.run(wait);
    if (!ended) {
      fail_request(std::move(ended).error());
      break;
    }
    for (HttpEnded& one : *ended) on_ended(one);
    cancel_stale();
    if (auto hashed = file_.hash_behind(kHashPerTurn); !hashed) fatal_ = std::move(hashed).error();
    std::uint64_t buffered = 0;
    for (const Connection& conn : conns_) {
      if (conn.generation == generation_) buffered += conn.buffer.size();
    }
    progress_->set_done(file_.ranges().total() + buffered);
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
  DownloadOutcome outcome{false, file_.kept(), length_, ""};
  if (verify_) {
    if (file_.hashed() < length_) {
      ProgressLine verification(job_.what == DownloadOf::Image ? ProgressStep::VerifyingImage
                                                               : ProgressStep::VerifyingPe);
      verification.set_total(length_);
      verification.set_done(file_.hashed());
      while (file_.hashed() < length_) {
        if (auto hashed = file_.hash_behind(kHashPerStep); !hashed) {
          verification.finish();
          return fail(gave_up(std::move(hashed).error()));
        }
        verification.set_done(file_.hashed());
      }
      verification.finish();
    }
    outcome.sha256 = file_.digest();
    if (outcome.sha256 != *job_.sha256) {
      file_.remove();
      return fail(Error("sha256 mismatch for " + job_.url + ": expected " + *job_.sha256 +
                            ", got " + outcome.sha256,
                        ErrorKind::ChecksumMismatch));
    }
  }
  if (auto committed = file_.commit(job_.target); !committed) return pass_on(committed);
  return outcome;
}

}  // namespace

Error too_large_for(std::uint64_t length, std::uint64_t room) {
  return Error("the image (" + format_byte_count(length) + ") is larger than the disk it is for (" +
                   format_byte_count(room) + ")",
               ErrorKind::DiskTooSmall);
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
    ProgressLine hashing(job.what == DownloadOf::Image ? ProgressStep::HashingImage
                                                       : ProgressStep::HashingPe);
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
  auto file = PartialFile::open(job.target, job.sha256.has_value());
  if (!file) return pass_on(file);
  Download download(job, tuning, std::move(*multi), std::move(*file));
  return download.run();
}
