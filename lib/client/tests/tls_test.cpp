/*
 * Checks the client's transport: which roots it accepts, which URL schemes it takes and how a 302
 * comes back. TestPki makes a CA and a server certificate on disk, a FakeServer serves HTTPS with
 * them, and ScopedEnv points the process's default trust at that CA. The client must still refuse
 * the server until it is handed the same CA as ca_pem.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array. On failure
    // dir_ stays empty and the destructor removes nothing.
    char tmpl[] = "/tmp/tuq-tls-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    dir_ = tmpl;
    const std::string d = dir_.string();
    // The temporary stream closes at the end of the statement, so the file is complete before
    // openssl reads it. The client connects by address, hence the IP entry.
    std::ofstream(d + "/ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                  << "basicConstraints=CA:FALSE\n";
    // Each step needs the files of the one before, so && stops at the first failure. rehash adds
    // the hash-named links by which OpenSSL looks up certificates in a directory.
    const std::string cmd =
        "(cd '" + d +
        "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "
        "ca.key -out ca.pem -days 2 "
        "-subj '/CN=tuq test CA' && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
        "-out server.csr "
        "-subj '/CN=127.0.0.1' && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out server.pem -days 2 -extfile ext.cnf && "
        "mkdir certs && cp ca.pem certs/ && openssl rehash certs) >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }
  ~TestPki() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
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

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied before setenv, which may invalidate the pointer from getenv. An empty optional means
    // the variable was unset, so the destructor unsets it again.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Not copied, so the name must outlive the object; the callers pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Whether OpenSSL's default trust (what a client that consults the system
// store would use) accepts the certificate in `pem_path`.
bool system_trust_accepts(const std::string& pem_path) {
  FILE* f = std::fopen(pem_path.c_str(), "r");
  if (f == nullptr) return false;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  // The chain stops at the first failure, so a null never reaches the later calls. The default
  // paths honour SSL_CERT_FILE and SSL_CERT_DIR, so those must be set beforehand.
  bool ok = cert != nullptr && store != nullptr && ctx != nullptr &&
            X509_STORE_set_default_paths(store) == 1 &&
            X509_STORE_CTX_init(ctx, store, cert, nullptr) == 1 && X509_verify_cert(ctx) == 1;
  // These functions accept null, so every path can share them. The context goes first because it
  // refers to the store and the certificate.
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  X509_free(cert);
  return ok;
}

TEST(Tls, TestCertificateRefusedByBuiltInRootsAndAcceptedWithTestCa) {
  // Declared first and so destroyed last, after the server and the variables that use its files.
  TestPki pki;
  ASSERT_TRUE(pki.create());
  test::FakeServer server(test::FakeServerOptions{.tls_cert_file = pki.path("server.pem"),
                                                  .tls_key_file = pki.path("server.key")});
  ASSERT_TRUE(server.running());
  ASSERT_EQ(server.base_url().rfind("https://127.0.0.1:", 0), 0u);

  // Make the test CA a root of the system's trust, as far as the process can
  // see it: only roots built into the client may count.
  const ScopedEnv cert_file("SSL_CERT_FILE", pki.path("ca.pem"));
  const ScopedEnv cert_dir("SSL_CERT_DIR", pki.path("certs"));
  const ScopedEnv curl_bundle("CURL_CA_BUNDLE", pki.path("ca.pem"));
  // Without this check, a refusal below could merely mean that the variables had no effect.
  ASSERT_TRUE(system_trust_accepts(pki.path("server.pem")));

  auto builtin = client_for(server.base_url());
  auto refused = builtin.recovery_salt(std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().is_transport()) << refused.error().display();

  auto trusting = client_for(server.base_url(), {.ca_pem = pki.ca_pem()});
  auto accepted = trusting.recovery_salt(std::nullopt);
  EXPECT_TRUE(accepted.ok()) << accepted.error().display();
  // Only the trusting client got as far as a request; the other stopped at the handshake.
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
  // The 302 reaches the caller as an error that keeps its status, not as a transport failure.
  EXPECT_EQ(r.error().status_code(), 302);
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace tuq::client
