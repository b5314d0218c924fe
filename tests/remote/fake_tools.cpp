/*
 * Connects the remote tests with the fake tool through text files in one temporary folder: plans
 * go in before a start, and a line per start comes back. It also builds ZIP archives in memory and
 * serves downloads from a local HTTP server on its own thread. The test and the request handlers
 * share the served items, hit counts and release flag under one mutex. Process checks read /proc
 * and so depend on Linux.
 */
#include "remote/fake_tools.h"

#include <signal.h>
#include <zip.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorda::testing {

std::string fakeToolBytes(size_t minSize) {
  std::string bytes = files::readFile(FAKE_TOOL);
  // Only ever grows the program; a minSize below its real size leaves it whole.
  if (bytes.size() < minSize) bytes.resize(minSize, '\0');
  return bytes;
}

std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  // zip_close gives up the archive's reference to the buffer. This extra one keeps the finished
  // bytes readable until zip_source_free.
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip");
  for (const auto& [name, bytes] : entries) {
    // The 0 leaves ownership with entries, and libzip reads the bytes only in zip_close, so they
    // must stay alive until then.
    zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip close");
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string data(size_t(size), '\0');
  zip_source_read(out, data.data(), zip_uint64_t(size));
  zip_source_close(out);
  zip_source_free(out);
  return data;
}

// Must run before the tool is started, as a child gets its environment at launch. A later
// ToolPlans overwrites the folder.
ToolPlans::ToolPlans() { setenv("FAKE_TOOL_DIR", dir().c_str(), 1); }

static std::string joinLines(const std::vector<std::string>& steps) {
  std::string text;
  for (const auto& s : steps) text += s + "\n";
  return text;
}

void ToolPlans::plan(const std::vector<std::string>& steps) const {
  files::writeFile(dir() + "/plan", joinLines(steps));
}
// n counts from 0: plan.0 is for the first start.
void ToolPlans::plan(int n, const std::vector<std::string>& steps) const {
  files::writeFile(dir() + "/plan." + std::to_string(n), joinLines(steps));
}

std::vector<ToolPlans::Start> ToolPlans::starts() const {
  std::vector<Start> out;
  std::ifstream in(dir() + "/started");
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::stringstream ss(line);
    for (std::string f; std::getline(ss, f, '\t');) fields.push_back(f);
    if (fields.size() < 3) continue;
    Start s;
    s.pid = pid_t(std::stol(fields[0]));
    // Cuts at the first '=', so a value that itself contains '=' stays whole.
    s.tunnelToken = fields[1].substr(fields[1].find('=') + 1);
    s.ngrokAuthtoken = fields[2].substr(fields[2].find('=') + 1);
    s.args.assign(fields.begin() + 3, fields.end());
    out.push_back(s);
  }
  return out;
}

bool ToolPlans::waitStarts(size_t n, std::chrono::milliseconds limit) const {
  auto end = std::chrono::steady_clock::now() + limit;
  // Reads the report file again on each pass, and counts before looking at the clock, so even a
  // limit of 0 gets one check.
  while (starts().size() < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!stat || !std::getline(stat, text)) return false;
  // The program name stands in parentheses and may hold spaces or ')'. In "42 (a) b) Z 1" the last
  // ')' is the one before the state letter, two characters on.
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

bool waitGone(pid_t pid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (alive(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

ToolServer::ToolServer() {
  server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    Item item;
    {
      std::lock_guard<std::mutex> g(mu_);
      ++hits_[req.path];
      auto it = items_.find(req.path);
      if (it == items_.end()) {
        res.status = 404;
        return;
      }
      // Copied under the lock, so sending needs no lock and a later serve() cannot change a
      // response under way.
      item = it->second;
    }
    res.status = item.status;
    if (item.status != 200) return;
    // The content providers run after this handler has returned; their shared pointer keeps the
    // bytes alive.
    auto bytes = std::make_shared<std::string>(std::move(item.bytes));
    if (item.held) {
      res.set_content_provider(bytes->size(), "application/octet-stream",
                               [this, bytes](size_t offset, size_t, httplib::DataSink& sink) {
                                 // The first part goes out in one write, so the next call comes
                                 // with offset equal to first and waits for the release.
                                 size_t first = std::min<size_t>(bytes->size(), 256 * 1024);
                                 if (offset < first) return sink.write(bytes->data(), first);
                                 std::unique_lock<std::mutex> lk(mu_);
                                 cv_.wait(lk, [&] { return released_; });
                                 return sink.write(bytes->data() + offset, bytes->size() - offset);
                               });
    } else if (item.sized) {
      res.set_content(*bytes, "application/octet-stream");
    } else {
      res.set_chunked_content_provider("application/octet-stream", [bytes](size_t offset, httplib::DataSink& sink) {
        if (offset >= bytes->size()) {
          sink.done();
          return true;
        }
        return sink.write(bytes->data() + offset, std::min<size_t>(65536, bytes->size() - offset));
      });
    }
  });
  // Binding here, before the thread starts, lets url() know the port as soon as the constructor
  // ends.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // A stop() before the loop runs would be lost, and the loop never end.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ToolServer::~ToolServer() {
  // Has to come first: a held download still waiting would keep the server thread from finishing,
  // and join() would hang.
  release();
  server_.stop();
  thread_.join();
}

std::string ToolServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void ToolServer::serve(const std::string& path, std::string bytes, bool sized) {
  std::lock_guard<std::mutex> g(mu_);
  items_[path] = {std::move(bytes), 200, sized, false};
}

void ToolServer::refuse(const std::string& path, int status) {
  std::lock_guard<std::mutex> g(mu_);
  items_[path] = {"", status, true, false};
}

void ToolServer::hold(const std::string& path, std::string bytes) {
  std::lock_guard<std::mutex> g(mu_);
  items_[path] = {std::move(bytes), 200, true, true};
}

void ToolServer::release() {
  {
    std::lock_guard<std::mutex> g(mu_);
    // Never reset, so downloads held after this point no longer wait.
    released_ = true;
  }
  cv_.notify_all();
}

int ToolServer::hits(const std::string& path) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = hits_.find(path);
  // Looks up without inserting, so a path never requested gives 0; requests answered with 404 are
  // counted too.
  return it == hits_.end() ? 0 : it->second;
}

}  // namespace vorda::testing
