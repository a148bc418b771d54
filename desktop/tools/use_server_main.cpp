// tuq-use-server URL: points this user's vault (the data directory's tuq.db,
// the same one tuq-desktop opens) at another server, as the settings page
// does. For scripts/run --server; prints the address it stored. Refuses, as
// a second start does, while a running program holds the data directory.

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/data_dir.hpp"
#include "app/data_dir_lock.hpp"
#include "app/vault_files.hpp"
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
  const auto cannot_open = [&db](const std::string& text) {
    std::fprintf(stderr, "[tuq] 打不开本地库 %s：%s\n", tuq::desktop::quoted_path(db).c_str(),
                 text.c_str());
    return 1;
  };
  // The same files as the program's start-up makes, under the same name.
  if (auto made = tuq::desktop::make_private_dir(db.parent_path()); !made.ok()) {
    return cannot_open("建不了数据目录：" + made.error());
  }
  // A running program holds the data directory and rewrites the address
  // itself: storing one under it would race its writes. The lock goes with
  // this process.
  auto lock = tuq::desktop::DataDirLock::take(db.parent_path());
  if (!lock.ok() && lock.error().failure == tuq::desktop::DataDirLock::Failure::Held) {
    std::fprintf(stderr, "%s\n", tuq::desktop::DataDirLock::held_line(db.parent_path()).c_str());
    return 1;
  }
  if (auto made = tuq::desktop::make_private_db(db); !made.ok()) {
    return cannot_open("本地库文件不能只给自己用：" + made.error());
  }
  auto store = tuq::store::Store::open(tuq::desktop::sqlite_file_name(db));
  if (!store.ok()) return cannot_open(store.error().display());
  auto stored = store->set_meta("server_url", *url);
  if (!stored.ok()) {
    std::fprintf(stderr, "[tuq] %s\n", stored.error().display().c_str());
    return 1;
  }
  std::printf("[tuq] 服务端：%s\n", url->c_str());
  return 0;
}
