// The loopback server's TLS mode, checked by an independent client (python3's
// ssl module) that trusts only the certificate the test made.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "fakes/loopback_server.h"
#include "fakes/test_env.h"
#include "fakes/tls_identity.h"

namespace zelvo::testing {
namespace {

// Runs python3 with the script and answers what it printed.
std::string python(const std::filesystem::path& script, const std::string& args) {
  const std::string command = "python3 " + script.string() + " " + args + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

class TlsServer : public TempHome {};

TEST_F(TlsServer, ServesTlsToAClientThatTrustsItsCertificateOnly) {
  const TlsIdentity identity = make_tls_identity({"vatandas.uyap.localhost", "giris.edevlet.localhost"});
  LoopbackServer server(identity);
  server.on("GET", "/main/*", [](const RawRequest& r, Exchange& ex) {
    ex.reply(200, "merhaba " + r.header("Host").value_or(""), {{"Content-Type", "text/plain"}});
  });
  EXPECT_TRUE(server.url().starts_with("https://127.0.0.1:"));
  put(root() / "ca.pem", identity.certificate_pem);
  put(root() / "client.py", R"PY(
import socket, ssl, sys
port, ca, name, trust = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4] == "1"
ctx = ssl.create_default_context(cafile=ca) if trust else ssl.create_default_context()
try:
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        with ctx.wrap_socket(raw, server_hostname=name) as s:
            s.sendall(("GET /main/x HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % name).encode())
            data = b""
            while True:
                chunk = s.recv(4096)
                if not chunk: break
                data += chunk
    print(data.decode().split("\r\n\r\n", 1)[1])
except ssl.SSLError as e:
    print("ssl-error", e.reason)
)PY");
  const std::string args = std::to_string(server.port()) + " " + (root() / "ca.pem").string();
  EXPECT_EQ(python(root() / "client.py", args + " giris.edevlet.localhost 1"), "merhaba giris.edevlet.localhost\n");
  // A name the certificate does not hold, and a client without the certificate, are refused.
  EXPECT_TRUE(python(root() / "client.py", args + " xuyap.localhost 1").starts_with("ssl-error"));
  EXPECT_TRUE(python(root() / "client.py", args + " vatandas.uyap.localhost 0").starts_with("ssl-error"));
  ASSERT_TRUE(server.wait_for_requests(1));
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/main/x");
}

TEST_F(TlsServer, APlainHttpPeerIsNeverServed) {
  LoopbackServer server(make_tls_identity({"a.localhost"}));
  put(root() / "plain.py", R"PY(
import socket, sys
with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10) as s:
    s.sendall(b"GET / HTTP/1.1\r\nHost: a.localhost\r\n\r\n")
    try:
        print(len(s.recv(4096)) >= 0)
    except OSError:
        print(True)
)PY");
  EXPECT_EQ(python(root() / "plain.py", std::to_string(server.port())), "True\n");
  EXPECT_TRUE(eventually([&] { return server.failed_handshakes() == 1; }));
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace zelvo::testing
