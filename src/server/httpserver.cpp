#include "server/httpserver.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/io.h"
#include "server/wire.h"
#include "store/log.h"

namespace vorda {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

// Threads that only move bytes between sockets and buffers.
constexpr int kIOThreads = 2;
// Threads that run the handler chain. Handlers wait for the global lock one
// after another, so this bounds how many requests can queue there, not how
// many connections are served.
constexpr int kWorkers = 64;
// Largest request head; browsers send a few kilobytes at most.
constexpr uint32_t kHeadLimit = 64 * 1024;
// Most fields a head may have. Each costs the parser and the request far
// more than its bytes (a 64 KiB head of tiny fields would hold megabytes
// for as long as its body takes); browsers and the tunnel tools send a few
// dozen.
constexpr size_t kMaxFields = 100;
// Bytes asked for while waiting for the first byte of a request.
constexpr size_t kFirstRead = 4096;
// Most a connection's read buffer holds: a whole head, and at once the
// whole of a chunk's header line or of the trailer section, which the
// parser reads only when it has them whole. A longer one is refused rather
// than gathered.
constexpr size_t kReadLimit = kHeadLimit + kFirstRead;
// A body is reserved up to this much in advance of its bytes arriving, so
// a declared length alone costs no memory.
constexpr size_t kReserveAhead = 1 << 20;

// After a reply that closes the connection, what the client still sends is
// read and dropped while it keeps coming (a pause as long as a head may
// take ends it: a busy machine can hold a sender back for seconds), up to
// this much and within the time a body of that size is allowed, so that
// closing with unread bytes does not reset the connection before the reply
// is read: a client that sends a body too large whole before it reads (a
// browser uploading a file) is told why.
constexpr size_t kLingerBytes = 64u << 20;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

Response errorReply(int status, const std::string& message) {
  Response r;
  writeErr(r, status, message);
  return r;
}

// A body the engine cannot take, refused as a route refuses a body it
// cannot read.
Response badBody(const std::string& why) {
  Response r;
  try {
    refuseBody(why);
  } catch (const ApiErr& e) {
    writeRefusal(r, e);
  }
  return r;
}

// Whether the body's coding is one this engine reads: none (a length, or
// no body), or exactly "chunked". Any other is refused, not skipped: read
// as no body, the body's bytes would run as the next request, which a proxy
// in front (the tunnel's) does not see as one.
bool readableCoding(const bhttp::request_header<>& msg) {
  bool named = false;
  size_t codings = 0, chunked = 0;
  for (const auto& f : msg) {
    if (f.name() != bhttp::field::transfer_encoding) continue;
    named = true;
    for (auto coding : bhttp::token_list(f.value())) {
      ++codings;
      chunked += beast::iequals(coding, "chunked");
    }
  }
  // HTTP/1.0 has no codings: such a head is framed in a way no peer agrees on.
  return !named || (msg.version() >= 11 && codings == 1 && chunked == 1);
}

// The bodies being read by every server of the process, oldest first.
class BodyBudget {
 public:
  struct Entry {
    std::function<void()> drop;  // tells the connection to give up its body
    size_t held = 0;
    bool dropped = false;
  };
  using Ticket = std::list<Entry>::iterator;

  static BodyBudget& get() {
    static BodyBudget b;
    return b;
  }

  void setLimit(size_t bytes) {
    std::lock_guard<std::mutex> g(mu_);
    limit_ = bytes ? bytes : kBodyBudget;
  }

  size_t held() {
    std::lock_guard<std::mutex> g(mu_);
    return total_;
  }

  Ticket open(std::function<void()> drop) {
    std::lock_guard<std::mutex> g(mu_);
    return entries_.insert(entries_.end(), Entry{std::move(drop)});
  }

  void close(Ticket t) {
    std::lock_guard<std::mutex> g(mu_);
    if (!t->dropped) total_ -= t->held;
    entries_.erase(t);
  }

