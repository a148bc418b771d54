// tuq-use-server URL: points this user's vault (the data directory's tuq.db,
// the same one tuq-desktop opens) at another server, as the settings page
// does. For scripts/run --server; prints the address it stored.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/data_dir.hpp"
#include "tuq/client/app_state.hpp"
#include "tuq/store/store.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tuq-use-server URL\n");
    return 2;
  }
  auto url = tuq::client::normalize_server_url(argv[1]);
  if (!url.ok()) {
    std::fprintf(stderr, "[tuq] %s\n", url.error().message().c_str());
    return 1;
  }
  const std::filesystem::path db = tuq::desktop::data_dir() / "tuq.db";
  std::error_code error;
  std::filesystem::create_directories(db.parent_path(), error);
  auto store = tuq::store::Store::open(db.string());
  if (!store.ok()) {
    std::fprintf(stderr, "[tuq] 打不开本地库 %s：%s\n", tuq::desktop::quoted_path(db).c_str(),
                 store.error().display().c_str());
    return 1;
  }
  auto stored = store->set_meta("server_url", *url);
  if (!stored.ok()) {
    std::fprintf(stderr, "[tuq] %s\n", stored.error().display().c_str());
    return 1;
  }
  std::printf("[tuq] 服务端：%s\n", url->c_str());
  return 0;
}
