#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "client_test_support.hpp"

namespace tuq::client {
namespace {

using testing::client_for;

// A throw-away CA and a server certificate for 127.0.0.1 signed by it, made
// with the openssl command in a fresh temporary directory.
class TestPki {
 public:
  // Makes the files; false when openssl fails.
  bool create() {
    char tmpl[] = "/tmp/tuq-tls-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    dir_ = tmpl;
    const std::string d = dir_.string();
    std::ofstream(d + "/ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                  << "basicConstraints=CA:FALSE\n";
    const std::string cmd =
        "(cd '" + d +
        "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "
        "ca.key -out ca.pem -days 2 "
        "-subj '/CN=tuq test CA' && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
        "-out server.csr "
        "-subj '/CN=127.0.0.1' && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out server.pem -days 2 -extfile ext.cnf) >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }
  ~TestPki() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::string ca_pem() const {
    std::ifstream in(path("ca.pem"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::filesystem::path dir_;
};

TEST(Tls, TestCertificateRefusedByBuiltInRootsAndAcceptedWithTestCa) {
  TestPki pki;
  ASSERT_TRUE(pki.create());
  test::FakeServer server(test::FakeServerOptions{.tls_cert_file = pki.path("server.pem"),
                                                  .tls_key_file = pki.path("server.key")});
  ASSERT_TRUE(server.running());
  ASSERT_EQ(server.base_url().rfind("https://127.0.0.1:", 0), 0u);

  auto builtin = client_for(server.base_url());
  auto refused = builtin.recovery_salt(std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().is_transport()) << refused.error().display();

  auto trusting = client_for(server.base_url(), {.ca_pem = pki.ca_pem()});
  auto accepted = trusting.recovery_salt(std::nullopt);
  EXPECT_TRUE(accepted.ok()) << accepted.error().display();
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(Tls, OnlyHttpAndHttpsSchemes) {
  for (const char* url : {"ftp://127.0.0.1:1", "file:///etc/passwd", "gopher://127.0.0.1:1"}) {
    SCOPED_TRACE(url);
    auto c = client_for(url);
    auto r = c.recovery_salt(std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_transport());
  }
}

TEST(Tls, RedirectsAreNotFollowed) {
  test::FakeServer server;
  server.script("GET /v1/recovery/code",
                {.status = 302, .body = R"({"error":"moved","message":"elsewhere"})"});
  auto c = client_for(server);
  auto r = c.recovery_salt(std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().status_code(), 302);
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace tuq::client