  // Counts n more bytes held by t; past the budget the oldest other bodies
  // are dropped until it fits again.
  void add(Ticket t, size_t n) {
    std::vector<std::function<void()>> drops;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (t->dropped) return;
      t->held += n;
      total_ += n;
      for (auto it = entries_.begin(); total_ > limit_ && it != entries_.end(); ++it) {
        if (it == t || it->dropped || it->held == 0) continue;
        it->dropped = true;
        total_ -= it->held;
        drops.push_back(it->drop);
      }
    }
    for (auto& d : drops) d();
  }

 private:
  std::mutex mu_;
  std::list<Entry> entries_;
  size_t total_ = 0;
  size_t limit_ = kBodyBudget;
};

// A request body kept up to its cap (set from the head before the body is
// read); the rest is read and dropped, so the connection can serve the
// next request, and the request is marked. The chunk extensions and the
// trailer fields of a chunked body count as body bytes, against its cap and
// the budget, though they are not kept.
struct CappedBody {
  struct value_type {
    std::string data;
    size_t framing = 0;  // extension and trailer bytes counted
    bool tooLarge = false;
    size_t cap = kMaxBody;
    std::optional<BodyBudget::Ticket> ticket;

    // Counts n more bytes; false, and the body dropped, past the cap.
    bool take(size_t n) {
      if (tooLarge) return false;
      if (data.size() + framing + n > cap) {
        tooLarge = true;
        std::string().swap(data);
        return false;
      }
      if (ticket) BodyBudget::get().add(*ticket, n);
      return true;
    }
    void takeFraming(size_t n) {
      if (take(n)) framing += n;
    }
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& v) : v_(v) {}

    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      if (length) v_.data.reserve(size_t(std::min<std::uint64_t>({*length, kReserveAhead, v_.cap})));
      ec = {};
    }

    template <class Buffers>
    size_t put(const Buffers& buffers, beast::error_code& ec) {
      size_t n = 0;
      for (auto b : beast::buffers_range_ref(buffers)) {
        n += b.size();
        if (v_.take(b.size())) v_.data.append(static_cast<const char*>(b.data()), b.size());
      }
      ec = {};
      return n;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& v_;
  };
};

bool mayCarryBody(std::string_view method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS" && method != "TRACE" && method != "CONNECT";
}

// What every connection of one server shares. Members are destroyed in
// reverse order: the workers are joined while the chain still exists.
struct Core {
  Handler chain;
  HeadCheck check;
  HttpDeadlines deadlines;
  net::thread_pool workers{kWorkers};

  // Allowance for moving `bytes` of a body or a reply.
  std::chrono::milliseconds allowance(std::uint64_t bytes) const {
    std::uint64_t capped = std::min<std::uint64_t>(bytes, std::uint64_t(1) << 40);
    return deadlines.head + std::chrono::milliseconds(capped * 1000 / std::max<size_t>(deadlines.minBytesPerSecond, 1));
  }
};

