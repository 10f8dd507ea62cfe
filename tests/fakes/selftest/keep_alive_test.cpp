// The loopback server on one kept-alive connection, read by an independent
// client (python3 on a plain socket).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fakes/loopback_server.h"
#include "fakes/test_env.h"

namespace zelvo::testing {
namespace {

class KeepAlive : public TempHome {};

TEST_F(KeepAlive, EachRequestGetsItsOwnAnswerWhateverTheHandlerWrote) {
  LoopbackServer server;
  server.on("GET", "/raw", [](const RawRequest&, Exchange& ex) {
    ex.send_raw("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nham1");
  });
  server.on("GET", "/reply", [](const RawRequest&, Exchange& ex) { ex.reply(200, "ikinci"); });
  server.on("GET", "/silent", [](const RawRequest&, Exchange&) {});
  // One request at a time on one socket, each answer read whole by its
  // length before the next is sent; the last asks the server to close, so
  // whatever else it sent shows up at the end.
  put(root() / "client.py", R"PY(
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
data = b""
def answer():
    global data
    while b"\r\n\r\n" not in data:
        data += s.recv(4096)
    head, rest = data.split(b"\r\n\r\n", 1)
    length = int([l.split(b":")[1] for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0])
    while len(rest) < length:
        rest += s.recv(4096)
    data = rest[length:]
    return head.split(b"\r\n")[0].decode().split(" ")[1] + " " + rest[:length].decode()
paths = ["/raw", "/reply", "/raw", "/silent", "/reply"]
for i, path in enumerate(paths):
    close = "Connection: close\r\n" if i == len(paths) - 1 else ""
    s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\n%s\r\n" % (path, close)).encode())
    print(path, answer())
while True:
    more = s.recv(4096)
    if not more: break
    data += more
print("after:", repr(data.decode()))
)PY");
  const std::string command = "python3 " + (root() / "client.py").string() + " " + std::to_string(server.port()) + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
  }
  // A handler that wrote its own bytes gets no 404 after them; one that wrote
  // nothing still does.
  EXPECT_EQ(out,
            "/raw 200 ham1\n/reply 200 ikinci\n/raw 200 ham1\n/silent 404 not found\n/reply 200 ikinci\nafter: ''\n");
}

}  // namespace
}  // namespace zelvo::testing
