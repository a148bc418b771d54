#include "tuq/client/tls_settings.hpp"

namespace tuq::client {

CURLcode apply_tls_settings(CURL* curl, std::string_view pem_roots) {
  // curl keeps its own copy of the blob description, not of the bytes.
  curl_blob roots{const_cast<char*>(pem_roots.data()), pem_roots.size(), CURL_BLOB_NOCOPY};
  CURLcode rc = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, option, value);
  };
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_CAINFO_BLOB, &roots);
  return rc;
}

}  // namespace tuq::client