// One client connection. All its steps run on its strand, one at a time;
// while the chain runs on a worker no step is pending.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Core& core, tcp::socket socket) : core_(core), stream_(std::move(socket)), buf_(kReadLimit) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) peer_ = ep.address().to_string();
  }
  ~Connection() { releaseBody(); }

  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->awaitRequest(); });
  }

 private:
  using Step = void (Connection::*)();

  // Waits (idle deadline) for the first byte of the next request, unless
  // a pipelined one is already in the buffer.
  void awaitRequest() {
    if (buf_.size() > 0) return readHead();
    stream_.expires_after(core_.deadlines.idle);
    stream_.async_read_some(buf_.prepare(kFirstRead), [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (ec) return self->close();
      self->buf_.commit(n);
      self->readHead();
    });
  }

  // The head deadline runs from the first byte.
  void readHead() {
    parser_.emplace();
    parser_->header_limit(kHeadLimit);
    // The body type caps what is kept. (No limit at all, boost::none,
    // would make this Beast refuse every body.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    parser_->on_chunk_header(onChunkHeader_);
    stream_.expires_after(core_.deadlines.head);
    bhttp::async_read_header(stream_, buf_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->fail(ec);
      self->judgeHead();
    });
  }

  // The path, then (for a request with a body) the head check, decide
  // before any byte of the body is read.
  void judgeHead() {
    auto& msg = parser_->get();
    version_ = msg.version();
    headFields_ = size_t(std::distance(msg.begin(), msg.end()));
    if (headFields_ > kMaxFields)
      return refuse(errorReply(
          431, "Phần đầu của yêu cầu có quá nhiều trường (tối đa " + std::to_string(kMaxFields) + ")"));
    if (!readableCoding(msg))
      return refuse(errorReply(400, "Transfer-Encoding không được hỗ trợ: chỉ nhận dữ liệu gửi theo chunked"));
    req_ = Request();
    req_.method = std::string(sv(msg.method_string()));
    req_.setTarget(sv(msg.target()));
    for (const auto& f : msg) req_.headers.emplace_back(sv(f.name_string()), sv(f.value()));
    req_.peer = peer_;
    keepAlive_ = msg.keep_alive();
    headOnly_ = msg.method() == bhttp::verb::head;
    if (req_.badPath) return refuse(errorReply(400, "Đường dẫn không hợp lệ"));
    if (parser_->is_done()) return runChain();
    if (!mayCarryBody(req_.method)) return refuse(errorReply(400, "Yêu cầu " + req_.method + " không gửi kèm dữ liệu"));
    if (!core_.check) return admit(Admission{std::nullopt, bodyLimit(req_.method, req_.target)});
    net::post(core_.workers, [self = shared_from_this()] {
      Admission a;
      try {
        a = self->core_.check(self->req_);
      } catch (...) {
        a.refusal = errorReply(500, "Lỗi hệ thống");
      }
      net::post(self->stream_.get_executor(), [self, a = std::move(a)]() mutable { self->admit(std::move(a)); });
    });
  }

  void admit(Admission a) {
    if (a.refusal) return refuse(std::move(*a.refusal));
    auto& body = parser_->get().body();
    body.cap = a.bodyLimit;
    req_.bodyLimit = a.bodyLimit;
    // A declared length past the limit: the body is not read at all. The
    // route answers a body too large in its own way (most as readJSON
    // does), and the connection ends after its reply.
    if (auto length = parser_->content_length(); length && *length > a.bodyLimit) {
      body.tooLarge = true;
      keepAlive_ = false;
      return runChain();
    }
    body.ticket = BodyBudget::get().open([w = weak_from_this()] {
      if (auto self = w.lock()) net::post(self->stream_.get_executor(), [self] { self->dropBody(); });
    });
    if (beast::iequals(parser_->get()[bhttp::field::expect], "100-continue"))
      return sendRaw(kContinue, &Connection::readBody);
    readBody();
  }

  // A body is given the time its declared length needs, a chunked one the
  // time of the largest body its route takes.
  void readBody() {
    auto& body = parser_->get().body();
    stream_.expires_after(core_.allowance(std::min<std::uint64_t>(parser_->content_length().value_or(body.cap), body.cap)));
    bhttp::async_read(stream_, buf_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->fail(ec);
      self->countTrailer();
      self->runChain();
    });
  }

  // The trailer fields, which the parser added to the head's, count as
  // bytes of the body.
  void countTrailer() {
    auto& msg = parser_->get();
    size_t bytes = 0, i = 0;
    for (const auto& f : msg)
      if (i++ >= headFields_) bytes += f.name_string().size() + f.value().size() + 4;
    if (bytes) msg.body().takeFraming(bytes);
  }

  // The budget for bodies in flight is exceeded and this body is the oldest
  // still arriving.
  void dropBody() {
    if (!parser_ || parser_->is_done() || !parser_->get().body().ticket) return;
    dropped_ = true;
    stream_.cancel();
  }

  void releaseBody() {
    if (!parser_) return;
    auto& t = parser_->get().body().ticket;
    if (t) BodyBudget::get().close(*t);
    t.reset();
  }

  // Hands the request to a worker; the reply comes back to the strand.
  void runChain() {
    auto& msg = parser_->get();
    req_.body = std::move(msg.body().data);
    req_.bodyTooLarge = msg.body().tooLarge;
    releaseBody();
    parser_.reset();
    net::post(core_.workers, [self = shared_from_this()] {
      self->res_ = Response();
      try {
        self->core_.chain(self->req_, self->res_);
        // Compressing and digesting stay on the worker, off the I/O threads.
        finishReply(self->req_, self->res_);
      } catch (...) {
        // The chain's recovery layer answers failures; this is for a chain
        // without one.
        self->res_ = Response();
        self->res_.status = 500;
      }
      self->req_ = Request();
      net::post(self->stream_.get_executor(), [self] { self->writeReply(); });
    });
  }

  void writeReply() {
    out_.emplace();
    auto& m = *out_;
    m.version(version_);
    int status = res_.status >= 100 && res_.status <= 999 ? res_.status : 500;
    m.result(unsigned(status));
    for (const auto& [k, v] : res_.headers) m.insert(beast::string_view(k.data(), k.size()), beast::string_view(v.data(), v.size()));
    bool bodiless = status < 200 || status == 204 || status == 304;
    if (!bodiless) m.content_length(res_.body.size());
    if (!bodiless && !headOnly_) m.body() = std::move(res_.body);
    res_ = Response();
    m.keep_alive(keepAlive_);
    // Told, so that a client drops a kept connection before the server
    // does rather than send a request on it as it closes.
    if (keepAlive_)
      m.set(bhttp::field::keep_alive,
            "timeout=" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(core_.deadlines.idle).count()));
    stream_.expires_after(core_.allowance(m.body().size()));
    ser_.emplace(m);
    auto done = [self = shared_from_this()](beast::error_code ec, size_t) {
      self->ser_.reset();
      self->out_.reset();
      if (ec) return self->close();
      if (!self->keepAlive_) return self->linger();
      self->awaitRequest();
    };
    if (headOnly_)
      bhttp::async_write_header(stream_, *ser_, std::move(done));
    else
      bhttp::async_write(stream_, *ser_, std::move(done));
  }

  // A malformed request is answered 400 (a head too large 431) and the
  // connection ends; a closed, broken or late one just ends.
  void fail(beast::error_code ec) {
    static const auto& httpErrors = bhttp::make_error_code(bhttp::error::need_more).category();
    if (dropped_) return refuse(errorReply(503, "Máy chủ đang nhận quá nhiều dữ liệu cùng lúc, vui lòng gửi lại sau"));
    if (ec == bhttp::error::header_limit)
      return refuse(errorReply(431, "Phần đầu của yêu cầu quá lớn (tối đa 64 KiB)"));
    if (ec == bhttp::error::buffer_overflow)
      return refuse(badBody("một dòng đầu đoạn (chunk) hoặc phần cuối (trailer) quá dài"));
    if (ec.category() == httpErrors && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
      return refuse(errorReply(400, "Yêu cầu không đúng định dạng HTTP"));
    close();
  }

  // Answers without reading (the rest of) the request, then closes.
  void refuse(Response r) {
    releaseBody();
    parser_.reset();
    res_ = std::move(r);
    keepAlive_ = false;
    headOnly_ = false;
    writeReply();
  }

  // Ends a connection whose reply is written: no more is sent, and what
  // the client still sends is dropped until it closes (or the linger ends).
  void linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    buf_.clear();
    lingerEnd_ = std::chrono::steady_clock::now() + core_.allowance(kLingerBytes);
    drainRest();
  }

  void drainRest() {
    const auto left = lingerEnd_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return close();
    stream_.expires_after(std::min<std::chrono::steady_clock::duration>(core_.deadlines.head, left));
    stream_.async_read_some(buf_.prepare(kHeadLimit), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->lingered_ += n;
      if (ec || self->lingered_ > kLingerBytes) return self->close();
      self->drainRest();
    });
  }

  void sendRaw(std::string_view text, Step next) {
    stream_.expires_after(core_.deadlines.head);
    net::async_write(stream_, net::buffer(text.data(), text.size()),
                     [self = shared_from_this(), next](beast::error_code ec, size_t) {
                       if (ec) return self->close();
                       (self.get()->*next)();
                     });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.close();
  }

  Core& core_;
  beast::tcp_stream stream_;
  beast::flat_buffer buf_;
  std::string peer_;
  std::optional<bhttp::request_parser<CappedBody>> parser_;
  Request req_;
  Response res_;
  bool keepAlive_ = false;
  bool headOnly_ = false;
  bool dropped_ = false;
  size_t lingered_ = 0;
  std::chrono::steady_clock::time_point lingerEnd_;
  size_t headFields_ = 0;
  // Each chunk's extensions count as bytes of its body.
  std::function<void(std::uint64_t, beast::string_view, beast::error_code&)> onChunkHeader_ =
      [this](std::uint64_t, beast::string_view extensions, beast::error_code& ec) {
        ec = {};
        if (!extensions.empty()) parser_->get().body().takeFraming(extensions.size());
      };
  unsigned version_ = 11;
  std::optional<bhttp::response<bhttp::string_body>> out_;
  std::optional<bhttp::response_serializer<bhttp::string_body>> ser_;
};

}  // namespace

