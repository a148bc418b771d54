#pragma once
// The TLS settings of every HTTPS request the program makes (the server
// client and the updater): TLS 1.2 at least, the peer and its host name
// verified, against the given PEM roots and nothing else — Debian's curl
// would also read /etc/ssl/certs.

#include <curl/curl.h>

#include <string_view>

namespace tuq::client {

// Sets them on `curl`; the bytes of `pem_roots` must outlive the transfer.
CURLcode apply_tls_settings(CURL* curl, std::string_view pem_roots);

}  // namespace tuq::client
