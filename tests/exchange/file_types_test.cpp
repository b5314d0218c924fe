// Files sent to the built server without a type of their own, or as a
// form, over a plain socket (a client library adds a type): each route
// says what it takes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "json/json.h"
#include "served.h"

namespace vorda::testing {
namespace {

// Stays empty when nothing is decoded into it, so a reply with another status also fails the
// comparison of messages.
struct ErrorText {
  std::string error;
};
JSON_FIELDS(ErrorText, JF(error))

// Sends one request on a connection of its own, read to its end: the
// status and the body.
std::pair<int, std::string> sendAlone(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Sixty seconds without data end the read, so a silent server cannot hang the test.
  timeval limit{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  // The request has to go out in one send; a shorter count is treated like a failed connection and
  // leaves the reply empty. MSG_NOSIGNAL keeps a connection closed by the server from killing the
  // test with SIGPIPE.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
    char buf[65536];
    // Reads until the server closes the connection, which is why the requests below ask for
    // Connection: close. An error or the time limit ends the loop as well.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, size_t(n));
  }
  ::close(fd);
  size_t head = reply.find("\r\n\r\n");
  // Status 0 marks a reply without a complete head; whatever did arrive is returned for the
  // failure message.
  if (!reply.starts_with("HTTP/1.1 ") || head == std::string::npos) return {0, reply};
  // The prefix checked above is nine characters long, so the three status digits start at index 9.
  // The 4 skips the blank line that ends the head.
  return {std::stoi(reply.substr(9, 3)), reply.substr(head + 4)};
}

class FileTypes : public ServedShop {};

TEST_F(FileTypes, EachFileRouteSaysWhatItTakes) {
  const std::string json = "Dữ liệu gửi lên phải ở dạng JSON (Content-Type: application/json)";
  // The last case is an ordinary JSON route, whose message differs from those of the file routes.
  struct Case {
    std::string path, type, body, error;
  } cases[] = {
      {"/api/import/products", "", "Mã hàng,Tên hàng\nSP1,Nước\n",
       "File nhập (CSV hoặc Excel .xlsx) phải gửi lên nguyên dạng, kèm kiểu của file (Content-Type: text/csv, "
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet hoặc application/octet-stream)"},
      {"/api/import/customers", "multipart/form-data; boundary=x", "--x--",
       "File nhập (CSV hoặc Excel .xlsx) phải gửi lên nguyên dạng, kèm kiểu của file (Content-Type: text/csv, "
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet hoặc application/octet-stream)"},
      {"/api/upload", "", "\xFF\xD8\xFF\xE0 picture",
       "Ảnh (JPG, PNG, WEBP) phải gửi lên nguyên dạng, kèm kiểu của ảnh (Content-Type: image/jpeg, image/png hoặc "
       "image/webp)"},
      {"/api/restore", "text/plain", R"({"products":{}})",
       "File sao lưu phải gửi lên nguyên dạng JSON (Content-Type: application/json)"},
      {"/api/categories", "", R"({"name":"Đồ uống"})", json},
  };
  for (const Case& c : cases) {
    std::string request = "POST " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nX-Token: " + admin + "\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(c.body.size()) + "\r\n";
    // An empty type means that the header is left out altogether, not sent with an empty value.
    if (!c.type.empty()) request += "Content-Type: " + c.type + "\r\n";
    auto [status, body] = sendAlone(port, request + "\r\n" + c.body);
    EXPECT_EQ(status, 415) << c.path << " " << body;
    ErrorText e;
    if (status == 415) json::decode(body, e);
    EXPECT_EQ(e.error, c.error) << c.path;
  }
  // With its type, the same file is imported.
  auto res = post("/api/import/products", "Mã hàng,Tên hàng\nSP1,Nước\n", admin, "text/csv");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
}

}  // namespace
}  // namespace vorda::testing