struct HttpServer::Impl {
  net::io_context ioc{kIOThreads};
  tcp::acceptor acceptor{ioc};
  net::steady_timer retry{ioc};
  Core core;

  void accept() {
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket s) {
      if (ec == net::error::operation_aborted) return;
      if (ec) {
        // Most likely out of descriptors: try again shortly instead of
        // spinning.
        retry.expires_after(std::chrono::milliseconds(50));
        retry.async_wait([this](beast::error_code e) {
          if (!e) accept();
        });
        return;
      }
      // Child processes (the browser, tunnel tools) must not inherit
      // connections: a long-lived one would keep the port open after the
      // server ended.
      platform::closeOnExec(s.native_handle());
      beast::error_code ignored;
      s.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Connection>(core, std::move(s))->start();
      accept();
    });
  }
};

HttpServer::HttpServer(Handler chain, HeadCheck check) : impl_(std::make_unique<Impl>()) {
  impl_->core.chain = std::move(chain);
  impl_->core.check = std::move(check);
}

void HttpServer::TEST_setBodyBudget(size_t bytes) { BodyBudget::get().setLimit(bytes); }

size_t HttpServer::TEST_bodyBytesHeld() { return BodyBudget::get().held(); }

HttpServer::~HttpServer() { stop(); }

void HttpServer::TEST_setDeadlines(const HttpDeadlines& d) { impl_->core.deadlines = d; }

Status HttpServer::bind(const std::string& host, int port) {
  if (port < 0 || port > 65535) return Status::error("số cổng không hợp lệ", EINVAL);
  beast::error_code ec;
  net::ip::address_v4 addr = net::ip::address_v4::any();
  if (!host.empty() && host != "0.0.0.0") {
    addr = net::ip::make_address_v4(host, ec);
    if (ec) return Status::error("địa chỉ không hợp lệ: " + host, EINVAL);
  }
  tcp::endpoint ep(addr, uint16_t(port));
  auto& a = impl_->acceptor;
  // Made closed in child programs from the start: Asio's own socket would
  // be open to them until it marked it.
  Result<platform::Handle> socket = platform::tcpSocketV4();
  if (!socket.ok()) return socket.status();
  a.assign(tcp::v4(), socket->get(), ec);
  if (!ec) socket->release();  // the acceptor owns it now
  // SO_REUSEADDR lets a restart bind while old connections still close; it
  // never lets a second copy share the port (SO_REUSEPORT would).
  if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    a.close(ignored);
    return Status::error(ec.message(), ec == net::error::address_in_use ? EADDRINUSE : ec.value());
  }
  port_ = a.local_endpoint(ec).port();
  return {};
}

bool HttpServer::serve() {
  Impl& m = *impl_;
  if (!m.acceptor.is_open()) return false;
  auto work = net::make_work_guard(m.ioc);
  m.accept();
  std::vector<std::thread> more;
  auto run = [&m] {
    // A failure inside one connection's step (out of memory, most likely)
    // must not end the server.
    for (;;) {
      try {
        m.ioc.run();
        return;
      } catch (const std::exception& e) {
        logLine(std::string("Lỗi máy chủ web: ") + e.what());
      }
    }
  };
  for (int i = 1; i < kIOThreads; ++i) more.emplace_back(run);
  run();
  for (auto& t : more) t.join();
  beast::error_code ignored;
  m.acceptor.close(ignored);
  return true;
}

void HttpServer::stop() { impl_->ioc.stop(); }

}  // namespace vorda
